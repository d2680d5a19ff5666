/*
 * Reads an EID written by hand, by a reader, a scale or a spreadsheet into its 15 digits, or
 * refuses it with a sentence for the user. readEid first takes off one spreadsheet text wrapper,
 * then tries scientific notation through isScientific. Otherwise it collects digits, skips blanks
 * and sorts any other character as a hex letter or something else. Known longer forms are cut to
 * 15 digits. naitRfidText spaces a stored EID for NAIT.
 */
#include "EidText.h"

namespace {
bool isDigit(QChar c)
{
    // Only ASCII digits count; other Unicode digits fall to "other".
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isHexLetter(QChar c)
{
    // Upper-casing makes a to f count as well; letters past F are "other".
    const char16_t u = c.toUpper().unicode();
    return u >= 'A' && u <= 'F';
}

EidReading refused(QStringView text, const QString &why, bool rounded = false)
{
    EidReading r;
    // The problem quotes the text as given, before trimming or unwrapping.
    r.problem = QStringLiteral("\"%1\" is not an EID: %2").arg(text.toString(), why);
    r.rounded = rounded;
    return r;
}

// A number in scientific notation: digits, one decimal point, E, a sign and an exponent.
bool isScientific(QStringView s, QString &mantissaDigits, int &exponent, int &pointAt)
{
    const qsizetype e = s.indexOf(QLatin1Char('E'), 0, Qt::CaseInsensitive);
    // E may be upper or lower case but must have something on both sides: "E5" and "9E" are
    // refused.
    if (e <= 0 || e == s.size() - 1)
        return false;
    QStringView mantissa = s.left(e);
    QStringView power = s.mid(e + 1);
    pointAt = -1;
    mantissaDigits.clear();
    for (qsizetype i = 0; i < mantissa.size(); ++i) {
        const QChar c = mantissa[i];
        if (isDigit(c)) {
            mantissaDigits += c;
        } else if ((c == u'.' || c == u',') && pointAt < 0) {
            // A comma also works as the decimal point; a second point or comma refuses. For
            // "9.82000161531687", pointAt is 1.
            pointAt = int(mantissaDigits.size());
        } else {
            return false;
        }
    }
    if (mantissaDigits.isEmpty())
        return false;
    if (pointAt < 0)
        pointAt = int(mantissaDigits.size());
    if (power.startsWith(QLatin1Char('+')) || power.startsWith(QLatin1Char('-'))) {
        if (power.size() == 1)
            return false;
    }
    bool ok = false;
    exponent = power.toInt(&ok);
    return ok;
}
} // namespace

EidReading readEid(QStringView text)
{
    // Only one wrapper is taken off, in this order: ="...", then "...", then a leading apostrophe.
    QStringView s = text.trimmed();
    // ="982000161531687": how a CSV file keeps a number as text in a spreadsheet.
    if (s.startsWith(u"=\"") && s.endsWith(u'"') && s.size() >= 3)
        s = s.mid(2, s.size() - 3).trimmed();
    else if (s.size() >= 2 && s.startsWith(u'"') && s.endsWith(u'"'))
        s = s.mid(1, s.size() - 2).trimmed();
    else if (s.startsWith(u'\''))
        s = s.mid(1).trimmed(); // a spreadsheet's text mark
    if (s.isEmpty())
        return refused(text, QStringLiteral("it is empty"));

    QString mantissa;
    int exponent = 0;
    int pointAt = 0;
    // For "9.82000161531687E+14", the mantissa has 15 digits, pointAt is 1 and the exponent is 14,
    // so 1 + 14 = 15 and it is accepted. "9.82E+14" also sums to 15 but has only 3 digits, so it
    // is refused as rounded.
    if (isScientific(s, mantissa, exponent, pointAt)) {
        // Exact only when all 15 digits are written out: 9.82000161531687E+14.
        while (mantissa.size() > 1 && mantissa.startsWith(QLatin1Char('0'))) {
            mantissa.remove(0, 1);
            --pointAt;
        }
        if (pointAt + exponent == 15 && mantissa.size() == 15) {
            EidReading r;
            r.ok = true;
            r.eid = mantissa;
            return r;
        }
        return refused(text,
            QStringLiteral("a spreadsheet rounded it and its last digits are lost; keep the EID "
                           "column as text in the spreadsheet and save the file again"),
            true);
    }

    QString digits;
    bool hexLetters = false;
    bool other = false;
    // Spaces, tabs and no-break spaces are skipped, so "982 000161531687" gives 15 digits.
    for (QChar c : s) {
        if (isDigit(c))
            digits += c;
        else if (c == u' ' || c == u'\t' || c == QChar(0xA0))
            continue;
        else if (isHexLetter(c))
            hexLetters = true;
        else
            other = true;
    }
    if (hexLetters && !other)
        return refused(text,
            QStringLiteral("it looks like a hexadecimal reading, which Kestrun does not convert; "
                           "give the 15-digit number"));
    // For example, "982000161531687.0" has a point among other characters and gets the
    // spreadsheet-number reason.
    if (other || hexLetters) {
        if (s.contains(QLatin1Char('.')) || s.contains(QLatin1Char(',')))
            return refused(text,
                QStringLiteral("an EID is a whole number of 15 digits; a spreadsheet may have "
                               "turned it into a number"));
        return refused(text, QStringLiteral("an EID holds only digits"));
    }
    // For example, "00000 0 982 000196588496" collects 21 digits; the five zeros and the flag
    // digit go, leaving "982000196588496".
    if (digits.size() == 16 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1); // 0982000161531687
    else if (digits.size() == 21 && digits.startsWith(QLatin1String("00000"))
        && (digits[5] == u'0' || digits[5] == u'1'))
        digits.remove(0, 6); // 00000 0 982 000196588496
    if (digits.size() == 15) {
        EidReading r;
        r.ok = true;
        r.eid = digits;
        return r;
    }
    if (digits.size() == 14)
        return refused(text,
            QStringLiteral("it has 14 digits and an EID has 15; a spreadsheet may have dropped "
                           "its leading 0"));
    return refused(text, QStringLiteral("it has %1 digits and an EID has 15").arg(digits.size()));
}

QString naitRfidText(const QString &eid)
{
    // For example, "982000161531687" becomes "982 000161531687".
    return eid.left(3) + QLatin1Char(' ') + eid.mid(3);
}
