#pragma once

// Which scanned animals have no visible ID yet, and which visible IDs no scan has seen: the
// two lists of the Visible IDs page's reconciliation and of kestrun-cli reconcile.

#include "ScanCsv.h"

#include <QString>

#include <vector>

enum class TReconcileKind {
    NoVisibleId, // a scanned EID with no visible ID in the Visible IDs list
    NeverScanned, // a visible ID whose EID no stored scan has
};

// "no-visible-id", "never-scanned".
QString reconcileKindName(TReconcileKind kind);

struct TReconcileRow
{
    TReconcileKind kind = TReconcileKind::NoVisibleId;
    QString eid;
    QString visibleId; // never-scanned: the lookup's
    TDateTime lastSeen = 0.0; // no-visible-id: the EID's latest scan; never-scanned: none (0)
    const TVisIDLookup *lookup = nullptr; // no-visible-id: a lookup with an empty visible ID
};

// scans: those to look for animals without a visible ID (one session's, or all); allScans:
// every stored scan, whose EIDs tell which visible IDs were never scanned. EIDs are compared
// as readEid reads them; a scan whose EID is no EID is in neither list. The no-visible-id rows
// come first, the latest seen first; the never-scanned ones follow in the lookups' order.
std::vector<TReconcileRow> reconcile(
    const TScanRefs &scans, const TScanRefs &allScans, const TVisIDLookupList &lookups);
