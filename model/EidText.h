#pragma once

// An EID as people, readers, scales and spreadsheets write it, read into the 15 digits of an
// ISO 11784 animal tag (a 3-digit country or maker code and a 12-digit national number).

#include <QString>
#include <QStringView>

struct EidReading
{
    bool ok = false;
    QString eid; // the 15 digits when ok
    QString problem; // why not, for people: names the text and what went wrong
    bool rounded = false; // a number a spreadsheet rounded (9.82E+14): its digits are lost
};

// Takes 982000161531687, 982 000161531687, 0982000161531687, 0982 000161531687,
// 00000 0 982 000196588496 (a reserved block, a flag digit, then the 15 digits), and the same
// as a spreadsheet keeps text (="982000161531687" or in double quotes). Refuses anything else,
// with a reason: a number in scientific notation whose digits are lost, a hexadecimal reading
// (the bit order differs from reader to reader, so it cannot be turned back with certainty),
// too few or too many digits.
EidReading readEid(QStringView text);

// The RFID as NAIT takes it and a spreadsheet keeps as text: "982 000161531687".
QString naitRfidText(const QString &eid);
