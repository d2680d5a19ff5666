#pragma once

#include "ScanRecords.h"
#include "qzTagSettings.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

struct SyncProgress
{
    int sessionsDone = 0;
    int sessionsTotal = 0;
    int scansWritten = 0;
};
using SyncProgressFn = std::function<void(const SyncProgress &)>;

// What a Collect Scans reads: what changed (and the sessions whose stored scans fall short of
// what the cloud says it holds), or every session and every lookup of the account, repairing
// the store to the cloud.
enum class CollectMode {
    Changes,
    CheckEverything,
};

struct SyncOutcome
{
    // "No new scans" or "Updated %d sessions and %d scans", followed by what failed, if
    // anything did.
    QString resultLine;
    int NewSessions = 0;
    int NewScans = 0;
    // Lookups read from the cloud: all of them the first time, then those changed since.
    int lookupsRead = 0;
    // One plain-language sentence per failure; empty when the whole run succeeded.
    QStringList failures;
    // Sentences on what was passed over without failing the run (a cloud session without a
    // Uid).
    QStringList notes;
    // Where the time went: waiting on the table service, and the whole run.
    qint64 cloudNs = 0;
    qint64 totalNs = 0;
    // The user cancelled: what was collected is whole, the rest waits for the next run (a note
    // says so).
    bool cancelled = false;
    // What a check of everything changed in the store, one line per session (its name and Uid),
    // and one for the visible IDs; empty when the store matched the cloud.
    QStringList repairs;
    bool failed() const { return !failures.isEmpty(); }
};

// The merge of the user's cloud sessions, scans and lookups into the local store. The lists
// hold the local store's contents on entry and are reloaded from it on return. A changed
// session is written, with its scans, in one transaction and only after its cloud scans were
// read completely; a session whose scans could not be read is left as it was.
// Once *cancel is set, the run ends as soon as the session being written is: nothing is left
// half-written and any wait on the service ends at once.
// settings gives the account and the last collect's time, and takes the new one.
SyncOutcome SyncWithAzure(TTagSettings &settings, TScanSessionList &ScanSessionList,
    TVisIDLookupList &VisIdLookupList, const QString &dbFileName,
    const SyncProgressFn &progress = {}, const std::atomic<bool> *cancel = nullptr,
    CollectMode mode = CollectMode::Changes);

// How many changed sessions' scans are read at once, each over a connection of its own (8 by
// default; 1 reads one session after the other). For the benchmarks and tests.
void setSyncReadConcurrency(int readers);

// A later than B by more than two seconds, both taken to whole milliseconds first.
bool laterByMoreThanTwoSeconds(TDateTime a, TDateTime b);

enum class CollectStatus {
    NoAccount, // no stored account, and none was given when asked
    LoginRefused, // the account service said no; text holds its reason
    Done, // text holds the result line
    Failed, // the merge ran but something failed; text says what
};

struct CollectResult
{
    CollectStatus status = CollectStatus::Done;
    QString text;
    SyncOutcome outcome;
};

// The Collect Scans flow that the window and the command line share: asks for a log-in when
// no account is stored (askLogin opens the dialog; the settings are then read again), logs in
// with the stored account, runs the merge. merging runs once the log-in was accepted, just
// before the merge starts (the window paints its busy caption then).
// A cancel during the log-in ends the run with nothing collected (outcome.cancelled).
CollectResult CollectScans(TTagSettings &settings, TScanSessionList &ScanSessionList,
    TVisIDLookupList &VisIdLookupList, const QString &dbFileName,
    const std::function<void()> &askLogin = {}, const SyncProgressFn &progress = {},
    const std::function<void()> &merging = {}, const std::atomic<bool> *cancel = nullptr,
    CollectMode mode = CollectMode::Changes);
