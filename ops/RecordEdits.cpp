#include "RecordEdits.h"

#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"

QString archiveQuestion(const TScanSession &session)
{
    return QStringLiteral("Archive Session \"%1\", and remove it from mobile devices ? ")
        .arg(session.Name);
}

QString archiveFailedText(const TScanSession &session, const QString &reason)
{
    return QStringLiteral("Session \"%1\" was not archived: the cloud did not take the change "
                          "(%2). It stays active; try again later.")
        .arg(session.Name, reason);
}

QString visibleIdFailedText(const TVisIDLookup &lookup, const QString &reason)
{
    return QStringLiteral("The visible ID of %1 was not changed: the cloud did not take the "
                          "change (%2). Try again later.")
        .arg(lookup.Eid, reason);
}

QString archiveGoneText(const TScanSession &session)
{
    return QStringLiteral("Session \"%1\" was not archived: it is no longer in the cloud (it was "
                          "deleted on a phone). Nothing was changed.")
        .arg(session.Name);
}

QString visibleIdGoneText(const TVisIDLookup &lookup)
{
    return QStringLiteral("The visible ID of %1 was not changed: its lookup is no longer in the "
                          "cloud (it was deleted on a phone). Nothing was changed.")
        .arg(lookup.Eid);
}

QString archiveLocalFailedText(const TScanSession &session, const QString &reason)
{
    return QStringLiteral("Session \"%1\" was archived in the cloud, but this computer's database "
                          "could not be written (%2). It shows as archived after the next "
                          "Collect Scans.")
        .arg(session.Name, reason);
}

QString visibleIdLocalFailedText(const TVisIDLookup &lookup, const QString &reason)
{
    return QStringLiteral("The visible ID of %1 was changed in the cloud, but this computer's "
                          "database could not be written (%2). The change arrives with the next "
                          "Collect Scans.")
        .arg(lookup.Eid, reason);
}

QString editDatabaseClosedText(const QString &dbFileName, const QString &reason)
{
    return QStringLiteral("The local database %1 cannot be opened (%2).").arg(dbFileName, reason);
}

QString archiveResultText(const TScanSession &session, const EditResult &r)
{
    switch (r.status) {
    case EditStatus::Done:
        return {};
    case EditStatus::CloudFailed:
        return archiveFailedText(session, r.error);
    case EditStatus::GoneFromCloud:
        return archiveGoneText(session);
    case EditStatus::LocalStoreClosed:
    case EditStatus::LocalStoreFailed:
        break;
    }
    return archiveLocalFailedText(session, r.error);
}

QString visibleIdResultText(
    const TVisIDLookup &lookup, const EditResult &r, const QString &dbFileName)
{
    switch (r.status) {
    case EditStatus::Done:
        return {};
    case EditStatus::CloudFailed:
        return visibleIdFailedText(lookup, r.error);
    case EditStatus::GoneFromCloud:
        return visibleIdGoneText(lookup);
    case EditStatus::LocalStoreClosed:
        return editDatabaseClosedText(dbFileName, r.error);
    case EditStatus::LocalStoreFailed:
        break;
    }
    return visibleIdLocalFailedText(lookup, r.error);
}

EditResult archiveSession(TScanSessionList &list, TScanSession &session, const QString &dbFileName)
{
    const QString before = session.DStatus;
    session.DStatus = QStringLiteral("D");
    CloudError error;
    if (!AzureMergeArchive(session, &error)) {
        session.DStatus = before;
        return {error.kind == CloudErrorKind::NotFound ? EditStatus::GoneFromCloud
                                                       : EditStatus::CloudFailed,
            error.message};
    }
    if (!dbOpenScans(dbFileName))
        return {EditStatus::LocalStoreFailed, QStringLiteral("the database cannot be opened")};
    if (!dbUpdate(session)) {
        const QString why = dbLastError();
        dbClose();
        return {EditStatus::LocalStoreFailed, why};
    }
    FreeScanSessionList(list);
    list = QueryScanSessions();
    dbClose();
    return {};
}

EditResult setVisibleId(TVisIDLookupList &list, TVisIDLookup &lookup, const QString &visibleId,
    const QString &dbFileName)
{
    const QString before = lookup.VisibleID;
    lookup.VisibleID = visibleId;
    if (!dbOpenScans(dbFileName)) {
        lookup.VisibleID = before;
        return {EditStatus::LocalStoreClosed, QStringLiteral("nothing was changed")};
    }
    CloudError error;
    if (!AzureMergeVisibleId(lookup, &error)) {
        lookup.VisibleID = before;
        dbClose();
        return {error.kind == CloudErrorKind::NotFound ? EditStatus::GoneFromCloud
                                                       : EditStatus::CloudFailed,
            error.message};
    }
    if (!dbUpdate(lookup)) {
        const QString why = dbLastError();
        dbClose();
        return {EditStatus::LocalStoreFailed, why};
    }
    FreeLookupList(list);
    list = QueryLookups();
    dbClose();
    return {};
}
