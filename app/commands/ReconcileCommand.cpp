/*
 * Lists scanned EIDs without a visible ID and visible IDs no scan has, for one session or for all.
 * It reloads the workspace, resolves --session to a stored session, loads every scan, and passes
 * reconcile the scans to check together with all scans and the lookups. The rows are printed as a
 * four-column table.
 */
#include "CliCommon.h"

#include "Reconcile.h"
#include "Workspace.h"

int reconcileCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    const QString uid = c.parser.value(c.opt.session);
    TScanSession *session = nullptr;
    if (!uid.isEmpty()) {
        for (const auto &s : ws.sessions())
            if (s->Uid == uid)
                session = s.get();
        if (!session) {
            err() << "No stored session has the Uid " << uid << ".\n";
            return 1;
        }
    }
    QString why;
    // A false return with an empty why means the database could not be opened; otherwise a read
    // failed.
    if (!ws.loadScans(ws.allScansSession(), QString(), &why))
        return why.isEmpty() ? cannotOpen(c.dbFileName) : cannotRead(c.dbFileName, why);
    const TScanList &all = ws.scans();
    TScanRefs allRefs;
    allRefs.reserve(all.size());
    for (const auto &s : all)
        allRefs.push_back(s.get());
    TScanRefs sessionRefs;
    // The session's scans are filtered from the one full load, so both sets handed to reconcile
    // come from the same read.
    if (session) {
        for (TScan *s : allRefs)
            if (s->SessionUid == session->Uid)
                sessionRefs.push_back(s);
    }
    const std::vector<TReconcileRow> rows
        = reconcile(session ? sessionRefs : allRefs, allRefs, ws.lookups());
    CliTable t;
    t.columns = QStringList {QStringLiteral("Kind"), QStringLiteral("EID"),
        QStringLiteral("VisibleID"), QStringLiteral("LastSeen")};
    for (const TReconcileRow &r : rows) {
        // LastSeen is a LocalTime cell, so formatTable renders it as a day count in tsv and as ISO
        // 8601 in csv and json.
        CliCell seen {CliCell::Kind::LocalTime, QString(), r.lastSeen};
        t.rows.push_back({{CliCell::Kind::Text, reconcileKindName(r.kind)},
            {CliCell::Kind::Text, r.eid}, {CliCell::Kind::Text, r.visibleId}, seen});
    }
    out() << formatTable(t, c.format);
    out().flush();
    return 0;
}
