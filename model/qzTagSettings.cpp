#include "qzTagSettings.h"

#include "IniFile.h"
#include "qzConfig.h"
#include "qzLog.h"
#include "qzUtils.h"

#include <QLocale>

#include <cmath>

namespace {
const QString kSection = QStringLiteral("TagSettings");
constexpr uint16_t kPasswordKey = uint16_t(KESTRUN_SETTINGS_KEY);

void ensureOrvaloPath()
{
    if (OrvaloPath.isEmpty())
        SetOrvaloPath();
}

// The short date with a four-digit year: a two-digit year would read back a century off.
QString dateFormat(const QLocale &loc)
{
    QString f = loc.dateFormat(QLocale::ShortFormat);
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

// The long time without its zone name, which does not parse back.
QString timeFormat(const QLocale &loc)
{
    QString f = loc.timeFormat(QLocale::LongFormat);
    f.remove(QLatin1Char('t'));
    return f.simplified();
}
} // namespace

QString tagSettingsFileName()
{
    ensureOrvaloPath();
    return OrvaloPath + QStringLiteral("Kestrun.ini");
}

namespace {
// Date and time of day as they stand, with no zone: a stored text names a wall-clock time, and
// one inside the hour that daylight-saving time skips must read back all the same.
TDateTime wallClock(QDate date, QTime time)
{
    return fromQDateTime(QDateTime(date, time, Qt::UTC));
}

// Reads a time of the regional format with the morning/afternoon marker handled here, not by
// Qt: its parser reads past the end of its text for some regions' markers (Qt 6.4, e.g. ee_GH,
// whose marker comes first and is shorter in the morning) and refuses others' texts. The marker
// becomes a plain character in format and text, and the hour is read on the 24-hour clock.
QTime readTime(const QLocale &loc, QString text, const QString &format)
{
    QString fmt;
    bool marker = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') { // quoted text stays as it is, '' included
            const qsizetype end = format.indexOf(u'\'', i + 1);
            const qsizetype stop = end < 0 ? format.size() - 1 : end;
            fmt += format.mid(i, stop - i + 1);
            i = stop;
        } else if (c == u'a' || c == u'A') {
            if (i + 1 < format.size() && (format.at(i + 1) == u'p' || format.at(i + 1) == u'P'))
                ++i;
            fmt += QStringLiteral("'#'");
            marker = true;
        } else {
            fmt += c == u'h' ? QChar(u'H') : c;
        }
    }
    if (!marker)
        return loc.toTime(text, format);
    // The longer of the two texts first, in case one holds the other.
    QString am = loc.amText(), pm = loc.pmText();
    const bool pmFirst = pm.size() >= am.size();
    int afternoon = -1;
    for (int k = 0; k < 2 && afternoon < 0; ++k) {
        const bool isPm = (k == 0) == pmFirst;
        const QString &word = isPm ? pm : am;
        const qsizetype at = word.isEmpty() ? -1 : text.indexOf(word, 0, Qt::CaseInsensitive);
        if (at >= 0) {
            text.replace(at, word.size(), QLatin1Char('#'));
            afternoon = isPm ? 1 : 0;
        }
    }
    if (afternoon < 0)
        return {};
    const QTime t = loc.toTime(text, fmt);
    if (!t.isValid() || t.hour() < 1 || t.hour() > 12)
        return {};
    const int hour = t.hour() % 12 + (afternoon ? 12 : 0);
    return QTime(hour, t.minute(), t.second(), t.msec());
}

// The fallback for the few regional formats that Qt cannot read back from its own text.
QString isoText(TDateTime dt)
{
    const QDateTime qdt = toQDateTime(dt, Qt::UTC);
    return qdt.time().msecsSinceStartOfDay() == 0
        ? qdt.date().toString(Qt::ISODate)
        : qdt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}
} // namespace

QString settingsDateTimeToString(TDateTime dt)
{
    // One text for every language: kestrun-cli under cron (LANG=C) and the window under the
    // user's region read what the other wrote.
    return isoText(dt);
}

QString regionalDateTimeText(TDateTime dt)
{
    const QLocale loc;
    const QDateTime qdt = toQDateTime(dt, Qt::UTC);
    QString text = loc.toString(qdt.date(), dateFormat(loc));
    if (qdt.time().msecsSinceStartOfDay() != 0)
        text += QLatin1Char(' ') + loc.toString(qdt.time(), timeFormat(loc));
    return text;
}

bool settingsDateTimeFromString(const QString &text, TDateTime &out)
{
    const QLocale loc;
    const QString t = text.trimmed();
    // What is written now, first: no region's own format can take it for something else.
    const QDate isoDate = QDate::fromString(t.left(10), Qt::ISODate);
    const QTime isoTime
        = t.size() == 10 ? QTime(0, 0) : QTime::fromString(t.mid(11), QStringLiteral("HH:mm:ss"));
    if (isoDate.isValid() && isoTime.isValid() && (t.size() == 10 || t.at(10) == u'T')) {
        out = wallClock(isoDate, isoTime);
        return true;
    }
    const QString dateFmt = dateFormat(loc), timeFmt = timeFormat(loc);
    // Date and time are read apart, so no zone rule can make the pair invalid; the date's own
    // blanks decide where the time begins, so each blank is tried.
    for (qsizetype at = t.indexOf(QLatin1Char(' ')); at > 0;
         at = t.indexOf(QLatin1Char(' '), at + 1)) {
        const QDate d = loc.toDate(t.left(at), dateFmt);
        const QTime time = readTime(loc, t.mid(at + 1), timeFmt);
        if (d.isValid() && time.isValid()) {
            out = wallClock(d, time);
            return true;
        }
    }
    if (const QDate d = loc.toDate(t, dateFmt); d.isValid()) {
        out = wallClock(d, QTime(0, 0));
        return true;
    }
    return false;
}

void TTagSettings::Load()
{
    IniFile ini(tagSettingsFileName());
    ini.load();
    Email = ini.value(kSection, QStringLiteral("Email"));
    const QString scrambled = ini.value(kSection, QStringLiteral("Password"));
    Password = DecryptStr(scrambled, kPasswordKey);
    addSecret(scrambled);
    addSecret(Password);
    Name = ini.value(kSection, QStringLiteral("Name"));
    ScanDateFormat = ini.value(kSection, QStringLiteral("ScanDateFormat"));
    const TDateTime fallback = TagBaseDate - 1;
    if (!settingsDateTimeFromString(ini.value(kSection, QStringLiteral("LastLogin")), LastLogin))
        LastLogin = fallback;
    if (!settingsDateTimeFromString(ini.value(kSection, QStringLiteral("LastSync")), LastSync))
        LastSync = fallback;
    NewUser = Email.isEmpty() || Password.isEmpty();
    int admin = 0;
    Admin = parseStrictInt(ini.value(kSection, QStringLiteral("Admin")).trimmed(), admin)
        && admin == KESTRUN_ADMIN_VALUE;
}

void TTagSettings::Save(unsigned parts)
{
    IniFile ini(tagSettingsFileName());
    ini.load();
    // In the order a new file has always had.
    if (parts & Account) {
        ini.setValue(kSection, QStringLiteral("Email"), Email);
        const QString scrambled = EncryptStr(Password, kPasswordKey);
        addSecret(scrambled);
        addSecret(Password);
        ini.setValue(kSection, QStringLiteral("Password"), scrambled);
        ini.setValue(kSection, QStringLiteral("Name"), Name);
    }
    if (parts & DateFormat)
        ini.setValue(kSection, QStringLiteral("ScanDateFormat"), ScanDateFormat);
    if (parts & Account)
        ini.setValue(kSection, QStringLiteral("LastLogin"), settingsDateTimeToString(LastLogin));
    if (parts & Sync)
        ini.setValue(kSection, QStringLiteral("LastSync"), settingsDateTimeToString(LastSync));
    QString error;
    if (!ini.save(&error))
        throw ESettingsWriteError(error.toStdString());
}
