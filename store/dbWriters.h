#pragma once

#include "ScanRecords.h"

#include <QString>

// The CREATE TABLE statement of each record's local table.
template<class T> QString TableCreate();
template<> QString TableCreate<TScanSession>();
template<> QString TableCreate<TScan>();
template<> QString TableCreate<TVisIDLookup>();

// Writers on the open connection; true when the statement ran. Each commits on its own
// unless the caller opened a transaction.
bool dbInsert(const TScanSession &s);
bool dbUpdate(const TScanSession &s);
bool dbInsert(const TScan &s);
bool dbInsert(const TVisIDLookup &l);
bool dbUpdate(const TVisIDLookup &l);

// The desktop's own edits: only the columns they change, so what a Collect Scans wrote since
// the record was read stays.
bool dbUpdateDStatus(const QString &uid, const QString &dstatus);
bool dbUpdateVisibleId(
    const QString &creator, const QString &eid, const QString &visibleId, TDateTime date);

// Writes the record over every local row of its identity (session: Uid; lookup: Creator and
// Eid), or as a new row when there is none: the store decides, not a list read earlier, so a
// second writer never adds a second row. Run it inside a transaction; *inserted tells which.
bool dbStore(const TScanSession &s, bool *inserted = nullptr);
bool dbStore(const TVisIDLookup &l, bool *inserted = nullptr);

// A number as the store keeps it: rounded to 15 significant digits.
double round15(double v);
