#include "LocalLists.h"

#include "qzSQL.h"

bool ReloadLocalLists(
    const QString &fileName, TScanSessionList &sessions, TVisIDLookupList &lookups)
{
    if (!dbOpenScans(fileName))
        return false;
    FreeScanSessionList(sessions);
    sessions = QueryScanSessions();
    FreeLookupList(lookups);
    lookups = QueryLookups();
    dbClose();
    return true;
}

QString databaseFailureText(const QString &fileName)
{
    return QStringLiteral("Exiting, cannot open database ^M") + fileName
        + QStringLiteral(" Try deleting SCANS.DB, and restart the program.  Your scans still "
                         "exist on our system and can be recovered with Collect Scans.");
}
