#include "qzLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QStringList>
#include <QUrl>

#include <algorithm>

// Off unless asked for (QT_LOGGING_RULES="kestrun.debug.debug=true"): users never see these lines.
Q_LOGGING_CATEGORY(kestrunDebug, "kestrun.debug", QtInfoMsg)

namespace {
// Cloud reads log from helper threads.
QMutex g_secretsMutex;
QStringList g_secrets; // longest first, so a secret inside another goes with it

// A secret travels inside JSON bodies and URLs, and pages that quote a request escape it for
// HTML: each of those spellings is masked as well.
QStringList spellings(const QString &secret)
{
    const QByteArray array = QJsonDocument(QJsonArray {secret}).toJson(QJsonDocument::Compact);
    const QString json = QString::fromUtf8(array.mid(2, array.size() - 4)); // inside ["..."]
    QStringList all {secret, json, secret.toHtmlEscaped(), json.toHtmlEscaped(),
        QString::fromLatin1(QUrl::toPercentEncoding(secret))};
    all.removeDuplicates();
    return all;
}
} // namespace

void addSecret(const QString &secret)
{
    if (secret.size() < 4)
        return;
    const QStringList forms = spellings(secret);
    QMutexLocker lock(&g_secretsMutex);
    g_secrets.append(forms);
    g_secrets.removeDuplicates();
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
