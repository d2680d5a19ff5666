#pragma once

// Visible IDs from a file: a DNL file, a CSV file (comma, semicolon or tab; a header line or
// none; the EID and visible-ID columns found by their headings or their contents) or an Excel
// workbook's first sheet. The file is read and compared with the stored lookups first (the
// preview); only a confirmed preview is written: to the cloud in the DNL import's batches, then,
// when the cloud took every one, to the local store in one transaction.

#include "ScanRecords.h"
#include "qzDNL.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <functional>
#include <vector>

enum class TIdFileKind { Dnl, Csv, Xlsx };

struct TIdRow
{
    int line = 0; // the file's line (a sheet's row); 0 where the file does not tell (DNL)
    QString eid; // 15 digits
    QString visibleId;
};

struct TIdRefusal
{
    int line = 0;
    QString reason;
};

struct TIdFile
{
    bool ok = false;
    QString error; // why the file as a whole cannot be imported, for people
    TIdFileKind kind = TIdFileKind::Csv;
    TDateTime date = 0.0; // the lookups' date: a DNL file's reference date, else now
    std::vector<TIdRow> rows; // distinct EIDs, in file order
    std::vector<TIdRefusal> refused; // in line order
};

// Reads the file; the kind by its suffix (.dnl, .xlsx) or, for an .xlsx, its contents.
TIdFile readIdFile(const QString &fileName);

struct TIdChange
{
    TIdRow row;
    QString oldVisibleId;
};

struct TIdPreview
{
    std::vector<TIdRow> added; // EIDs the account has no lookup of
    std::vector<TIdChange> changed; // a lookup with another visible ID
    qsizetype unchanged = 0;
    std::vector<TIdRefusal> refused;
    TDateTime date = 0.0;
    bool anythingToWrite() const { return !added.empty() || !changed.empty(); }
};

// The file's rows against the lookups of the account creator.
TIdPreview previewIdImport(
    const TIdFile &file, const TVisIDLookupList &lookups, const QString &creator);

// {"Added": n, "Changed": n, "Unchanged": n, "Refused": [{"Line": n, "Reason": "..."}]}
QJsonObject previewJson(const TIdPreview &preview);
// The preview for people: the counts, each change as old -> new, each refusal with its line.
QString previewText(const TIdPreview &preview, const QString &fileName);

struct TIdImportResult
{
    DnlImportResult cloud;
    bool storeWritten = false; // the local store took them all
    QString storeError;
};

// Writes the added and changed visible IDs of the account creator: the cloud first; the local
// store only when the cloud took every one (else it stays as it was, and the import can be
// made again). progress(done, total) and cancel as storeDnlLookups.
TIdImportResult applyIdImport(const TIdPreview &preview, const QString &creator,
    const QString &dbFileName, const std::function<void(int, int)> &progress = {},
    const std::atomic<bool> *cancel = nullptr);
// The message that closes an import.
QString idImportResultText(const TIdImportResult &result, const QString &fileName);
