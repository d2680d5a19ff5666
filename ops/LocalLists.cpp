/*
 * Reads the sessions and visible-ID lookups from the local SQLite store into the caller's lists,
 * and words the messages for a store that cannot be opened or read. ReloadLocalLists builds both
 * lists fresh and puts them in place only when both queries succeed, freeing the lists they
 * replace.
 */
#include "LocalLists.h"

#include "qzSQL.h"

bool ReloadLocalLists(const QString &fileName, TScanSessionList &sessions,
    TVisIDLookupList &lookups, QString *readError)
{
    // The reason is cleared first, so a false return after a failed open leaves it empty, which
    // tells that case apart from a read failure.
    if (readError)
        readError->clear();
    if (!dbOpenScans(fileName))
        return false;
    QString why;
    TScanSessionList newSessions = QueryScanSessions(&why);
    TVisIDLookupList newLookups;
    // The lookups are queried only when the sessions read cleanly, so why holds the first failure.
    if (why.isEmpty())
        newLookups = QueryLookups(&why);
    // The database is closed before the result is judged, so it is released on both paths.
    dbClose();
    if (!why.isEmpty()) {
        // Part of a list is no list: the user would take it for all there is.
        FreeScanSessionList(newSessions);
        FreeLookupList(newLookups);
        if (readError)
            *readError = why;
        return false;
    }
    // The old entries are freed only here, after both reads have succeeded.
    FreeScanSessionList(sessions);
    sessions = std::move(newSessions);
    FreeLookupList(lookups);
    lookups = std::move(newLookups);
    return true;
}

QString databaseReadFailureText(const QString &fileName, const QString &reason)
{
    return QStringLiteral("The local database %1 could not be read completely (%2). What it "
                          "holds is not shown; your scans still exist on our system and can be "
                          "recovered with Collect Scans into a new database.")
        .arg(fileName, reason);
}

QString databaseFailureText(const QString &fileName)
{
    // Deleting it, as the usual text says, would destroy what the other program keeps there.
    if (dbOpenRefusedForeign())
        return QStringLiteral("%1 is not a Kestrun database: it holds another program's tables "
                              "and none of Kestrun's. It was left as it was; give the path of "
                              "Kestrun's database, or of a new file.")
            .arg(fileName);
    return QStringLiteral("Exiting, cannot open database ^M") + fileName
        + QStringLiteral(" Try deleting SCANS.DB, and restart the program.  Your scans still "
                         "exist on our system and can be recovered with Collect Scans.");
}
