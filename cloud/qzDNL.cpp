/*
 * Turns a DNL file into visible-ID lookups and writes them to the cloud table service, then words
 * the outcome for the user. dnlLines decodes the bytes and splits them into lines. VisIdsFromDNL
 * reads the header's dates and, from each later line, up to two EIDs at fixed columns and one
 * visible ID. storeDnlLookups merges repeated EIDs and cuts the lookups into per-creator batches.
 * Worker threads take batches from a mutex-guarded shared index and add their results to shared
 * counters, while the calling thread waits and reports progress. g_dnlWriters is read when storing
 * starts.
 */
#include "qzDNL.h"

#include "qzCloud.h"
#include "qzLog.h"
#include "qzUtils.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <tuple>

namespace {

// The most worker threads storeDnlLookups starts; setDnlWriteConcurrency keeps it at 1 or more.
int g_dnlWriters = 8;

// Columns count from 1 and a range includes both ends; a short line gives what it has.
QString columns(const QString &line, int from, int to)
{
    // For example, columns(line, 25, 25) is mid(24, 1), the 25th character; past the end, mid
    // gives a shorter or empty string.
    return line.mid(from - 1, to - from + 1);
}

// Unlike QString::trimmed, this drops every character at or below U+0020 from both ends, controls
// included; an all-blank string gives empty.
QString trimControl(const QString &s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 32)
        ++b;
    while (e > b && s.at(e - 1).unicode() <= 32)
        --e;
    return s.mid(b, e - b);
}

// Leading zeros go, so a zero-padded short number never passes the 15-digit check.
QString eidAt(const QString &line, int from)
{
    // Fifteen columns: from 15 covers columns 15 to 29, and from 303 covers 303 to 317.
    QString eid = trimControl(columns(line, from, from + 14));
    qsizetype zeros = 0;
    while (zeros < eid.size() && eid.at(zeros) == u'0')
        ++zeros;
    eid.remove(0, zeros);
    // An EID that fails ValidEID becomes empty, and VisIdsFromDNL makes no lookup for it.
    return ValidEID(eid) ? eid : QString();
}

TDateTime headerDate(const QString &header, int from)
{
    // Six columns read as MMDDYY: from 10 covers 10 to 15, and from 16 covers 16 to 21.
    return SqlDateToDate(MMDDYYToSQLDateStr(columns(header, from, from + 5), 0));
}

} // namespace

QStringList dnlLines(const QByteArray &bytes)
{
    QString text;
    // A UTF-8 mark is 3 bytes and a UTF-16 mark is 2; each is skipped so it does not start the
    // first line.
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        text = QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    } else if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        QStringDecoder d(
            bytes.startsWith("\xFF\xFE") ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
        text = d.decode(QByteArrayView(bytes).sliced(2));
    } else {
        QStringDecoder d("windows-1252");
        // A Qt build without a windows-1252 codec gives an invalid decoder, so Latin-1 is used
        // instead.
        text = d.isValid() ? d.decode(bytes) : QString::fromLatin1(bytes);
    }
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    // Each CR, LF or CR LF ends a line, so blank lines are kept: "a\r\nb\n\nc\n" gives "a", "b",
    // "", "c".
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        if (c != u'\r' && c != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (c == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // A final line break ends the last line; it does not start another.
    if (start < n)
        lines.append(text.mid(start));
    return lines;
}

TVisIDLookupList VisIdsFromDNL(const QString &FileName, const QString &Creator)
{
    TVisIDLookupList list;
    try {
        // A zero size, or an EInOutError from GetFileSize, gives the empty list before the file is
        // opened.
        if (GetFileSize(FileName) == 0)
            return list;
    } catch (const EInOutError &) {
        return list;
    }
    QFile f(FileName);
    if (!f.open(QIODevice::ReadOnly))
        return list;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return list;
    const QStringList lines = dnlLines(bytes);
    if (lines.isEmpty())
        return list;

    // The first line is the header; the lookups come from the lines after it.
    const QString &header = lines.first();
    // The single character at column 25 marks a Canadian file.
    const QString mark = columns(header, 25, 25);
    if (mark == u"K" || mark == u"P") {
        debugLog(QStringLiteral("Canadian DNL"));
        return list;
    }
    // An impossible date raises here, before anything is made.
    const TDateTime refDate = std::max(headerDate(header, 10), headerDate(header, 16));

    int e1 = 0, e2 = 0;
    qsizetype at = 1;
    try {
        for (; at < lines.size(); ++at) {
            const QString &line = lines.at(at);
            // The visible ID comes from StripInt at column 343. When that gives 0, it comes from
            // StripInt at column 1. It is stored as a plain number, so leading zeros are not kept.
            int vis = StripInt(line, 343, 10);
            if (vis == 0)
                vis = StripInt(line, 1, 5);
            const QString visibleId = QString::number(vis);
            // Each line can give two lookups, for the EIDs at columns 15 and 303. Both get the
            // same visible ID and date, the one at 15 is added first, and e1 and e2 count each
            // kind.
            const QString second = eidAt(line, 303);
            const QString first = eidAt(line, 15);
            for (const QString *eid : {&first, &second}) {
                if (eid->isEmpty())
                    continue;
                auto l = std::make_unique<TVisIDLookup>();
                l->Creator = Creator;
                l->Eid = *eid;
                l->VisibleID = visibleId;
                l->Date = refDate;
                list.push_back(std::move(l));
                ++(eid == &first ? e1 : e2);
            }
        }
    } catch (const std::exception &) {
        // at still names the failing line here. Lookups made before that line stay in the list and
        // are returned.
        debugLog(QStringLiteral("Exception : Line : ") + lines.at(at));
    }
    debugLog(QString::asprintf("E1 : %5d E2 %5d Lines %5d", e1, e2, int(lines.size())));
    return list;
}

DnlImportResult storeDnlLookups(const TVisIDLookupList &lookups,
    const std::function<void(int, int)> &progress, const std::atomic<bool> *cancel)
{
    DnlImportResult r;
    // An EID the file lists twice is one lookup: its last visible ID is the one written.
    std::vector<const TVisIDLookup *> distinct;
    QHash<QPair<QString, QString>, size_t> at;
    for (const auto &l : lookups) {
        const auto key = qMakePair(l->Creator, l->Eid);
        const auto found = at.constFind(key);
        if (found != at.cend()) {
            // The lookup keeps the place where its EID first appeared. For example, A(X), B(Y),
            // C(X) gives [C, B].
            distinct[*found] = l.get();
        } else {
            at.insert(key, distinct.size());
            distinct.push_back(l.get());
        }
    }
    // total counts distinct lookups, not the file's lines.
    const int total = int(distinct.size());
    // Batches of one creator's lookups in EID order, as many as one transaction takes.
    std::stable_sort(distinct.begin(), distinct.end(), [](const auto *a, const auto *b) {
        return std::tie(a->Creator, a->Eid) < std::tie(b->Creator, b->Eid);
    });
    std::vector<std::vector<const TVisIDLookup *>> batches;
    for (const TVisIDLookup *l : distinct) {
        // A new batch starts when the last one is full or the creator changes. For example, 250
        // lookups of one creator give 100, 100 and 50.
        if (batches.empty() || batches.back().size() == kDnlBatchSize
            || batches.back().front()->Creator != l->Creator)
            batches.emplace_back();
        batches.back().push_back(l);
    }

    // Several batches in flight, each worker on a connection of its own; this thread reports
    // progress as they finish.
    std::mutex mutex;
    // next, running, done and stop are shared by the workers and the reporting loop, and are read
    // and written only under mutex.
    std::condition_variable changed;
    size_t next = 0;
    int running = 0;
    int done = 0;
    bool stop = false;
    // The lock is released during AzureImportLookupBatch, so other workers can take batches while
    // this one waits on the network.
    const auto work = [&](TAzureTableService &service) {
        std::unique_lock lock(mutex);
        while (!stop && next < batches.size() && !(cancel && *cancel)) {
            const auto &batch = batches[next++];
            lock.unlock();
            const LookupBatchResult b = AzureImportLookupBatch(service, batch);
            lock.lock();
            r.stored += b.stored;
            if (b.firstFailure.kind == CloudErrorKind::Cancelled) {
                r.cancelled += b.failed; // cut short on its way: the service took none of it
            } else {
                r.failed += b.failed;
                if (r.reason.isEmpty() && !b.firstFailure.isEmpty())
                    r.reason = b.firstFailure.message;
            }
            // Once the service does not answer at all, the rest would wait through the same
            // retries: they are not sent.
            if (b.firstFailure.unreachable())
                stop = true;
            // done grows by the batch's size whatever its outcome, so progress reaches total even
            // when writes fail.
            done += int(batch.size());
            changed.notify_all();
        }
        // The reporting loop ends only when running falls to 0, so every worker lowers it and
        // wakes that loop as it exits.
        --running;
        changed.notify_all();
    };
    std::vector<std::thread> workers;
    // No batches means no threads at all.
    const int count = std::min<int>(g_dnlWriters, int(batches.size()));
    for (int i = 0; i < count; ++i) {
        auto service = AzureServiceSibling();
        // When no further connection can be made, fewer workers run; those already started finish
        // all the batches.
        if (!service)
            break;
        service->http().setCancelFlag(cancel);
        // running is raised before each thread starts, so the loop below cannot see 0 while a
        // worker is still coming.
        ++running;
        // Each thread owns its service. work is captured by reference and outlives the threads,
        // which are joined below.
        workers.emplace_back([&work, s = std::move(service)] { work(*s); });
    }
    {
        std::unique_lock lock(mutex);
        // reported starts at -1, so the first pass reports (0, total).
        int reported = -1;
        while (true) {
            if (done != reported && progress) {
                reported = done;
                const int d = done;
                // progress runs without the lock so a slow callback does not hold up the workers.
                // The continue then checks done again before waiting, so no change is missed.
                lock.unlock();
                progress(d, total);
                lock.lock();
                continue;
            }
            if (running == 0)
                break;
            changed.wait(lock);
        }
    }
    for (std::thread &t : workers)
        t.join();
    // Without any worker, every lookup is counted by unsent below.
    if (workers.empty() && total > 0)
        r.reason = QStringLiteral("No connection to the table service.");
    // Lookups that never reached a worker are counted here. For example, total 500 with stored 200
    // after a stop leaves 300, counted as failed unless cancel is set.
    const int unsent = total - r.stored - r.failed - r.cancelled;
    if (cancel && *cancel)
        r.cancelled += unsent;
    else
        r.failed += unsent;
    return r;
}

void setDnlWriteConcurrency(int writers)
{
    // For example, 0 or a negative count becomes 1.
    g_dnlWriters = std::max(1, writers);
}

QString dnlImportSummary(const QString &FileName, const DnlImportResult &result)
{
    QString text = QStringLiteral("Stored %1 visible IDs from %2 in the cloud.")
                       .arg(result.stored)
                       .arg(FileName);
    if (result.failed > 0) {
        QString reason = result.reason;
        // Trailing periods go, so "Timeout." does not end the sentence in "..".
        while (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        text += QStringLiteral(" %1 could not be stored: %2. Import the file again to retry.")
                    .arg(result.failed)
                    .arg(reason);
    }
    if (result.cancelled > 0)
        text += QStringLiteral(" Cancelled: %1 were not sent. Import the file again to store them.")
                    .arg(result.cancelled);
    if (result.stored > 0)
        text += QStringLiteral(" They reach this computer with the next Collect Scans.");
    return text;
}

QString dnlNoEidsText(const QString &FileName)
{
    return QStringLiteral("Did not find any EIDs in ") + FileName;
}

// The two-argument arg fills %1 and %2 in one pass, so a percent sign in the file name is not
// filled in again.
QString dnlBadDateText(const QString &FileName, const QString &reason)
{
    return QStringLiteral("The header of %1 holds an impossible date: %2. Nothing was stored.")
        .arg(FileName, reason);
}

QString dnlNoAccountText()
{
    return QStringLiteral("No account is stored; log in first.");
}
