/*
 * Checks readEid against a table of ways an EID can be written in a file, and checks naitRfidText
 * against the same parser. Each row of forms_data gives the raw text, the expected 15-digit EID
 * (or an empty one for a refusal), whether a spreadsheet is taken to have rounded the number, and
 * a piece of text that the refusal message must contain. forms reads one row and compares every
 * field of the returned EidReading.
 */
#include "EidText.h"

#include <QTest>

class TestEidText : public QObject
{
    Q_OBJECT

private slots:
    void forms_data();
    void forms();
    void naitRfid();
};

void TestEidText::forms_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("eid"); // empty: refused
    QTest::addColumn<bool>("rounded");
    // Checked only on refusals, so the rows that are accepted leave it empty.
    QTest::addColumn<QString>("reasonHolds");

    // clang-format off
    QTest::newRow("plain") << "982000161531687" << "982000161531687" << false << "";
    QTest::newRow("code, blank, number") << "982 000161531687" << "982000161531687" << false << "";
    // Sixteen characters with a leading 0: the 0 is dropped, which leaves the 15 digits.
    QTest::newRow("leading 0") << "0982000161531687" << "982000161531687" << false << "";
    QTest::newRow("leading 0, blank") << "0982 000161531687" << "982000161531687" << false << "";
    QTest::newRow("reserved block and flag") << "00000 0 982 000196588496" << "982000196588496" << false << "";
    QTest::newRow("reserved block, flag 1") << "00000 1 942 000002422333" << "942000002422333" << false << "";
    QTest::newRow("other maker code") << "942 000002422333" << "942000002422333" << false << "";
    // Both the 0 before the country code and the blank go, so 0554 000012345678 becomes
    // 554000012345678.
    QTest::newRow("country code New Zealand") << "0554 000012345678" << "554000012345678" << false << "";
    // Here the leading 0 belongs to the 15 digits and is kept.
    QTest::newRow("country code Australia") << "036000012345678" << "036000012345678" << false << "";
    QTest::newRow("blanks around") << "  982000161531687\t" << "982000161531687" << false << "";
    QTest::newRow("spreadsheet text formula") << "=\"982000161531687\"" << "982000161531687" << false << "";
    QTest::newRow("in double quotes") << "\"982 000161531687\"" << "982000161531687" << false << "";
    QTest::newRow("spreadsheet text mark") << "'982000161531687" << "982000161531687" << false << "";
    // The mantissa 9.82000161531687 times 10^14 still holds all 15 digits, so the text is accepted
    // and is not marked as rounded.
    QTest::newRow("every digit in scientific notation") << "9.82000161531687E+14" << "982000161531687" << false << "";
    // Only three significant digits are left, so the EID cannot be rebuilt; the text is refused
    // and marked as rounded.
    QTest::newRow("rounded by a spreadsheet") << "9.82E+14" << "" << true << "spreadsheet rounded";
    QTest::newRow("rounded, lower case") << "9.82e14" << "" << true << "spreadsheet rounded";
    QTest::newRow("rounded, 14 digits kept") << "9.8200016153169E+14" << "" << true << "spreadsheet rounded";
    QTest::newRow("rounded, decimal comma") << "9,82E+14" << "" << true << "spreadsheet rounded";
    // This row and the next both have 14 digits, but the expected reasons differ: here the message
    // names a lost leading 0, and in the next row it names the digit count.
    QTest::newRow("leading 0 dropped") << "36000012345678" << "" << false << "leading 0";
    QTest::newRow("too short") << "98200016153168" << "" << false << "14 digits";
    QTest::newRow("too long") << "9820001615316870" << "" << false << "16 digits";
    QTest::newRow("16 digits, flag other than 0") << "1982000161531687" << "" << false << "16 digits";
    QTest::newRow("hexadecimal") << "8000F9DEADBEEF01" << "" << false << "hexadecimal";
    QTest::newRow("letters") << "98200016153168X" << "" << false << "only digits";
    QTest::newRow("decimal number") << "982000161531687.5" << "" << false << "whole number";
    QTest::newRow("empty") << "" << "" << false << "empty";
    QTest::newRow("blanks only") << "   " << "" << false << "empty";
    QTest::newRow("empty text formula") << "=\"\"" << "" << false << "empty";
    // clang-format on
}

void TestEidText::forms()
{
    QFETCH(QString, text);
    QFETCH(QString, eid);
    QFETCH(bool, rounded);
    QFETCH(QString, reasonHolds);
    const EidReading r = readEid(text);
    // Every rounded row is also a refusal, because its expected EID is empty.
    QCOMPARE(r.ok, !eid.isEmpty());
    QCOMPARE(r.eid, eid);
    QCOMPARE(r.rounded, rounded);
    if (!r.ok) {
        QVERIFY2(r.problem.contains(reasonHolds), qPrintable(r.problem));
        // The message names what was read, so a user finds it in the file.
        QVERIFY2(r.problem.contains(text.trimmed()), qPrintable(r.problem));
    } else {
        // An accepted reading carries no problem text at all.
        QVERIFY(r.problem.isEmpty());
    }
}

void TestEidText::naitRfid()
{
    // The NAIT form puts a blank after the first three digits.
    QCOMPARE(naitRfidText(QStringLiteral("982000161531687")), QStringLiteral("982 000161531687"));
    // What NAIT takes is read back by the same parser.
    QCOMPARE(readEid(naitRfidText(QStringLiteral("036000012345678"))).eid,
        QStringLiteral("036000012345678"));
}

QTEST_GUILESS_MAIN(TestEidText)
#include "tst_eidtext.moc"
