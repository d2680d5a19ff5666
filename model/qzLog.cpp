#include "qzLog.h"

#include <QMutex>
#include <QStringList>

#include <algorithm>

// Off unless asked for (QT_LOGGING_RULES="kestrun.debug.debug=true"): users never see these lines.
Q_LOGGING_CATEGORY(kestrunDebug, "kestrun.debug", QtInfoMsg)

namespace {
// Cloud reads log from helper threads.
QMutex g_secretsMutex;
QStringList g_secrets; // longest first, so a secret inside another goes with it
} // namespace

void addSecret(const QString &secret)
{
    if (secret.size() < 4)
        return;
    QMutexLocker lock(&g_secretsMutex);
    if (g_secrets.contains(secret))
        return;
    g_secrets.append(secret);
    std::stable_sort(g_secrets.begin(), g_secrets.end(),
        [](const QString &a, const QString &b) { return a.size() > b.size(); });
}

QString withoutSecrets(QString text)
{
    QMutexLocker lock(&g_secretsMutex);
    for (const QString &s : std::as_const(g_secrets))
        text.replace(s, QStringLiteral("***"));
    return text;
}

void clearSecrets()
{
    QMutexLocker lock(&g_secretsMutex);
    g_secrets.clear();
}
