/*
 * Builds the reconciliation rows: first the scanned EIDs that have no visible ID, then the visible
 * IDs that no stored scan has. Every EID is normalised by readEid before it is compared. The
 * lookups are read twice: first to separate EIDs that have a visible ID from those that do not,
 * then to find the never-scanned ones.
 */
#include "Reconcile.h"

#include "EidText.h"

#include <QHash>
#include <QSet>

#include <algorithm>

QString reconcileKindName(TReconcileKind kind)
{
    return kind == TReconcileKind::NoVisibleId ? QStringLiteral("no-visible-id")
                                               : QStringLiteral("never-scanned");
}

std::vector<TReconcileRow> reconcile(
    const TScanRefs &scans, const TScanRefs &allScans, const TVisIDLookupList &lookups)
{
    // An EID has a visible ID when any of its lookups holds one.
    QSet<QString> named;
    // This holds the first blank lookup of each EID. The EID may also be named, but named EIDs are
    // skipped before this map is used.
    QHash<QString, const TVisIDLookup *> unnamed;
    for (const auto &l : lookups) {
        const EidReading r = readEid(l->Eid);
        if (!r.ok)
            continue;
        if (!l->VisibleID.trimmed().isEmpty())
            named.insert(r.eid);
        else if (!unnamed.contains(r.eid))
            unnamed.insert(r.eid, l.get());
    }
    std::vector<TReconcileRow> rows;
    QHash<QString, size_t> rowOf;
    for (const TScan *s : scans) {
        const EidReading r = readEid(s->Eid);
        if (!r.ok || named.contains(r.eid))
            continue;
        // A repeated EID only raises its row's lastSeen, so each EID has one row.
        const auto found = rowOf.constFind(r.eid);
        if (found != rowOf.cend()) {
            TReconcileRow &row = rows[*found];
            row.lastSeen = std::max(row.lastSeen, s->Date);
            continue;
        }
        rowOf.insert(r.eid, rows.size());
        rows.push_back(
            {TReconcileKind::NoVisibleId, r.eid, QString(), s->Date, unnamed.value(r.eid)});
    }
    // The sort puts the newest first and is stable, so equal times keep first-scan order. The
    // indices in rowOf are not used after this.
    std::stable_sort(rows.begin(), rows.end(),
        [](const TReconcileRow &a, const TReconcileRow &b) { return a.lastSeen > b.lastSeen; });

    QSet<QString> scanned;
    for (const TScan *s : allScans)
        if (const EidReading r = readEid(s->Eid); r.ok)
            scanned.insert(r.eid);
    QSet<QString> listed;
    for (const auto &l : lookups) {
        const EidReading r = readEid(l->Eid);
        // listed keeps one row per EID, carrying its first named lookup's visible ID.
        if (!r.ok || l->VisibleID.trimmed().isEmpty() || scanned.contains(r.eid)
            || listed.contains(r.eid))
            continue;
        listed.insert(r.eid);
        rows.push_back({TReconcileKind::NeverScanned, r.eid, l->VisibleID, 0.0, l.get()});
    }
    return rows;
}
