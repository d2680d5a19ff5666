#pragma once

// The files that go with animals leaving the farm: the NAIT movement upload (New Zealand) and
// the plain EID list that NLIS uploads, sale yards and other farm programs take. Both are
// written through TTableFile: beside the target, renamed over it only when complete.

#include "ScanCsv.h"
#include "TableFile.h"

#include <QDate>
#include <QStringList>

#include <vector>

struct TMovementAnimal
{
    QString eid; // 15 digits
    QString visibleId; // the current visible ID where known, else empty
};

struct TMovementAnimals
{
    std::vector<TMovementAnimal> animals; // distinct EIDs, in the order they were scanned
    qint64 invalid = 0; // scans whose EID is no EID, left out
};

// The distinct EIDs of the scans (each read by readEid) in the order they were scanned (date,
// then sequence), each with its current visible ID: the lookup of the scan's account, else any
// lookup of that EID, else the visible ID the scan carries.
TMovementAnimals movementAnimals(const TScanRefs &scans, const TVisIDLookupList &lookups);

struct TNaitMovement
{
    QString sender; // the sending NAIT number
    QString receiver; // the receiving NAIT number
    QDate sent; // the date the animals leave
};

// NAIT takes at most this many animals in one file.
constexpr qsizetype kNaitAnimalsPerFile = 2500;

// The headings of a NAIT movement upload, all of them, in NAIT's order.
QStringList naitHeadings();
// Whether the text is a NAIT number (digits only, at most 10); problem says why not.
bool validNaitNumber(const QString &number, QString *problem = nullptr);
// NAIT takes a date sent at most four days ahead of today; problem says so.
bool validNaitDateSent(const QDate &sent, const QDate &today, QString *problem = nullptr);
// Where a movement of count animals goes: the file itself up to 2,500 animals, else
// NAME-1.csv, NAME-2.csv, ... beside it (NAME: the file name without its .csv).
QStringList naitFileNames(const QString &fileName, qsizetype count);

struct TMovementFileResult
{
    bool ok = false;
    QString error;
    QStringList files; // the files written, when ok
    qsizetype written = 0; // animals
};

// The NAIT movement file(s): every heading, one row per animal with the sender, the receiver,
// the RFID as "982 000161531687", the visible ID, the row number from 1 in each file and the
// date sent as dd/mm/yyyy. UTF-8 without a byte-order mark, CR LF. Every file is made whole
// before any is put in place; a failure leaves the targets as they were.
TMovementFileResult writeNaitFiles(const QString &fileName, const TNaitMovement &movement,
    const std::vector<TMovementAnimal> &animals);
// One 15-digit EID a line, no header.
TMovementFileResult writeEidList(
    const QString &fileName, const std::vector<TMovementAnimal> &animals);

// "2 scans have no valid EID and were left out" (one scan "has").
QString invalidEidsText(qint64 count);
