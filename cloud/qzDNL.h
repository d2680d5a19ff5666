#pragma once

#include "ScanRecords.h"

#include <QString>

#include <atomic>
#include <functional>

// Reads a DNL file into new lookups owned by Creator, one per valid EID, dated with the
// header's reference date. Never absent: a missing, empty, unreadable or Canadian file gives
// an empty list. Raises EConvertError for an impossible header date.
TVisIDLookupList VisIdsFromDNL(const QString &FileName, const QString &Creator);

// The lines of a DNL file's text: a byte-order mark selects UTF-8 or UTF-16, otherwise code
// page 1252; lines end at CR LF, LF or CR. Empty for an empty file.
QStringList dnlLines(const QByteArray &bytes);

struct DnlImportResult
{
    int stored = 0;
    int failed = 0; // refused by the service, or not sent once it stopped answering
    int cancelled = 0; // not sent because the user cancelled
    QString reason; // the first failure's reason
};

// How many lookups one write carries: the most one entity group transaction takes.
inline constexpr size_t kDnlBatchSize = 100;

// Writes the lookups to the cloud in batches of one creator's lookups, several batches at once.
// A refused write does not stop the others; once the service does not answer at all, the rest
// are not sent (each would wait through the same retries) and count as failed. Once *cancel is
// set, no further batch starts. progress(done, total) runs on the calling thread as batches
// finish.
DnlImportResult storeDnlLookups(const TVisIDLookupList &lookups,
    const std::function<void(int, int)> &progress = {}, const std::atomic<bool> *cancel = nullptr);
// How many batches are written at once (8 by default). For the benchmarks and tests.
void setDnlWriteConcurrency(int writers);

// The message that closes an import of FileName.
QString dnlImportSummary(const QString &FileName, const DnlImportResult &result);
// The message for a file that gave no lookups.
QString dnlNoEidsText(const QString &FileName);
// The message for a file whose header date is impossible (reason: the date error's text).
QString dnlBadDateText(const QString &FileName, const QString &reason);
// The message for an import without a stored account: the lookups would belong to nobody.
QString dnlNoAccountText();
