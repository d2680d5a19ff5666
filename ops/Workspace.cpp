/*
 * Keeps the store's session and lookup lists and the session whose scans are shown, for one
 * thread. reload, adopt and collect each replace the lists and then recount, which also finds the
 * current session again by its Uid in the new list. loadScans frees the previous scans, makes the
 * given session current, and queries its scans through a connection opened and closed within the
 * call. Edits run in two halves: first a cloud merge through a client that can be cancelled, then
 * a store write followed by a reload. archive and setVisibleId run both halves in that order and
 * stop at the first result that is not Done.
 */
#include "Workspace.h"

#include "LocalLists.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <limits>

// The making thread is recorded here, and checkThread compares every later use with it.
Workspace::Workspace(QString dbFileName)
    : m_owner(std::this_thread::get_id()), m_dbFileName(std::move(dbFileName))
{
    // Must come before the All Scans session is made, because that session takes its Creator from
    // the settings' Email.
    m_settings.Load();
    makeAllScansSession();
}

Workspace::~Workspace()
{
    clear();
}

void Workspace::checkThread() const
{
#if !defined(QT_NO_DEBUG) || defined(KESTRUN_THREAD_CHECKS)
    if (std::this_thread::get_id() != m_owner)
        qFatal("Workspace: used by a thread that did not make it");
#endif
}

void Workspace::clear()
{
    // Cleared before the lists are freed, since the pointer may refer to a session in m_sessions.
    m_current = nullptr;
    m_currentUid.clear();
    FreeScanList(m_scans);
    FreeScanSessionList(m_sessions);
    FreeLookupList(m_lookups);
    // The counts are reset first, and m_current is already null, so the new All Scans session
    // starts with a Count of 0.
    m_counts = {};
    makeAllScansSession();
}

void Workspace::makeAllScansSession()
{
    // Whether the old All Scans session was shown has to be known before it is replaced.
    const bool wasCurrent = m_allScans && m_current == m_allScans.get();
    auto s = std::make_unique<TScanSession>();
    s->Id = 0;
    s->Creator = m_settings.Email;
    s->Date = nowLocal();
    s->Name = QStringLiteral("All Scans");
    // The 64-bit total is clamped to fit the int field: a total of 3,000,000,000 gives
    // 2,147,483,647.
    s->Count = int(qMin<qint64>(m_counts.ScanCount, std::numeric_limits<int>::max()));
    s->Value1Name = QStringLiteral("Value 1");
    s->Value2Name = QStringLiteral("Value 2");
    s->Value3Name = QStringLiteral("Value 3");
    if (m_allScans && wasCurrent)
        s->Count = m_allScans->Count; // what the shown view counted
    m_allScans = std::move(s);
    // Without this, m_current would still point at the old session that the assignment above
    // freed.
    if (wasCurrent)
        m_current = m_allScans.get();
}

void Workspace::recount()
{
    // The All Scans session is not in m_sessions, so while it is current it stays current across
    // every recount.
    m_counts = countScans(m_sessions);
    // The current session lives in the old list: found again by Uid, or none.
    if (m_current && m_current != m_allScans.get()) {
        m_current = nullptr;
        for (const auto &s : m_sessions)
            if (!m_currentUid.isEmpty() && s->Uid == m_currentUid) {
                m_current = s.get();
                break;
            }
    }
}

Workspace::ReloadStatus Workspace::reload(QString *readError)
{
    checkThread();
    QString why;
    if (!ReloadLocalLists(m_dbFileName, m_sessions, m_lookups, &why)) {
        if (readError)
            *readError = why;
        // An empty reason means the store did not open at all; the lists are then kept as they
        // were.
        if (why.isEmpty())
            return ReloadStatus::NotOpened;
        // The file opens but is damaged: nothing of it is shown as if it were all.
        FreeScanSessionList(m_sessions);
        FreeLookupList(m_lookups);
        recount();
        return ReloadStatus::ReadFailed;
    }
    recount();
    return ReloadStatus::Done;
}

void Workspace::adopt(TScanSessionList &&sessions, TVisIDLookupList &&lookups)
{
    checkThread();
    // The workspace's own lists are freed before they are replaced; recount then finds the current
    // session in the new list.
    FreeScanSessionList(m_sessions);
    m_sessions = std::move(sessions);
    FreeLookupList(m_lookups);
    m_lookups = std::move(lookups);
    recount();
}

bool Workspace::loadScans(TScanSession &session, const QString &eid, QString *readError)
{
    checkThread();
    FreeScanList(m_scans);
    // The session becomes current before the store is opened, so a failed open still leaves it
    // current, with no scans.
    m_current = &session;
    // An empty Uid marks All Scans, which recount never searches for.
    m_currentUid = &session == m_allScans.get() ? QString() : session.Uid;
    if (!dbOpenScans(m_dbFileName))
        return false;
    QString why;
    m_scans = QueryScans(session.Uid, eid, &why);
    dbClose();
    if (readError)
        *readError = why;
    return why.isEmpty();
}

CollectResult Workspace::collect(const std::function<void()> &askLogin,
    const SyncProgressFn &progress, const std::function<void()> &merging,
    const std::atomic<bool> *cancel, CollectMode mode)
{
    checkThread();
    CollectResult r = CollectScans(
        m_settings, m_sessions, m_lookups, m_dbFileName, askLogin, progress, merging, cancel, mode);
    // CollectScans is given the lists and may change them, so the counts and the current session
    // are derived again.
    recount();
    return r;
}

namespace {
EditResult cloudFailure(const CloudError &error)
{
    // A cancel keeps its own status. A cloud NotFound becomes GoneFromCloud, and any other cloud
    // error becomes CloudFailed; each carries the cloud's message.
    if (error.kind == CloudErrorKind::Cancelled)
        return {EditStatus::Cancelled, error.message};
    return {error.kind == CloudErrorKind::NotFound ? EditStatus::GoneFromCloud
                                                   : EditStatus::CloudFailed,
        error.message};
}

// A client whose requests end at once on a cancel: the caller's own, or for the global one a
// sibling (the global client is never given another thread's flag).
struct CancellableClient
{
    CancellableClient(TAzureTableService *service, const std::atomic<bool> *cancel)
    {
        // With no cancel flag the client is used as given; a null client stays null.
        if (!cancel) {
            client = service;
            return;
        }
        if (!service) {
            // The global client is never given the flag; a sibling owned by this object gets it
            // instead.
            own = AzureServiceSibling();
            service = own.get();
        }
        client = service;
        if (client) {
            // The previous flag is kept so that a borrowed client gets it back afterwards.
            before = client->http().cancelFlag();
            client->http().setCancelFlag(cancel);
        }
    }
    ~CancellableClient()
    {
        // Only a borrowed client is restored; an owned sibling is dropped together with own.
        if (client && !own)
            client->http().setCancelFlag(before);
    }
    std::unique_ptr<TAzureTableService> own;
    TAzureTableService *client = nullptr;
    const std::atomic<bool> *before = nullptr;
};
} // namespace

EditResult Workspace::archiveInCloud(
    TAzureTableService *service, const TScanSession &session, const std::atomic<bool> *cancel)
{
    // Only Creator, Uid and DStatus are set, so the merge carries only those columns.
    TScanSession archived;
    archived.Creator = session.Creator;
    archived.Uid = session.Uid;
    archived.DStatus = QStringLiteral("D");
    CancellableClient c(service, cancel);
    CloudError error;
    if (!AzureMergeArchive(c.client, archived, &error))
        return cloudFailure(error);
    return {};
}

EditResult Workspace::checkStore()
{
    checkThread();
    // The store is opened and then closed at once, only to prove that it opens.
    if (!dbOpenScans(m_dbFileName))
        return {EditStatus::LocalStoreClosed, QStringLiteral("nothing was changed")};
    dbClose();
    return {};
}

EditResult Workspace::storeEdit(const std::function<bool()> &write)
{
    checkThread();
    if (!dbOpenScans(m_dbFileName))
        return {EditStatus::LocalStoreFailed, QStringLiteral("the database cannot be opened")};
    if (!write()) {
        // The reason is read while the connection of the failed write is still open.
        const QString why = dbLastError();
        dbClose();
        return {EditStatus::LocalStoreFailed, why};
    }
    dbClose();
    // The reload's status is not checked here. The reload may free sessions and lookups that
    // callers passed in by reference.
    reload();
    return {};
}

EditResult Workspace::storeArchive(const QString &uid)
{
    return storeEdit([&] { return dbUpdateDStatus(uid, QStringLiteral("D")); });
}

EditResult Workspace::visibleIdInCloud(TAzureTableService *service, const TVisIDLookup &lookup,
    const QString &visibleId, const std::atomic<bool> *cancel)
{
    TVisIDLookup changed;
    changed.Creator = lookup.Creator;
    changed.Eid = lookup.Eid;
    changed.Date = lookup.Date;
    changed.VisibleID = visibleId;
    CancellableClient c(service, cancel);
    CloudError error;
    if (!AzureMergeVisibleId(c.client, changed, &error))
        return cloudFailure(error);
    return {};
}

EditResult Workspace::storeVisibleId(const TVisIDLookup &lookup, const QString &visibleId)
{
    return storeEdit(
        [&] { return dbUpdateVisibleId(lookup.Creator, lookup.Eid, visibleId, lookup.Date); });
}

EditResult Workspace::archive(const TScanSession &session, const std::atomic<bool> *cancel)
{
    const TScanSession shown = session; // session may be released by the reload
    // Null: the global table client is used.
    EditResult r = archiveInCloud(nullptr, shown, cancel);
    if (r.status != EditStatus::Done)
        return r;
    return storeArchive(shown.Uid);
}

EditResult Workspace::setVisibleId(
    const TVisIDLookup &lookup, const QString &visibleId, const std::atomic<bool> *cancel)
{
    // A copy, since the reload in storeVisibleId may free the lookup that was passed in.
    const TVisIDLookup shown = lookup;
    // The cloud would otherwise take an edit that the store then refuses, and the next Collect
    // Scans would put the cloud's value back over nothing.
    if (EditResult r = checkStore(); r.status != EditStatus::Done)
        return r;
    EditResult r = visibleIdInCloud(nullptr, shown, visibleId, cancel);
    if (r.status != EditStatus::Done)
        return r;
    return storeVisibleId(shown, visibleId);
}
