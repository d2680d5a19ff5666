#pragma once

#include "ScanRecords.h"

#include <QString>

#include <stdexcept>

// Raised by Save when the settings file cannot be written.
class ESettingsWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The settings file's values. Each workspace (the window's, a background run's, a command's)
// keeps its own copy, read with Load and written back part by part with Save.
struct TTagSettings
{
    QString Email;
    QString Password;
    QString Name;
    QString ScanDateFormat;
    TDateTime LastLogin = 0.0;
    TDateTime LastSync = 0.0;
    bool NewUser = false;
    TDateTime TagBaseDate = 43101.0; // 2018-01-01 00:00
    bool Admin = false;

    // The groups of values a save writes; the file keeps the others as they stand in it, so
    // a save never puts back what another process wrote meanwhile.
    enum Part : unsigned {
        Account = 1, // Email, Password, Name, LastLogin
        DateFormat = 2, // ScanDateFormat
        Sync = 4, // LastSync
        Everything = Account | DateFormat | Sync,
    };

    void Load();
    void Save(unsigned parts = Everything);
};

// The settings file: OrvaloPath + "Kestrun.ini".
QString tagSettingsFileName();

// Date-times in the settings file: written as ISO 8601 (local wall-clock time), read in that
// form and in the region's own format, which earlier versions wrote.
QString settingsDateTimeToString(TDateTime dt);
bool settingsDateTimeFromString(const QString &text, TDateTime &out);
// The region's own text of a date-time, as earlier versions wrote it.
QString regionalDateTimeText(TDateTime dt);
