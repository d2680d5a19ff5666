/*
 * Turns scans into the distinct animals of a movement and writes them as NAIT upload files or as a
 * plain EID list. movementAnimals resolves each animal's visible ID from the lookups. The
 * validators and naitFileNames check the input and split a large movement across files.
 * writeNaitFiles and writeEidList describe the columns and rows and hand them to writeParts, which
 * fills every TTableFile before committing any.
 */
#include "MovementFiles.h"

#include "EidText.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <functional>
#include <memory>

#include <algorithm>

TMovementAnimals movementAnimals(const TScanRefs &scans, const TVisIDLookupList &lookups)
{
    // The key joins creator and EID, so a scan finds its own account's lookup first. QHash::insert
    // replaces an existing entry, so the last such lookup wins here, while anyAccount keeps the
    // first lookup of each EID.
    QHash<QString, const TVisIDLookup *> ofAccount; // creator + '\n' + EID
    QHash<QString, const TVisIDLookup *> anyAccount;
    for (const auto &l : lookups) {
        const EidReading r = readEid(l->Eid);
        // A lookup whose EID does not read is never matched.
        if (!r.ok)
            continue;
        ofAccount.insert(l->Creator + QLatin1Char('\n') + r.eid, l.get());
        if (!anyAccount.contains(r.eid))
            anyAccount.insert(r.eid, l.get());
    }
    TScanRefs ordered(scans.begin(), scans.end());
    // The stable sort on date, then sequence, keeps scans with equal keys in their given order, so
    // the first scan of an animal is well defined.
    std::stable_sort(ordered.begin(), ordered.end(), [](const TScan *a, const TScan *b) {
        return std::tie(a->Date, a->Sequence) < std::tie(b->Date, b->Sequence);
    });
    TMovementAnimals result;
    QSet<QString> seen;
    for (const TScan *s : ordered) {
        const EidReading r = readEid(s->Eid);
        if (!r.ok) {
            // Every unreadable scan counts, including repeats of the same bad text.
            ++result.invalid;
            continue;
        }
        // Only an EID's earliest scan makes a row; its later scans are skipped.
        if (seen.contains(r.eid))
            continue;
        seen.insert(r.eid);
        const TVisIDLookup *l = ofAccount.value(s->Creator + QLatin1Char('\n') + r.eid, nullptr);
        if (!l)
            l = anyAccount.value(r.eid, nullptr);
        // The visible ID is trimmed whichever source supplied it.
        result.animals.push_back({r.eid, (l ? l->VisibleID : s->VisibleID).trimmed()});
    }
    return result;
}

QStringList naitHeadings()
{
    return {QStringLiteral("Sending NAIT Number"), QStringLiteral("Receiving NAIT Number"),
        QStringLiteral("NAIT RFID"), QStringLiteral("NAIT Visual Tag Number"),
        QStringLiteral("External Record ID"), QStringLiteral("Date Sent"),
        QStringLiteral("Date Received")};
}

bool validNaitNumber(const QString &number, QString *problem)
{
    // Only ASCII digits count, and there must be 1 to 10 of them: "12345678901" fails on length
    // and "12 34" fails on the space.
    const bool digits = !number.isEmpty() && number.size() <= 10
        && std::all_of(number.cbegin(), number.cend(),
            [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; });
    // problem is written only on failure; a valid number leaves it untouched.
    if (!digits && problem)
        *problem = number.isEmpty()
            ? QStringLiteral("no NAIT number given")
            : QStringLiteral("%1 is not a NAIT number (up to 10 digits)").arg(number);
    return digits;
}

bool validNaitDateSent(const QDate &sent, const QDate &today, QString *problem)
{
    // This allows four days' grace from today: with today the 10th, the 14th passes and the 15th
    // fails.
    const bool ok = sent.isValid() && sent <= today.addDays(4);
    if (!ok && problem)
        *problem = QStringLiteral("%1 is more than four days ahead; NAIT takes a date sent at "
                                  "most four days ahead")
                       .arg(sent.toString(QStringLiteral("dd/MM/yyyy")));
    return ok;
}

QStringList naitFileNames(const QString &fileName, qsizetype count)
{
    // Up to 2,500 animals, none included, keep the given name unchanged.
    if (count <= kNaitAnimalsPerFile)
        return {fileName};
    QString stem = fileName;
    // A trailing .csv in any case is removed so that it is not doubled; a name without it keeps
    // its whole text as the stem.
    if (stem.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        stem.chop(4);
    QStringList names;
    // The count is rounded up: 2,501 animals make 2 files, 5,000 make 2 and 5,001 make 3, so
    // moves.csv becomes moves-1.csv and moves-2.csv.
    const qsizetype files = (count + kNaitAnimalsPerFile - 1) / kNaitAnimalsPerFile;
    for (qsizetype i = 1; i <= files; ++i)
        names << QStringLiteral("%1-%2.csv").arg(stem).arg(i);
    return names;
}

namespace {
// The files opened one by one, all committed once every row is written.
TMovementFileResult writeParts(const QStringList &names, const std::vector<TTableColumn> &columns,
    const TTableOptions &options, const std::vector<TMovementAnimal> &animals, qsizetype perFile,
    const std::function<TTableRow(const TMovementAnimal &, qsizetype row)> &rowOf)
{
    TMovementFileResult result;
    std::vector<std::unique_ptr<TTableFile>> files;
    for (qsizetype f = 0; f < names.size(); ++f) {
        auto file = std::make_unique<TTableFile>(options);
        if (!file->open(names[f], columns)) {
            result.error = file->error();
            return result; // the files made so far are removed unseen
        }
        // File f takes the slice from first up to last of animals; the final slice may be short.
        const qsizetype first = f * perFile;
        const qsizetype last = std::min<qsizetype>(qsizetype(animals.size()), first + perFile);
        for (qsizetype i = first; i < last; ++i) {
            // The row number passed restarts at 1 in every file.
            if (!file->add(rowOf(animals[size_t(i)], i - first + 1))) {
                result.error = file->error();
                return result;
            }
        }
        // Files are held uncommitted until every one is written, so a failure while writing
        // commits none of them.
        files.push_back(std::move(file));
    }
    for (auto &file : files) {
        if (!file->commit()) {
            result.error = file->error();
            return result;
        }
    }
    result.ok = true;
    result.files = names;
    result.written = qsizetype(animals.size());
    return result;
}
} // namespace

TMovementFileResult writeNaitFiles(const QString &fileName, const TNaitMovement &movement,
    const std::vector<TMovementAnimal> &animals)
{
    std::vector<TTableColumn> columns;
    for (const QString &h : naitHeadings())
        columns.push_back({h, TCellKind::Text, false, false});
    TTableOptions options;
    options.type = TTableType::Csv;
    options.csvByteOrderMark = false;
    // The date is formatted once, and every row carries the same date sent.
    const QString sent = movement.sent.toString(QStringLiteral("dd/MM/yyyy"));
    const QStringList names = naitFileNames(fileName, qsizetype(animals.size()));
    return writeParts(names, columns, options, animals, kNaitAnimalsPerFile,
        [&](const TMovementAnimal &a, qsizetype row) {
            TTableRow r;
            // Date Received is left empty; External Record ID is the row number within its file.
            r.cells = {{movement.sender}, {movement.receiver}, {naitRfidText(a.eid)}, {a.visibleId},
                {QString::number(row)}, {sent}, {QString()}};
            return r;
        });
}

TMovementFileResult writeEidList(
    const QString &fileName, const std::vector<TMovementAnimal> &animals)
{
    TTableOptions options;
    options.type = TTableType::Csv;
    options.csvHeader = false;
    options.csvByteOrderMark = false;
    return writeParts({fileName}, {{QStringLiteral("EID"), TCellKind::Text, false, false}}, options,
        animals, qsizetype(animals.size()) + 1, [](const TMovementAnimal &a, qsizetype) {
            TTableRow r;
            r.cells = {{a.eid}};
            return r;
        });
}

QString invalidEidsText(qint64 count)
{
    // Only a count of exactly one is singular; zero and every other count take the plural.
    return count == 1 ? QStringLiteral("1 scan has no valid EID and was left out")
                      : QStringLiteral("%1 scans have no valid EID and were left out").arg(count);
}
