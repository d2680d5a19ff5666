#include "CollectScans.h"

#include "dbBackup.h"
#include "dbWriters.h"
#include "qzBackendless.h"
#include "qzCloud.h"
#include "qzLog.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLockFile>
#include <QScopeGuard>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {
qint64 wholeMs(TDateTime dt)
{
    return std::llround(dt * 86400000.0);
}

QString stamp(TDateTime dt, bool withMs)
{
    return toQDateTime(dt, Qt::UTC)
        .toString(withMs ? QStringLiteral("yyyy-MM-dd HH:mm:ss:zzz")
                         : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// How long a Collect Scans waits for one already running on the same store.
constexpr int kLockWaitMs = 3000;
// The mark is the service's clock when the last complete read began (its Date header, to the
// second): what was written from then on is read again, with a few seconds to spare for the
// header's rounding and the clocks of the service's machines.
constexpr double kLookupMarginDays = 5.0 / 86400;

// A service Date this far from our clock is not the service's clock (a proxy's, a front end's
// gone wrong): the mark then rests on what the service stamped.
constexpr qint64 kClockTrustSecs = 60;

using ScansRead = std::pair<TScanList, CloudError>;
struct LookupsRead
{
    TVisIDLookupList first;
    CloudError second;
    TDateTime serviceStart = NullDate; // the service's Date when the read began, UTC
    TDateTime localStart = NullDate; // our clock then, UTC
};

// Where the next read of lookups may begin: when this one began, by the service's Date and our
// clock, whichever is earlier, so it never lies in the future of either. When the two disagree
// by more than a minute, neither is trusted further than the newest Timestamp the service put
// on a lookup it sent (or, with none sent, the mark that was).
TDateTime nextLookupMark(const LookupsRead &read, TDateTime previous)
{
    TDateTime newest = NullDate;
    for (const auto &lookup : read.first)
        newest = std::max(newest, lookup->TimeStamp);
    TDateTime mark = read.localStart;
    bool trusted = false;
    if (read.serviceStart != NullDate) {
        mark = std::min(mark, read.serviceStart);
        const qint64 apart = std::llabs(wholeMs(read.serviceStart) - wholeMs(read.localStart));
        trusted = apart <= kClockTrustSecs * 1000;
        if (!trusted)
            qWarning().noquote() << QStringLiteral(
                "The table service's Date (%1 UTC) is %2 s from this "
                "computer's clock (%3 UTC); the visible IDs' read mark is not "
                "taken from it.")
                                        .arg(stamp(read.serviceStart, false))
                                        .arg(apart / 1000)
                                        .arg(stamp(read.localStart, false));
    }
    if (!trusted)
        mark = std::min(mark, newest != NullDate ? newest : previous);
    return mark;
}

int g_readConcurrency = 8;

// The cloud reads of a run, ahead of the writes: the changed sessions' scans, several in flight
// over connections of their own (a round trip on a rural link costs 50 ms and more), and the
// lookups beside them. The store takes them one session at a time in the cloud's order; a
// window of reads ahead bounds the memory they hold. No connection is used by two threads.
class CloudReads
{
public:
    // lookupsSince: read only the lookups changed since then (service time, UTC); NullDate:
    // all of them.
    CloudReads(TAzureTableService *service, QString email, std::vector<QString> uids,
        int concurrency, TDateTime lookupsSince)
        : m_service(service), m_email(std::move(email)), m_uids(std::move(uids)),
          m_slots(m_uids.size())
    {
        if (!m_service)
            return; // every read then says the connection is not started
        const int workers = std::max(1, std::min<int>(concurrency, int(m_uids.size())));
        m_window = size_t(2 * workers);
        for (int k = 0; k < workers && !m_uids.empty(); ++k)
            m_workers.emplace_back([this, service = m_service->sibling()] { work(*service); });
        m_lookups
            = std::async(std::launch::async, [this, lookupsSince, service = m_service->sibling()] {
                  LookupsRead r;
                  r.localStart = fromQDateTime(QDateTime::currentDateTimeUtc());
                  r.first = lookupsSince == NullDate
                      ? AzureQueryLookups(*service, m_email, &r.second)
                      : AzureQueryLookupsChangedSince(*service, m_email, lookupsSince, &r.second);
                  if (const QDateTime t = service->lastQueryServiceTime(); t.isValid())
                      r.serviceStart = fromQDateTime(t);
                  return r;
              });
    }
    ~CloudReads()
    {
        stop();
        for (std::thread &t : m_workers)
            t.join();
        if (m_lookups.valid())
            m_lookups.wait();
        for (Slot &slot : m_slots)
            FreeScanList(slot.read.first);
    }

    // The scans of the i-th changed session, once read.
    ScansRead takeScans(size_t i)
    {
        if (m_workers.empty()) {
            ScansRead r;
            if (m_service)
                r.first = AzureQueryScans(*m_service, m_uids[i], &r.second);
            else
                r.second = {CloudErrorKind::NoConnection,
                    QStringLiteral("The cloud connection is not started.")};
            return r;
        }
        std::unique_lock lock(m_mutex);
        m_taken = i + 1; // the window moves on
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_slots[i].done; });
        return std::move(m_slots[i].read);
    }
    LookupsRead takeLookups()
    {
        if (m_lookups.valid())
            return m_lookups.get();
        LookupsRead r; // no service started: no mark either
        if (m_service)
            r.first = AzureQueryLookups(*m_service, m_email, &r.second);
        else
            r.second = {CloudErrorKind::NoConnection,
                QStringLiteral("The cloud connection is not started.")};
        return r;
    }
    // No more scans are wanted (the service cannot be reached): reads not yet begun are not.
    void stop()
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        m_changed.notify_all();
    }

private:
    struct Slot
    {
        bool done = false;
        ScansRead read;
    };

    void work(TAzureTableService &service)
    {
        for (;;) {
            size_t i;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_stopped || m_next >= m_uids.size() || m_next < m_taken + m_window;
                });
                if (m_stopped || m_next >= m_uids.size())
                    return;
                i = m_next++;
            }
            ScansRead r;
            r.first = AzureQueryScans(service, m_uids[i], &r.second);
            std::lock_guard lock(m_mutex);
            m_slots[i].read = std::move(r);
            m_slots[i].done = true;
            m_changed.notify_all();
        }
    }

    TAzureTableService *m_service; // the run's; the readers make siblings of it
    const QString m_email;
    const std::vector<QString> m_uids;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_workers;
    std::future<LookupsRead> m_lookups;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    size_t m_next = 0; // the next read to begin
    size_t m_taken = 0; // reads the store has asked for
    size_t m_window = 2;
    bool m_stopped = false;
};

// What writing a session changed in the store, where that was asked for.
struct StoreChange
{
    bool sessionNew = false;
    bool sessionChanged = false;
    int scansAdded = 0;
    int scansRemoved = 0;
    int scansChanged = 0;
    bool any() const
    {
        return sessionNew || sessionChanged || scansAdded || scansRemoved || scansChanged;
    }
};

// The session's row and its scans as stored, to be compared before and after a write.
struct StoredRows
{
    QHash<QString, QString> session;
    QHash<QString, QString> scans;
};

bool readStoredRows(const QString &uid, StoredRows *rows, QString *why)
{
    const SqlParam p[] = {uid};
    rows->session = QueryRowTexts(
        QStringLiteral("SELECT Uid, * FROM ScanSession WHERE Uid=?1 ORDER BY rowid"), p, why);
    if (why->isEmpty())
        rows->scans = QueryRowTexts(
            QStringLiteral("SELECT Uid, * FROM Scan WHERE SessionUid=?1 ORDER BY rowid"), p, why);
    return why->isEmpty();
}

StoreChange compare(const StoredRows &before, const StoredRows &after)
{
    StoreChange c;
    c.sessionNew = before.session.isEmpty();
    c.sessionChanged = !c.sessionNew && before.session != after.session;
    for (auto it = after.scans.cbegin(); it != after.scans.cend(); ++it) {
        const auto old = before.scans.constFind(it.key());
        if (old == before.scans.cend())
            ++c.scansAdded;
        else if (*old != *it)
            ++c.scansChanged;
    }
    for (auto it = before.scans.cbegin(); it != before.scans.cend(); ++it)
        if (!after.scans.contains(it.key()))
            ++c.scansRemoved;
    return c;
}

// Writes one changed session and its cloud scans in one transaction. Whether the session's row
// is new is the store's decision, taken inside the transaction. With change given, what the
// write changed is told there; with keepUnchanged false, a write that changed nothing is
// rolled back (a session read again only to check it).
bool storeSession(const TScanSession &session, const TScanList &scans, StoreChange *change,
    bool keepUnchanged, QString *why)
{
    // SQLite's reason is taken before the rollback replaces it.
    auto fail = [why] {
        if (why->isEmpty())
            *why = dbLastError();
        return false;
    };
    why->clear();
    DbTransaction tx;
    if (!tx.active())
        return fail();
    StoredRows before;
    if (change && !readStoredRows(session.Uid, &before, why))
        return fail();
    if (!dbStore(session))
        return fail();
    const SqlParam uid[] = {session.Uid};
    if (!DoSQL(QStringLiteral("delete from scan where SessionUid=?1"), uid))
        return fail();
    if (session.CloudStampMs > 0 && !dbStoreCloudStamp(session.Uid, session.CloudStampMs))
        return fail();
    for (const auto &scan : scans)
        if (!dbInsert(*scan))
            return fail();
    if (change) {
        StoredRows after;
        if (!readStoredRows(session.Uid, &after, why))
            return fail();
        *change = compare(before, after);
        if (!change->any() && !keepUnchanged)
            return true; // rolled back: the store already held the cloud's copy
    }
    return tx.commit() || fail();
}

// Writes the lookups read, and the mark of this complete read, together. With changed given,
// it is told how many lookups (by Creator and Eid) the write added or changed.
bool mergeLookups(const TVisIDLookupList &cloud, const QString &markName, TDateTime mark,
    int *changed, QString *why)
{
    auto fail = [why] {
        if (why->isEmpty())
            *why = dbLastError();
        return false;
    };
    why->clear();
    DbTransaction tx;
    if (!tx.active())
        return fail();
    const QString rowsSql = QStringLiteral(
        "SELECT Creator || char(31) || Eid, * FROM Lookup ORDER BY Creator, Eid, rowid");
    QHash<QString, QString> before;
    if (changed && (before = QueryRowTexts(rowsSql, {}, why), !why->isEmpty()))
        return fail();
    // One update rewrites every local row of that Creator and Eid; only where none was
    // rewritten is the lookup new.
    for (const auto &lookup : cloud)
        if (!dbStore(*lookup))
            return fail();
    if (mark != NullDate && !dbStoreSyncMark(markName, mark))
        return fail();
    if (changed) {
        const QHash<QString, QString> after = QueryRowTexts(rowsSql, {}, why);
        if (!why->isEmpty())
            return fail();
        *changed = 0;
        for (auto it = after.cbegin(); it != after.cend(); ++it)
            if (before.value(it.key()) != *it)
                ++*changed;
    }
    return tx.commit() || fail();
}

// One run of the merge, step by step: read the cloud's sessions, decide what each needs, collect
// the changed ones (read its scans, store it), merge the lookups, finish.
class SyncRun
{
public:
    SyncRun(TTagSettings &settings, TScanSessionList &sessions, TVisIDLookupList &lookups,
        const QString &dbFileName, const SyncProgressFn &progress, const std::atomic<bool> *cancel,
        CollectMode mode)
        : m_settings(settings), m_local(sessions), m_lookups(lookups), m_dbFileName(dbFileName),
          m_progress(progress), m_cancel(cancel), m_checkAll(mode == CollectMode::CheckEverything)
    {
        m_total.start();
        m_out.resultLine = QStringLiteral("No new scans");
    }
    ~SyncRun()
    {
        FreeScanSessionList(m_cloud);
        FreeScanSessionList(m_stored);
    }

    SyncOutcome run()
    {
        // One run at a time per store, across processes: a second would read the same changes
        // and write them again.
        QLockFile lock(m_dbFileName + QStringLiteral(".collect-lock"));
        lock.setStaleLockTime(0); // a long run is no stale lock; a dead owner's is
        if (!lock.tryLock(kLockWaitMs) && lock.error() == QLockFile::LockFailedError) {
            stopWith(QStringLiteral("Another Collect Scans is running on this database; nothing "
                                    "was changed. Try again when it has finished."));
            m_out.totalNs = m_total.nsecsElapsed();
            return m_out;
        }
        // The store as it was before the day's first Collect Scans; a run without it still
        // collects, and says so.
        if (QString why; !dbDailyBackup(m_dbFileName, &why))
            m_dailyCopyFailed = why;
        // The run's own client: nothing of it is shared with the thread that started it. Every
        // request of the run, the readers' too (their clients copy this one's settings), ends at
        // once on a cancel.
        m_service = AzureServiceSibling();
        if (m_service)
            m_service->http().setCancelFlag(m_cancel);
        if (readSessions()) {
            decide();
            collectSessions();
            collectLookups();
            finish();
        }
        m_out.totalNs = m_total.nsecsElapsed();
        return m_out;
    }

private:
    template<typename Query> auto timed(Query query)
    {
        QElapsedTimer cloud;
        cloud.start();
        auto result = query();
        m_out.cloudNs += cloud.nsecsElapsed();
        return result;
    }

    bool cancelled() const { return m_cancel && m_cancel->load(); }

    // Stops the run before anything is written; the failure is the whole result.
    void stopWith(const QString &failure)
    {
        m_out.failures << failure;
        m_out.resultLine = m_out.failures.join(QLatin1Char(' '));
    }

    bool readSessions()
    {
        // Nothing is read from the cloud when there is nowhere to put it.
        if (!dbOpenScans(m_dbFileName)) {
            stopWith(QStringLiteral("The local database %1 cannot be opened.").arg(m_dbFileName));
            return false;
        }
        // What is stored decides what changed, not lists read before the run; a store that
        // cannot be read whole gets nothing written.
        QString why;
        m_stored = QueryScanSessions(&why);
        if (why.isEmpty())
            m_stamps = QueryCloudStamps(&why);
        if (why.isEmpty())
            m_scanCounts = QueryScanCounts(&why);
        if (why.isEmpty() && !QuerySyncMark(lookupMarkName(), &m_lookupMark, &why))
            m_lookupMark = NullDate; // none yet: every lookup is read
        if (m_checkAll)
            m_lookupMark = NullDate;
        // A mark ahead of our clock was set from a clock that ran ahead: what was written since
        // may lie behind it, so everything is read again.
        if (m_lookupMark != NullDate
            && m_lookupMark > fromQDateTime(QDateTime::currentDateTimeUtc()) + kLookupMarginDays) {
            qWarning().noquote() << QStringLiteral("The visible IDs' read mark (%1 UTC) lies ahead "
                                                   "of this computer's clock; all are read again.")
                                        .arg(stamp(m_lookupMark, false));
            m_lookupMark = NullDate;
        }
        if (why.isEmpty())
            QueryLookups(&why); // only that it reads whole
        if (!why.isEmpty()) {
            dbClose();
            stopWith(QStringLiteral("The local database %1 could not be read (%2); nothing was "
                                    "collected.")
                         .arg(m_dbFileName, why));
            return false;
        }
        CloudError error;
        m_cloud = timed([&] {
            if (!m_service) {
                error = {CloudErrorKind::NoConnection,
                    QStringLiteral("The cloud connection is not started.")};
                return TScanSessionList();
            }
            return AzureQueryScanSessions(*m_service, m_settings.Email, &error);
        });
        if (cancelled()) {
            dbClose();
            m_out.cancelled = true;
            m_out.resultLine = QStringLiteral("Cancelled: nothing was collected.");
            return false;
        }
        if (error) {
            dbClose();
            stopWith(QStringLiteral("Your sessions could not be read from the cloud: %1")
                         .arg(error.message));
            return false;
        }
        return true;
    }

    // Every decision rests on the lists read before the run, so they are known up front and
    // the next changed session's scans can be on their way while one is written.
    void decide()
    {
        QHash<QString, qsizetype> localByUid; // Uid -> position of its last local copy
        localByUid.reserve(qsizetype(m_stored.size()));
        for (qsizetype i = 0; i < qsizetype(m_stored.size()); ++i)
            localByUid.insert(m_stored[size_t(i)]->Uid, i);
        m_actions.assign(m_cloud.size(), 0);
        m_locals.assign(m_cloud.size(), nullptr);
        for (size_t i = 0; i < m_cloud.size(); ++i) {
            const TScanSession &cloudSession = *m_cloud[i];
            if (cloudSession.Uid.isEmpty()) {
                // Its scans would be a query without a partition: every account's scans.
                m_skipped << cloudSession.Name;
                continue;
            }
            const auto found = localByUid.constFind(cloudSession.Uid);
            if (found == localByUid.cend()) {
                m_actions[i] = 'I';
            } else {
                m_locals[i] = m_stored[size_t(*found)].get();
                if (changedSince(cloudSession, *m_locals[i]))
                    m_actions[i] = 'U';
                else if (m_checkAll || scansFallShort(cloudSession, *m_locals[i]))
                    m_actions[i] = 'R';
            }
        }
    }

    // The local copy keeps whole seconds, so a change made within seconds of the last collect
    // would hide inside the two-second tolerance: where the exact service Timestamp of that
    // collect is known, any later one is a change; elsewhere the tolerance decides.
    bool changedSince(const TScanSession &cloud, const TScanSession &local) const
    {
        const auto recorded = m_stamps.constFind(cloud.Uid);
        if (cloud.CloudStampMs > 0 && recorded != m_stamps.cend())
            return cloud.CloudStampMs > *recorded;
        return laterByMoreThanTwoSeconds(cloud.TimeStamp, local.TimeStamp);
    }

    // A phone may write a session first and its scans after it, without touching the session
    // again: its entity stays unchanged while the scans arrive. Until the store holds as many
    // as the cloud says, the session is read again.
    bool scansFallShort(const TScanSession &cloud, const TScanSession &local) const
    {
        return m_scanCounts.value(cloud.Uid) < cloud.Count || cloud.Count != local.Count;
    }

    void collectSessions()
    {
        // The changed sessions, in the cloud's order: their reads start now, all of them.
        std::vector<QString> uids;
        m_readIndex.assign(m_cloud.size(), 0);
        for (size_t i = 0; i < m_cloud.size(); ++i)
            if (m_actions[i]) {
                m_readIndex[i] = uids.size();
                uids.push_back(m_cloud[i]->Uid);
            }
        // After a complete read, only what changed since (the service's Timestamp, less a margin
        // for writes that were under way then).
        const TDateTime since
            = m_lookupMark == NullDate ? NullDate : m_lookupMark - kLookupMarginDays;
        m_reads = std::make_unique<CloudReads>(
            m_service.get(), m_settings.Email, std::move(uids), g_readConcurrency, since);
        SyncProgress step;
        step.sessionsTotal = int(m_cloud.size());
        for (size_t i = 0; i < m_cloud.size(); ++i) {
            const TScanSession &session = *m_cloud[i];
            if (session.Uid.isEmpty()) {
                ++step.sessionsDone;
                continue;
            }
            logDecision(i);
            const bool advances = laterByMoreThanTwoSeconds(session.TimeStamp, m_settings.LastSync)
                && laterByMoreThanTwoSeconds(session.TimeStamp, m_latest);
            // Cancelled: the session being written was finished; the rest waits.
            if (m_actions[i] && cancelled()) {
                for (size_t k = i; k < m_cloud.size(); ++k)
                    m_leftForLater += m_actions[k] ? 1 : 0;
                m_out.cancelled = true;
                m_reads->stop();
                break;
            }
            bool ok = true;
            if (m_actions[i] && m_unreachable)
                ok = false; // no use asking again: the rest is left for the next run
            else if (m_actions[i])
                ok = collectSession(i, &step);
            if (!ok && cancelled()) {
                --i; // its read was cut short: left for later with the rest, counted above
                continue;
            }
            if (ok && advances && session.TimeStamp > m_latest)
                m_latest = session.TimeStamp;
            if (!ok)
                ++m_failedSessions;
            ++step.sessionsDone;
            if (m_progress)
                m_progress(step);
        }
        if (m_failedSessions > 0)
            m_out.failures << QStringLiteral("%1 changed sessions could not be collected and "
                                             "will be tried again next time: %2")
                                  .arg(m_failedSessions)
                                  .arg(m_firstSessionError);
    }

    QString lookupMarkName() const { return QStringLiteral("lookups:") + m_settings.Email; }

    void logDecision(size_t i)
    {
        const TScanSession &session = *m_cloud[i];
        debugLog(QStringLiteral("%1 %2 %3 ")
                     .arg(session.Name, session.DStatus, stamp(session.TimeStamp, false)));
        if (m_actions[i] == 'U') {
            debugLog(QStringLiteral("Azure Is Newer"));
            debugLog(QStringLiteral("A %1").arg(stamp(session.TimeStamp, true)));
            debugLog(QStringLiteral("L %1").arg(stamp(m_locals[i]->TimeStamp, true)));
        }
        if (m_actions[i] == 'R')
            debugLog(QStringLiteral("Read again: %1 scans stored, Count %2")
                         .arg(m_scanCounts.value(session.Uid))
                         .arg(session.Count));
        debugLog(QStringLiteral("Action : ") + QChar(char16_t(m_actions[i])));
    }

    void noteSessionError(const QString &error)
    {
        if (m_firstSessionError.isEmpty())
            m_firstSessionError = error;
    }

    // Reads one changed session's scans and stores the session with them; false when either
    // failed (the session is then left as it was).
    bool collectSession(size_t i, SyncProgress *step)
    {
        const TScanSession &session = *m_cloud[i];
        auto [scans, error] = timed([&] { return m_reads->takeScans(m_readIndex[i]); });
        if (error.kind == CloudErrorKind::Cancelled) {
            FreeScanList(scans);
            return false;
        }
        if (error) {
            FreeScanList(scans);
            m_unreachable = error.unreachable();
            if (m_unreachable)
                m_reads->stop();
            noteSessionError(error.message);
            return false;
        }
        QString why;
        // A session read again to check it counts only when the store did not hold the
        // cloud's copy; with everything checked, every change is told.
        const bool reread = m_actions[i] == 'R';
        StoreChange change;
        const bool stored
            = storeSession(session, scans, reread || m_checkAll ? &change : nullptr, !reread, &why);
        if (!stored) {
            noteSessionError(QStringLiteral("writing to the local database failed (%1)").arg(why));
        } else if (!reread || change.any()) {
            ++m_out.NewSessions;
            if (m_checkAll)
                noteRepair(session, change);
            for (const auto &scan : scans) {
                if (scan->TimeStamp > m_settings.LastSync)
                    ++m_out.NewScans;
                if (scan->TimeStamp > m_latest)
                    m_latest = scan->TimeStamp;
            }
            step->scansWritten += int(scans.size());
        }
        FreeScanList(scans);
        return stored;
    }

    void noteRepair(const TScanSession &session, const StoreChange &c)
    {
        if (!c.any())
            return;
        QStringList what;
        if (c.sessionNew)
            what << QStringLiteral("added");
        else if (c.sessionChanged)
            what << QStringLiteral("its details updated");
        if (c.scansAdded)
            what << QStringLiteral("%1 scans added").arg(c.scansAdded);
        if (c.scansChanged)
            what << QStringLiteral("%1 scans changed").arg(c.scansChanged);
        if (c.scansRemoved)
            what << QStringLiteral("%1 scans removed").arg(c.scansRemoved);
        m_out.repairs << QStringLiteral("Session \"%1\" (%2): %3")
                             .arg(session.Name, session.Uid, what.join(QStringLiteral(", ")));
        ++m_repairedSessions;
        m_repairedScans += c.scansAdded + c.scansChanged + c.scansRemoved;
    }

    void collectLookups()
    {
        if (cancelled()) {
            m_out.cancelled = true;
            return;
        }
        if (m_unreachable) {
            m_out.failures << QStringLiteral("Your visible IDs were not collected.");
            return;
        }
        LookupsRead read = timed([&] { return m_reads->takeLookups(); });
        auto &[cloud, error, serviceStart, localStart] = read;
        m_out.lookupsRead = int(cloud.size());
        const TDateTime mark = serviceStart == NullDate && localStart == NullDate
            ? NullDate
            : nextLookupMark(read, m_lookupMark);
        if (error)
            m_out.failures << QStringLiteral(
                "Your visible IDs could not be read from the cloud: %1")
                                  .arg(error.message);
        else if (QString why; !mergeLookups(cloud, lookupMarkName(), mark,
                     m_checkAll ? &m_repairedLookups : nullptr, &why))
            m_out.failures << QStringLiteral("Your visible IDs could not be written to the local "
                                             "database (%1).")
                                  .arg(why);
        FreeLookupList(cloud);
    }

    // Reloads the lists, closes the store, and moves LastSync on when something new came.
    void finish()
    {
        FreeLookupList(m_lookups);
        FreeScanSessionList(m_local);
        QString why;
        m_local = QueryScanSessions(&why);
        if (why.isEmpty())
            m_lookups = QueryLookups(&why);
        if (!why.isEmpty())
            m_out.failures
                << QStringLiteral("The local database could not be read back (%1).").arg(why);
        dbClose();

        if (m_out.NewScans > 0 || m_out.NewSessions > 0) {
            m_out.resultLine = QString::asprintf(
                "Updated %d sessions and %d scans", m_out.NewSessions, m_out.NewScans);
            // A session left for the next run keeps LastSync where it was: moved past that
            // session's changes, its scans would not count as new when they do arrive.
            if (m_failedSessions == 0 && m_leftForLater == 0)
                advanceLastSync();
        }
        if (m_checkAll && !m_out.cancelled) {
            if (m_repairedLookups > 0)
                m_out.repairs
                    << QStringLiteral("Visible IDs: %1 added or changed").arg(m_repairedLookups);
            m_out.resultLine = m_out.repairs.isEmpty()
                ? QStringLiteral("Checked %1 sessions and %2 visible IDs: the local store "
                                 "matches the cloud")
                      .arg(m_cloud.size())
                      .arg(m_out.lookupsRead)
                : QStringLiteral("Checked %1 sessions and %2 visible IDs: repaired %3 sessions "
                                 "(%4 scans) and %5 visible IDs")
                      .arg(m_cloud.size())
                      .arg(m_out.lookupsRead)
                      .arg(m_repairedSessions)
                      .arg(m_repairedScans)
                      .arg(m_repairedLookups);
        }
        if (m_out.cancelled)
            m_out.notes << (m_leftForLater > 0
                    ? QStringLiteral("Cancelled: %1 changed sessions and your visible IDs wait for "
                                     "the next Collect Scans.")
                          .arg(m_leftForLater)
                    : QStringLiteral(
                        "Cancelled: your visible IDs wait for the next Collect Scans."));
        if (!m_dailyCopyFailed.isEmpty())
            m_out.notes << m_dailyCopyFailed;
        for (const QString &name : std::as_const(m_skipped))
            m_out.notes
                << QStringLiteral("The cloud session \"%1\" has no Uid and was skipped.").arg(name);
        if (m_out.failed() || !m_out.notes.isEmpty())
            m_out.resultLine
                += QStringLiteral(". ") + (m_out.failures + m_out.notes).join(QLatin1Char(' '));
    }

    void advanceLastSync()
    {
        m_settings.LastSync = m_latest;
        try {
            m_settings.Save(TTagSettings::Sync);
        } catch (const ESettingsWriteError &e) {
            m_out.failures << QStringLiteral("The settings file could not be written: %1")
                                  .arg(QString::fromStdString(e.what()));
        }
    }

    TTagSettings &m_settings;
    std::unique_ptr<TAzureTableService> m_service;
    TScanSessionList &m_local;
    TVisIDLookupList &m_lookups;
    const QString &m_dbFileName;
    const SyncProgressFn &m_progress;
    const std::atomic<bool> *m_cancel;
    const bool m_checkAll;
    SyncOutcome m_out;
    QElapsedTimer m_total;

    TScanSessionList m_cloud;
    TScanSessionList m_stored; // the store's sessions when the run began
    QHash<QString, qint64> m_stamps; // Uid -> service Timestamp (ms) at its last collect
    QHash<QString, qint64> m_scanCounts; // SessionUid -> scans stored
    TDateTime m_lookupMark = NullDate; // the service time of the last complete lookup read
    // per cloud session: 'I', 'U', 'R' (unchanged, read again to check) or 0 (nothing to do)
    std::vector<char> m_actions;
    std::vector<const TScanSession *> m_locals; // its local copy, where there is one
    std::unique_ptr<CloudReads> m_reads;
    std::vector<size_t> m_readIndex; // per cloud session: its read among the changed ones

    bool m_unreachable = false;
    int m_failedSessions = 0;
    int m_leftForLater = 0; // changed sessions not collected because of a cancel
    int m_repairedSessions = 0; // with everything checked: sessions the store did not match
    int m_repairedScans = 0;
    int m_repairedLookups = 0;
    QString m_firstSessionError;
    QStringList m_skipped; // names of cloud sessions without a Uid
    QString m_dailyCopyFailed;
    TDateTime m_latest = NullDate;
};
} // namespace

void setSyncReadConcurrency(int readers)
{
    g_readConcurrency = std::max(1, readers);
}

bool laterByMoreThanTwoSeconds(TDateTime a, TDateTime b)
{
    return wholeMs(a) - wholeMs(b) >= 3000;
}

SyncOutcome SyncWithAzure(TTagSettings &settings, TScanSessionList &ScanSessionList,
    TVisIDLookupList &VisIdLookupList, const QString &dbFileName, const SyncProgressFn &progress,
    const std::atomic<bool> *cancel, CollectMode mode)
{
    return SyncRun(settings, ScanSessionList, VisIdLookupList, dbFileName, progress, cancel, mode)
        .run();
}

CollectResult CollectScans(TTagSettings &settings, TScanSessionList &ScanSessionList,
    TVisIDLookupList &VisIdLookupList, const QString &dbFileName,
    const std::function<void()> &askLogin, const SyncProgressFn &progress,
    const std::function<void()> &merging, const std::atomic<bool> *cancel, CollectMode mode)
{
    CollectResult r;
    if (settings.NewUser) {
        if (askLogin)
            askLogin();
        settings.Load();
        if (settings.NewUser) {
            r.status = CollectStatus::NoAccount;
            return r;
        }
    }
    CloudError loginError;
    const QString refused
        = BackendlessLogon(settings, settings.Email, settings.Password, &loginError, cancel);
    if (loginError.kind == CloudErrorKind::Cancelled) {
        r.status = CollectStatus::Done;
        r.outcome.cancelled = true;
        r.text = QStringLiteral("Cancelled: nothing was collected.");
        return r;
    }
    if (!refused.isEmpty()) {
        r.status = CollectStatus::LoginRefused;
        r.text = refused;
        return r;
    }
    if (merging)
        merging();
    r.outcome = SyncWithAzure(
        settings, ScanSessionList, VisIdLookupList, dbFileName, progress, cancel, mode);
    r.status = r.outcome.failed() ? CollectStatus::Failed : CollectStatus::Done;
    r.text = r.outcome.resultLine;
    return r;
}
