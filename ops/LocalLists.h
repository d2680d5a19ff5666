#pragma once

#include "ScanRecords.h"

#include <QString>

// Replaces sessions and lookups with the local store's contents; false, with the lists left as
// they were, when the database cannot be opened.
bool ReloadLocalLists(
    const QString &fileName, TScanSessionList &sessions, TVisIDLookupList &lookups);
// The message given before the program ends over a database that cannot be opened.
QString databaseFailureText(const QString &fileName);
