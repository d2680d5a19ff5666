// A region, then any bytes as the settings file: Load never crashes, and what it read survives
// Save and Load.
#include "FuzzSupport.h"
#include "qzLog.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QLocale>

namespace {
QString fileName;

// Save keeps every value on its own line.
QString asSaved(QString s)
{
    return s.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

void same(const char *field, const QString &before, const QString &after)
{
    if (before != after)
        Fuzz::fail(field, QStringLiteral("changed from [%1] to [%2]").arg(before, after));
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    Fuzz::home();
    Fuzz::setTimeZone();
    fileName = tagSettingsFileName();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    TTagSettings settings;
    // The first byte picks the region, whose formats the date-times are read and written in;
    // some have a morning/afternoon marker that Qt's own parser mishandles.
    static const QList<QLocale> regions {QLocale::c(), QLocale(QStringLiteral("en_US")),
        QLocale(QStringLiteral("de_DE")), QLocale(QStringLiteral("ee_GH")),
        QLocale(QStringLiteral("sq_AL")), QLocale(QStringLiteral("as_IN")),
        QLocale(QStringLiteral("ff_Adlm_GN"))};
    if (size > 0) {
        QLocale::setDefault(regions.at(data[0] % regions.size()));
        ++data;
        --size;
    }
    Fuzz::writeFile(fileName, data, size);
    // Load registers the password it read; one run of the program reads only a few, this one
    // millions.
    clearSecrets();

    settings = TTagSettings();
    settings.Load();
    const TTagSettings first = settings;
    if (first.NewUser != (first.Email.isEmpty() || first.Password.isEmpty()))
        Fuzz::fail("NewUser does not follow Email and Password");

    try {
        settings.Save();
    } catch (const ESettingsWriteError &e) {
        Fuzz::fail("Save failed:", QString::fromUtf8(e.what()));
    }
    settings = TTagSettings();
    settings.Load();
    same("Email", asSaved(first.Email), settings.Email);
    same("Password", first.Password, settings.Password);
    same("Name", asSaved(first.Name), settings.Name);
    same("ScanDateFormat", asSaved(first.ScanDateFormat), settings.ScanDateFormat);
    same("LastLogin", settingsDateTimeToString(first.LastLogin),
        settingsDateTimeToString(settings.LastLogin));
    same("LastSync", settingsDateTimeToString(first.LastSync),
        settingsDateTimeToString(settings.LastSync));
    if (first.Admin != settings.Admin)
        Fuzz::fail("Admin changed on Save");
    return 0;
}
