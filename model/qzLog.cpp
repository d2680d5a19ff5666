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
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    // Form encoding: a blank as '+'.
    const QString form = QString::fromLatin1(QUrl::toPercentEncoding(secret, " "))
                             .replace(QLatin1Char(' '), QLatin1Char('+'));
    QStringList all {secret, json, secret.toHtmlEscaped(), json.toHtmlEscaped(), percent, form};
    // Pages escape an apostrophe as &#39; or &#x27;, and hex digits come in either case.
    for (const QString &html : {secret.toHtmlEscaped(), json.toHtmlEscaped()}) {
        all << QString(html).replace(QLatin1Char('\''), QLatin1String("&#39;"))
            << QString(html).replace(QLatin1Char('\''), QLatin1String("&#x27;"));
    }
    for (const QString &encoded : {percent, form}) {
        QString lower = encoded;
        for (qsizetype i = lower.indexOf(QLatin1Char('%')); i >= 0 && i + 2 < lower.size();
             i = lower.indexOf(QLatin1Char('%'), i + 3))
            lower.replace(i + 1, 2, lower.mid(i + 1, 2).toLower());
        all << lower;
    }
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
