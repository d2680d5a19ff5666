#pragma once

#include "ScanRecords.h"

#include <QString>

// Replaces sessions and lookups with the local store's contents; false, with the lists left as
// they were, when the database cannot be opened or cannot be read whole (then *readError, when
// given, has SQLite's reason; it stays empty for a database that does not open).
bool ReloadLocalLists(const QString &fileName, TScanSessionList &sessions,
    TVisIDLookupList &lookups, QString *readError = nullptr);
// The message given before the program ends over a database that cannot be opened (or that is
// another program's, which is left alone).
QString databaseFailureText(const QString &fileName);
// The message for a database that opens but cannot be read whole (a damaged page, say).
QString databaseReadFailureText(const QString &fileName, const QString &reason);
