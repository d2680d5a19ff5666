/*
 * Writes either a NAIT movement upload or a plain EID list from stored scans. It first refuses
 * options meant for the other export types and, for nait, validates the sender, receiver and date.
 * It then gathers the scans of each given session (or all of them) and the lookups, and closes the
 * database. movementAnimals picks the distinct valid EIDs, and the chosen writer runs on them.
 */
#include "CliCommon.h"

#include "MovementFiles.h"
#include "qzSQL.h"

#include <QFile>
#include <QTemporaryDir>

// export --type nait|eids: the scans of the sessions given (or all), each animal once.
int movementExportCommand(const Call &c, bool nait)
{
    const QString type = nait ? QStringLiteral("nait") : QStringLiteral("eids");
    // Any csv-style option is a usage error here, named by its first name; for example, --fields
    // with eids gives "--fields is not for a eids file".
    for (const QCommandLineOption *o : {&c.opt.eid, &c.opt.fields, &c.opt.quoted, &c.opt.text,
             &c.opt.dateFormat, &c.opt.encoding, &c.opt.header})
        if (c.parser.isSet(*o))
            return usageError(
                QStringLiteral("--%1 is not for a %2 file").arg(o->names().first(), type));
    TNaitMovement movement;
    if (nait) {
        movement.sender = c.parser.value(c.opt.sender).trimmed();
        movement.receiver = c.parser.value(c.opt.receiver).trimmed();
        const QString date = c.parser.value(c.opt.date).trimmed();
        // All three are required together; the values read just above are used only after this
        // check passes.
        if (!c.parser.isSet(c.opt.sender) || !c.parser.isSet(c.opt.receiver)
            || !c.parser.isSet(c.opt.date))
            return usageError(QStringLiteral("a nait file needs --sender NAIT_NUMBER, --receiver "
                                             "NAIT_NUMBER and --date YYYY-MM-DD"));
        QString problem;
        if (!validNaitNumber(movement.sender, &problem)
            || !validNaitNumber(movement.receiver, &problem))
            return usageError(problem);
        movement.sent = QDate::fromString(date, Qt::ISODate);
        // The size check holds the text to exactly ten characters, the YYYY-MM-DD form, whatever
        // else the ISO parse would accept.
        if (!movement.sent.isValid() || date.size() != 10)
            return usageError(QStringLiteral("--date %1 is not a date (YYYY-MM-DD)").arg(date));
        if (!validNaitDateSent(movement.sent, QDate::currentDate(), &problem))
            return usageError(problem);
        // Unlike eids, a nait export cannot go to standard output.
        if (!c.parser.isSet(c.opt.out))
            return usageError(QStringLiteral("a nait file needs --out FILE"));
    } else if (c.parser.isSet(c.opt.sender) || c.parser.isSet(c.opt.receiver)
        || c.parser.isSet(c.opt.date)) {
        return usageError(QStringLiteral("--sender, --receiver and --date are for a nait file"));
    }
    const QString outName = c.parser.value(c.opt.out);

    if (!dbOpenScans(c.dbFileName))
        return cannotOpen(c.dbFileName);
    QString why;
    TScanList scans;
    QStringList sessions = c.parser.values(c.opt.session);
    // Dropping duplicates keeps a session given twice from being read twice. An empty list becomes
    // one empty Uid, the "all sessions" query.
    sessions.removeDuplicates();
    if (sessions.isEmpty())
        sessions << QString();
    for (const QString &uid : sessions) {
        TScanList some = QueryScans(uid, QString(), &why);
        if (!why.isEmpty())
            return cannotRead(c.dbFileName, why);
        // Only a named session with no scans is an error. With all sessions, an empty store falls
        // through to the "No animals" message below.
        if (some.empty() && !uid.isEmpty()) {
            dbClose();
            err() << "No stored scans in the session " << uid << ".\n";
            return 1;
        }
        for (auto &s : some)
            scans.push_back(std::move(s));
    }
    const TVisIDLookupList lookups = QueryLookups(&why);
    if (!why.isEmpty())
        return cannotRead(c.dbFileName, why);
    dbClose();

    // The refs are raw pointers into scans, which stays alive to the end of the function.
    TScanRefs refs;
    refs.reserve(scans.size());
    for (const auto &s : scans)
        refs.push_back(s.get());
    const TMovementAnimals animals = movementAnimals(refs, lookups);
    // Invalid EIDs are only counted and reported; the file is still written from the valid ones.
    if (animals.invalid > 0)
        err() << invalidEidsText(animals.invalid) << '\n';
    if (animals.animals.empty()) {
        err() << "No animals to write: no scan has a valid EID\n";
        return 1;
    }
    // For standard output the file is made whole first, so a failure prints nothing.
    QTemporaryDir scratch;
    // Without --out the writer targets eids.txt in a scratch directory that is removed when
    // scratch goes out of scope. Since nait requires --out, only eids takes this path.
    const QString target
        = outName.isEmpty() ? scratch.filePath(QStringLiteral("eids.txt")) : outName;
    const TMovementFileResult r = nait ? writeNaitFiles(target, movement, animals.animals)
                                       : writeEidList(target, animals.animals);
    if (!r.ok) {
        err() << r.error << '\n';
        return 1;
    }
    if (outName.isEmpty()) {
        QFile made(target);
        QFile stdOut;
        // If the scratch file cannot be reopened or stdout cannot be wrapped, nothing has been
        // printed yet.
        if (!made.open(QIODevice::ReadOnly) || !stdOut.open(stdout, QIODevice::WriteOnly)) {
            err() << "Cannot write to standard output. " << made.errorString() << '\n';
            return 1;
        }
        stdOut.write(made.readAll());
        return 0;
    }
    // More than one file means the writer split the animals; for example, 6,000 animals at 2,500
    // per file give 3 files.
    if (r.files.size() > 1)
        err() << r.written << " animals in " << r.files.size() << " files of at most "
              << kNaitAnimalsPerFile << ": " << r.files.join(QStringLiteral(", ")) << '\n';
    return 0;
}
