#pragma once

#include <QLoggingCategory>
#include <QString>

// The debug log: one line per call, never shown to the user.
Q_DECLARE_LOGGING_CATEGORY(kestrunDebug)

// Texts that no log line or message may show: passwords, keys, the account service's
// application id and REST key. They are registered where they are read, and withoutSecrets
// puts "***" in their place. Texts shorter than 4 characters are not taken: they would
// mangle ordinary words and numbers while hiding nothing.
void addSecret(const QString &secret);
QString withoutSecrets(QString text);
// Forgets every registered text, for tests.
void clearSecrets();

inline void debugLog(const QString &line)
{
    qCDebug(kestrunDebug).noquote() << withoutSecrets(line);
}
