#pragma once

#include "ScanRecords.h"

#include <QString>

// The two edits the pages make to stored records, written to the cloud and to the local
// store, without a window: the Sessions and Visible IDs pages and kestrun-cli share them.

enum class EditStatus {
    Done, // cloud and local store written, the list reloaded
    CloudFailed, // nothing written anywhere, the record in memory as it was
    GoneFromCloud, // the cloud no longer holds the record: nothing written anywhere
    LocalStoreClosed, // the database did not open: nothing was changed anywhere
    LocalStoreFailed, // the cloud took the change, the local database did not; the next
                      // Collect Scans brings it
    Cancelled // the user gave up waiting: the cloud may or may not have taken the change, the
              // local database is unchanged
};

struct EditResult
{
    EditStatus status = EditStatus::Done;
    QString error; // the cloud's or the database's reason
};

// The page's confirmation question.
QString archiveQuestion(const TScanSession &session);
// The message when the cloud refused or could not be reached.
QString archiveFailedText(const TScanSession &session, const QString &reason);
QString visibleIdFailedText(const TVisIDLookup &lookup, const QString &reason);
// The messages when the cloud no longer holds the record (deleted on a phone).
QString archiveGoneText(const TScanSession &session);
QString visibleIdGoneText(const TVisIDLookup &lookup);
// The messages when the cloud took the change and the local database did not.
QString archiveLocalFailedText(const TScanSession &session, const QString &reason);
QString visibleIdLocalFailedText(const TVisIDLookup &lookup, const QString &reason);
// The message when the local database cannot be opened for an edit; nothing was changed.
QString editDatabaseClosedText(const QString &dbFileName, const QString &reason);

// The message for an edit's result; empty when it was done.
QString archiveResultText(const TScanSession &session, const EditResult &r);
QString visibleIdResultText(
    const TVisIDLookup &lookup, const EditResult &r, const QString &dbFileName);

// The message when the user cancelled the cloud write.
QString archiveCancelledText(const TScanSession &session);
QString visibleIdCancelledText(const TVisIDLookup &lookup);

// The edits themselves are the workspace's (ops/Workspace.h).
