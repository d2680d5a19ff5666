#pragma once

// The animal view of the stored scans: one row per EID, its weights and gains, and two
// sessions compared. A value's meaning comes from its session's caption (Value1Name..
// Value3Name), never from its slot: each caption has a trait, proposed from its words and
// changeable by the user, kept in the store's Trait table so that the window and kestrun-cli
// agree. Everything here only reads the store, except storeTrait.
#include "ScanRecords.h"
#include "TableFile.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class Trait { WeightKg, WeightLb, Condition, Sex, Other };

// "weight-kg", "weight-lb", "condition", "sex", "other".
QString traitName(Trait t);
// The names above, in any letter case; false for anything else.
bool traitFromName(const QString &name, Trait &t);
QStringList traitNames();
inline bool isWeightTrait(Trait t)
{
    return t == Trait::WeightKg || t == Trait::WeightLb;
}

// The trait a caption's words suggest (any case, spacing and punctuation): "Weight (kg)",
// "LW kg", "wt" are weight-kg; "Weight lb", "LBS" weight-lb; "CS", "Body condition" condition;
// "Sex", "Gender" sex; anything else other.
Trait proposeTrait(const QString &caption);

// A caption as the Trait table keys it: trimmed, inner runs of white space made one space.
QString captionKey(const QString &caption);

// 0.45359237 kg per lb.
constexpr double kKgPerLb = 0.45359237;
constexpr double kMaxWeightKg = 2000.0;
// The weight in kilograms a typed value gives: "412", "412.5", "412,5", "412 kg", " 412kg ",
// "908 lb" (a unit in the value wins; without one, a weight-lb caption means pounds). Empty,
// words, zero, negative or above 2,000 kg: no weight (never guessed).
std::optional<double> readWeightKg(const QString &value, Trait captionTrait);

// The local calendar day of a stored date (days since 1899-12-30): its wall-clock day, so a
// daylight-saving change never moves it.
qint64 calendarDay(TDateTime date);
// Calendar days from one stored date to another (negative when to is earlier).
qint64 daysBetween(TDateTime from, TDateTime to);

// A caption's row of `kestrun-cli traits` and the window's list.
struct CaptionTrait
{
    QString caption;
    qint64 scans = 0; // scans of the sessions that carry the caption, in any slot
    Trait trait = Trait::Other;
    bool chosen = false; // the user's choice (false: Kestrun's proposal)
};

// What the store holds for the animal views: read whole or not at all. All functions need the
// calling thread's store connection open (dbOpenScans).
struct TraitChoices
{
    QHash<QString, Trait> chosen; // by captionKey
    Trait traitOf(const QString &caption) const;
};
bool queryTraitChoices(TraitChoices &out, QString *error);
// Every caption of the stored sessions, by caption.
std::vector<CaptionTrait> queryCaptionTraits(QString *error);
// The user's choice for a caption (kept under its captionKey).
bool storeTrait(const QString &caption, Trait trait);

// One weighing: the day's last readable weight of an animal.
struct Weighing
{
    TDateTime date = 0; // the scan's (local)
    QString sessionUid;
    QString sessionName;
    double kg = 0;
};

struct AnimalRow
{
    QString eid;
    QString visibleId; // the lookup's, else the latest scan's
    TDateTime firstSeen = 0;
    TDateTime lastSeen = 0;
    int sessions = 0;
    int scans = 0;
    std::optional<double> lastWeight; // kg
    TDateTime lastWeighed = 0; // 0 when never weighed
    std::optional<double> gain; // since the weighing before the last
    std::optional<double> dailyGain; // kg/day
    int unreadable = 0; // scans whose weight value could not be read
};

struct AnimalList
{
    std::vector<AnimalRow> rows; // by EID
    qint64 unreadable = 0;
};

// Gain and daily gain from one weighing to a later one; no daily gain when 0 days apart.
struct GainResult
{
    std::optional<double> gain;
    std::optional<double> dailyGain;
    qint64 days = 0;
};
GainResult gainBetween(const Weighing &from, const Weighing &to);

// The preferred account's lookup wins where several accounts have one for an EID.
bool queryAnimals(AnimalList &out, const QString &preferredCreator, QString *error);
// The weighings of one EID, oldest first, one per calendar day; *unreadable counts the scans
// of weight captions whose value gave no weight; *scans all the EID's scans.
bool queryWeights(std::vector<Weighing> &out, const QString &eid, QString *error,
    int *unreadable = nullptr, int *scans = nullptr);

// An EID as tags carry it: 15 digits.
bool isTagEid(const QString &eid);

struct CompareRow
{
    enum class Status { Both, Missing, New };
    Status status = Status::Both;
    QString eid;
    QString visibleId;
    std::optional<double> fromWeight;
    std::optional<double> toWeight;
    TDateTime fromDate = 0; // the animal's last scan in FROM (0 when not there)
    TDateTime toDate = 0;
    std::optional<qint64> days; // when in both
    std::optional<double> gain;
    std::optional<double> dailyGain;
};
QString statusName(CompareRow::Status s);

struct CompareSummary
{
    int both = 0;
    int missing = 0;
    int added = 0; // "new"
    int withGain = 0; // rows with a daily gain
    std::optional<double> meanDailyGain;
    std::optional<double> medianDailyGain;
    std::optional<double> lowestDailyGain;
    std::optional<double> highestDailyGain;
    double totalGain = 0; // of the rows with a gain
    int fromUnreadable = 0; // scans of a weight caption whose value gave no weight
    int toUnreadable = 0;
    bool fromHasWeightCaption = false;
    bool toHasWeightCaption = false;
};

struct Comparison
{
    TScanSession from;
    TScanSession to;
    std::vector<CompareRow> rows; // missing, then both, then new; each by EID
    CompareSummary summary;
};

enum class CompareStatus { Done, SameSession, UnknownFrom, UnknownTo, ReadFailed };
CompareStatus compareSessions(Comparison &out, const QString &fromUid, const QString &toUid,
    const QString &preferredCreator, QString *error);
CompareSummary summarize(const std::vector<CompareRow> &rows);
// The summary in lines of text, as `compare` prints it and the window shows it.
QString summaryText(const Comparison &c);

// The comparison's rows written as CSV or an Excel workbook through the export's writer (a
// header row; EIDs kept as text; weights and gains as numbers, empty when absent), the file
// complete or not there at all. False with the reason.
bool writeComparison(const Comparison &c, const QString &fileName, TTableType type, QString *error);
