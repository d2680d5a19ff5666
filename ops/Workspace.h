#pragma once

#include "CollectScans.h"
#include "RecordEdits.h"
#include "ScanRecords.h"
#include "qzTagSettings.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class TAzureTableService;

// What the program works on: one local store, the settings, the lists read from them and the
// session whose scans are shown. The window owns one, each background run makes its own (its
// own store connection, table client, settings and cancel flag) and hands its result back by
// value, and each kestrun-cli command builds one. A workspace belongs to the thread that made
// it: the store connection it uses is that thread's own, and a debug build stops at any use
// from another thread.
class Workspace
{
public:
    // Reads the settings file; the lists stay empty until reload().
    explicit Workspace(QString dbFileName);
    ~Workspace();
    Workspace(const Workspace &) = delete;
    Workspace &operator=(const Workspace &) = delete;

    const QString &dbFileName() const { return m_dbFileName; }
    TTagSettings &settings() { return m_settings; }
    const TTagSettings &settings() const { return m_settings; }

    // Every local session, newest TimeStamp first; every local lookup; the scans last loaded.
    const TScanSessionList &sessions() const { return m_sessions; }
    const TVisIDLookupList &lookups() const { return m_lookups; }
    const TScanList &scans() const { return m_scans; }
    // Summed in 64 bits: the cloud's counts may be up to 2^31 - 1 each.
    qint64 scanCount() const { return m_counts.ScanCount; }
    int sessionCount() const { return m_counts.SessionCount; }

    // The synthetic "All Scans" session, made anew with the counts (its Creator is the account).
    TScanSession &allScansSession() { return *m_allScans; }
    // The session whose scans were last loaded: one of sessions(), the All Scans session, or
    // null. A reload finds it again by Uid.
    TScanSession *currentSession() const { return m_current; }

    enum class ReloadStatus {
        Done,
        NotOpened, // the database cannot be opened (or is another program's)
        ReadFailed, // it opened but could not be read whole; the lists are emptied
    };
    // Reads sessions and lookups from the store and counts again. readError gets SQLite's reason
    // of a ReadFailed.
    ReloadStatus reload(QString *readError = nullptr);
    // Takes lists read elsewhere (a background run's) in place of its own.
    void adopt(TScanSessionList &&sessions, TVisIDLookupList &&lookups);

    // Loads the scans of a session (or of all, for an empty Uid), only of eid when one is given,
    // and makes the session the current one. False when the database does not open or cannot
    // be read whole (readError then has the reason; the scans are empty).
    bool loadScans(TScanSession &session, const QString &eid, QString *readError = nullptr);
    // Forgets the lists and the current session, as at program start.
    void clear();

    // Collect Scans into this workspace's store, lists and settings (see CollectScans).
    CollectResult collect(const std::function<void()> &askLogin = {},
        const SyncProgressFn &progress = {}, const std::function<void()> &merging = {},
        const std::atomic<bool> *cancel = nullptr, CollectMode mode = CollectMode::Changes);

    // Archive and visible-ID edits in two halves: the cloud write, which may run on any thread
    // with a table client of its own (null: the global one), and the store write, here. Only the
    // columns the edit changes are written, in the cloud and in the store.
    static EditResult archiveInCloud(
        TAzureTableService *service, const TScanSession &session, const std::atomic<bool> *cancel);
    EditResult storeArchive(const QString &uid);
    // The store must open before the cloud is changed: checkStore says whether it does.
    EditResult checkStore();
    static EditResult visibleIdInCloud(TAzureTableService *service, const TVisIDLookup &lookup,
        const QString &visibleId, const std::atomic<bool> *cancel);
    EditResult storeVisibleId(const TVisIDLookup &lookup, const QString &visibleId);

    // Both halves in turn, on this thread (kestrun-cli).
    EditResult archive(const TScanSession &session, const std::atomic<bool> *cancel = nullptr);
    EditResult setVisibleId(const TVisIDLookup &lookup, const QString &visibleId,
        const std::atomic<bool> *cancel = nullptr);

private:
    void checkThread() const;
    void recount();
    // One store write of an edit, then the lists read again.
    EditResult storeEdit(const std::function<bool()> &write);
    void makeAllScansSession();

    std::thread::id m_owner;
    QString m_dbFileName;
    TTagSettings m_settings;
    TScanSessionList m_sessions;
    TVisIDLookupList m_lookups;
    TScanList m_scans;
    std::unique_ptr<TScanSession> m_allScans;
    ScanCounts m_counts;
    TScanSession *m_current = nullptr;
    QString m_currentUid; // finds the current session again in a reloaded list
};
