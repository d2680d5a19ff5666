#pragma once

#include "ScanRecords.h"

#include <QDateTime>
#include <QSettings>
#include <QString>

#include <cstdint>
#include <memory>
#include <stdexcept>

// Raised for an impossible calendar date or a local time that does not exist.
class EConvertError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Raised when a file exists but cannot be opened.
class EInOutError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// 1970-01-01 01:01:01.001: a date the cloud did not supply or that cannot be read.
extern TDateTime NullDate;
// The settings folder with a trailing separator; empty until SetOrvaloPath runs.
extern QString OrvaloPath;

QString GetUTCTimeStr(TDateTime dt);
// A day count of a time between the years 1 and 9999: finite and in range.
bool isRealDateTime(TDateTime dt);
TDateTime GetLocalTime(TDateTime UTCDate);
QString DeQuote(const QString &S);
bool IsValidEmail(const QString &Value);
int GetTokenCount(const QString &aString, const QString &SepChar);
bool ValidEID(const QString &Eid);
QString FakeEID();
QString MMDDYYToSQLDateStr(const QString &S, int DaysToAdd);
TDateTime SqlDateToDate(const QString &S);
int StripInt(const QString &Line, int Col, int Len);
int GetFileSize(const QString &FileName);
QString EncryptStr(const QString &S, uint16_t Key);
QString DecryptStr(const QString &S, uint16_t Key);
void SetOrvaloPath();
// What is kept between runs for the user's comfort (window place, the log's debug choice, the
// last export folder), apart from the program's own settings file:
// $XDG_CONFIG_HOME/Kestrun/Kestrun.conf. The path is looked up at each use (not QSettings'
// own user path, which is found once per process), so a changed home is followed.
std::unique_ptr<QSettings> userPreferences();
// Creates the folder and its missing parents readable by the user only (0700), whatever the
// umask; folders that exist keep their mode. True when the folder exists afterwards.
bool makePrivatePath(const QString &path);
// Creates an empty file readable by the user only (0600), whatever the umask; false, with
// errno set, when it exists already or cannot be made.
bool makePrivateFile(const QString &path);

// Day counts and Qt date-times. A wall-clock QDateTime of the given spec is built from the
// count's date and time of day, rounded to the millisecond.
QDateTime toQDateTime(TDateTime dt, Qt::TimeSpec spec = Qt::LocalTime);
TDateTime fromQDateTime(const QDateTime &qdt);
TDateTime encodeDate(int year, int month, int day); // raises EConvertError
TDateTime nowLocal();
// Seconds east of UTC at a local date-time; raises EConvertError inside a skipped hour.
int localOffsetAt(TDateTime dt);
// The count with its milliseconds cleared.
TDateTime truncateToSecond(TDateTime dt);

// The process-wide generator, seeded from the clock at start; uniform in [0, n).
int RandomInt(int n);
void seedRandom(uint32_t seed);

// An optional sign and decimal digits only; false otherwise.
bool parseStrictInt(const QString &s, int &out);
