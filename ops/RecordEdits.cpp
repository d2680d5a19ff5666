/*
 * Words the prompts and outcome messages for archiving a session and for changing a visible ID.
 * Each case builder fills in a session name or a lookup's EID and, where given, the cloud's or the
 * database's reason. archiveResultText and visibleIdResultText pick the builder that matches an
 * EditResult's status, so a caller shows one string or nothing.
 */
#include "RecordEdits.h"

QString archiveQuestion(const TScanSession &session)
{
    return QStringLiteral("Archive Session \"%1\", and remove it from mobile devices ? ")
        .arg(session.Name);
}

QString archiveFailedText(const TScanSession &session, const QString &reason)
{
    // arg with two strings fills %1 and %2 in one pass, so a name or reason that contains "%2" is
    // not substituted a second time.
    return QStringLiteral("Session \"%1\" was not archived: the cloud did not take the change "
                          "(%2). It stays active; try again later.")
        .arg(session.Name, reason);
}

QString visibleIdFailedText(const TVisIDLookup &lookup, const QString &reason)
{
    // The lookup is named by its EID as stored, not by the visible ID being changed.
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
    // The cloud already holds the change here, so the text sends the user to Collect Scans rather
    // than asking for a retry.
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
    // The message names the database file and not the record, because no write was attempted.
    return QStringLiteral("The local database %1 cannot be opened (%2).").arg(dbFileName, reason);
}

QString archiveResultText(const TScanSession &session, const EditResult &r)
{
    switch (r.status) {
    case EditStatus::Done:
        // Done yields an empty QString, so a caller tests isEmpty() to decide whether to show
        // anything.
        return {};
    case EditStatus::CloudFailed:
        return archiveFailedText(session, r.error);
    case EditStatus::GoneFromCloud:
        return archiveGoneText(session);
    case EditStatus::Cancelled:
        return archiveCancelledText(session);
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
    case EditStatus::Cancelled:
        return visibleIdCancelledText(lookup);
    case EditStatus::LocalStoreClosed:
        // This is the only use of dbFileName, which is needed just for the closed-database
        // message.
        return editDatabaseClosedText(dbFileName, r.error);
    case EditStatus::LocalStoreFailed:
        break;
    }
    return visibleIdLocalFailedText(lookup, r.error);
}

QString archiveCancelledText(const TScanSession &session)
{
    // A cancelled wait cannot tell whether the cloud wrote, so the text defers to the next Collect
    // Scans and states only that the local store is untouched.
    return QStringLiteral("Archiving session \"%1\" was cancelled before the cloud answered. The "
                          "cloud may have taken the change: the next Collect Scans shows whether "
                          "it did. Nothing was changed on this computer.")
        .arg(session.Name);
}

QString visibleIdCancelledText(const TVisIDLookup &lookup)
{
    return QStringLiteral("Changing the visible ID of %1 was cancelled before the cloud answered. "
                          "The cloud may have taken the change: the next Collect Scans shows "
                          "whether it did. Nothing was changed on this computer.")
        .arg(lookup.Eid);
}
