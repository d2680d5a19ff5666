// The animal views of ops/Animals: caption proposals, weight reading, gains across month,
// year and daylight-saving changes, and a comparison of two sessions known by hand.
#include "Animals.h"
#include "TestHome.h"
#include "dbWriters.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTest>

#include <cmath>

// Each test gets a fresh TestHome and a scans.db path inside it; tests that need data call
// writeFixture to open that store, and cleanup closes it before the home goes.
class TestAnimals : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void proposals_data();
    void proposals();
    void weights_data();
    void weights();
    void traitNames();
    void gainAcrossMonthAndYearEnds_data();
    void gainAcrossMonthAndYearEnds();
    void gainAcrossDaylightSaving();
    void sameDayHasNoDailyGain();
    void eidShape();
    void fixtureComparison();
    void fixtureAnimals();
    void fixtureWeightsOnePerDay();
    void traitChoiceChangesWhatIsWeight();
    void badComparisons();
    void captionsListed();
    void olderStoreGetsTraitTable();
    void comparisonFilesReadBack();
    void theAccountsLookupWins();

private:
    void writeFixture();
    std::unique_ptr<TestHome> m_home;
    QString m_db;
};

namespace {
// A calendar day plus a wall-clock time at one-minute resolution, noon by default: 09:05 adds
// 545/1440 of a day.
TDateTime at(int y, int m, int d, int hh = 12, int mm = 0)
{
    return encodeDate(y, m, d) + (hh * 60 + mm) / 1440.0;
}

// Five 15-digit EIDs, each of the shape isTagEid accepts.
const QString kA = QStringLiteral("982000000000001");
const QString kB = QStringLiteral("982000000000002");
const QString kC = QStringLiteral("982000000000003");
const QString kD = QStringLiteral("982000000000004");
const QString kE = QStringLiteral("982000000000005");

// Date and TimeStamp both take the given time; the value names are the session's column captions,
// and the third is empty unless given.
TScanSession session(const QString &uid, const QString &name, TDateTime date, const QString &v1,
    const QString &v2, const QString &v3 = {})
{
    TScanSession s;
    s.Uid = uid;
    s.Name = name;
    s.Date = date;
    s.TimeStamp = date;
    s.Value1Name = v1;
    s.Value2Name = v2;
    s.Value3Name = v3;
    return s;
}

TScan scan(const QString &sessionUid, const QString &eid, TDateTime date, const QString &v1,
    const QString &v2, const QString &visible = {})
{
    // The static counter gives each scan made during the run a distinct Uid, scan-1, scan-2 and so
    // on, across all tests.
    static int n = 0;
    TScan s;
    s.SessionUid = sessionUid;
    s.Uid = QStringLiteral("scan-%1").arg(++n);
    s.Eid = eid;
    s.Date = date;
    s.Value1 = v1;
    s.Value2 = v2;
    s.VisibleID = visible;
    return s;
}

// The first row with that EID, or nullptr when there is none.
const CompareRow *rowOf(const Comparison &c, const QString &eid)
{
    for (const CompareRow &r : c.rows)
        if (r.eid == eid)
            return &r;
    return nullptr;
}

const AnimalRow *animalOf(const AnimalList &l, const QString &eid)
{
    for (const AnimalRow &r : l.rows)
        if (r.eid == eid)
            return &r;
    return nullptr;
}

// A Python script's standard output, read as JSON, with the file as its argument.
QJsonValue python(const char *script, const QString &file)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // Waits up to 60 s; on a timeout or a non-zero exit it logs stderr and returns an undefined
    // value, so the caller's arrays come out empty and its size checks fail.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning() << p.readAllStandardError();
        return {};
    }
    // Wrapping the output in brackets lets any single JSON value parse as the first element of an
    // array.
    return QJsonDocument::fromJson("[" + p.readAllStandardOutput() + "]").array().at(0);
}

// The first column of the first row, or an empty string when the query fails or returns no row.
QString dbText(const QString &sql)
{
    TSQLQuery q;
    if (!DoQuery(q, sql) || q.eof())
        return {};
    return q.asString(0);
}
} // namespace

void TestAnimals::init()
{
    m_home = std::make_unique<TestHome>();
    m_db = m_home->file(QStringLiteral("scans.db"));
}

void TestAnimals::cleanup()
{
    // The store is closed before the home folder holding it is removed.
    dbClose();
    m_home.reset();
}

// November: weight in Value 1 ("Weight (kg)"), sex in Value 2. March: condition in Value 1, the
// weight in Value 2 ("LW kg"). By hand: A 197 -> 541 kg over 105 days, 344 kg, 3.276 kg/day;
// B unreadable in March; C only in November; D only in March; E weighed twice on the
// November day (the later, 210 kg, counts) and 310 kg in March: 100 kg, 0.952 kg/day.
void TestAnimals::writeFixture()
{
    // Opening creates the store at m_db; the sessions are dated at midnight, while each scan
    // carries its own time.
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(dbInsert(session(QStringLiteral("nov"), QStringLiteral("November muster"),
        at(2025, 11, 20, 0), QStringLiteral("Weight (kg)"), QStringLiteral("Sex"))));
    QVERIFY(dbInsert(session(QStringLiteral("mar"), QStringLiteral("March weigh"),
        at(2026, 3, 5, 0), QStringLiteral("Condition"), QStringLiteral("LW kg"))));
    // E's two November scans are at 08:00 and 15:00; B's March text is a word, and D's uses a
    // decimal comma.
    const TScan scans[] = {
        scan(QStringLiteral("nov"), kA, at(2025, 11, 20, 9), QStringLiteral("197"),
            QStringLiteral("F"), QStringLiteral("A1")),
        scan(QStringLiteral("nov"), kB, at(2025, 11, 20, 9, 5), QStringLiteral("300 kg"),
            QStringLiteral("M")),
        scan(QStringLiteral("nov"), kC, at(2025, 11, 20, 9, 10), QStringLiteral("250"),
            QStringLiteral("F")),
        scan(QStringLiteral("nov"), kE, at(2025, 11, 20, 8), QStringLiteral("200"),
            QStringLiteral("M")),
        scan(QStringLiteral("nov"), kE, at(2025, 11, 20, 15), QStringLiteral("210"),
            QStringLiteral("M")),
        scan(QStringLiteral("mar"), kA, at(2026, 3, 5, 10), QStringLiteral("3"),
            QStringLiteral("541"), QStringLiteral("A1-new")),
        scan(QStringLiteral("mar"), kB, at(2026, 3, 5, 10, 5), QStringLiteral("3"),
            QStringLiteral("heavy")),
        scan(QStringLiteral("mar"), kD, at(2026, 3, 5, 10, 10), QStringLiteral("2"),
            QStringLiteral("400,5")),
        scan(QStringLiteral("mar"), kE, at(2026, 3, 5, 10, 15), QStringLiteral("3"),
            QStringLiteral("310")),
    };
    for (const TScan &s : scans)
        QVERIFY(dbInsert(s));
    // Only D has a lookup, under the farmer's account, so D's visible ID comes from there while
    // A's comes from its scans.
    TVisIDLookup l;
    l.Creator = QStringLiteral("farmer@example.com");
    l.Eid = kD;
    l.VisibleID = QStringLiteral("Tag D");
    QVERIFY(dbInsert(l));
}

void TestAnimals::proposals_data()
{
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("trait");
    // The rows show that case, surrounding blanks and punctuation do not matter, while a word that
    // merely begins like a known one stays other.
    const char *const rows[][2] = {
        {"Weight (kg)", "weight-kg"},
        {"LW kg", "weight-kg"},
        {"weight", "weight-kg"},
        {"WEIGHT", "weight-kg"},
        {"  Wt  ", "weight-kg"},
        {"Wt.", "weight-kg"},
        {"wt(kg)", "weight-kg"},
        {"LWkg", "weight-kg"},
        {"Live weight", "weight-kg"},
        {"Liveweight", "weight-kg"},
        {"kg", "weight-kg"},
        {"Kgs", "weight-kg"},
        {"Weight lb", "weight-lb"},
        {"Weight (lbs)", "weight-lb"},
        {"LB", "weight-lb"},
        {"wt_lbs", "weight-lb"},
        {"Pounds", "weight-lb"},
        {"Condition", "condition"},
        {"CS", "condition"},
        {"c.s.", "condition"},
        {"L.W.", "weight-kg"},
        {"BCS", "condition"},
        {"Body condition score", "condition"},
        {"Sex", "sex"},
        {"SEX", "sex"},
        {"Gender", "sex"},
        {"Paddock", "other"},
        {"Notes", "other"},
        {"", "other"},
        {"Weighting", "other"}, // a word that only starts like one
        {"Kgbt", "other"},
    };
    for (const auto &r : rows)
        QTest::newRow(r[0]) << QString::fromUtf8(r[0]) << QString::fromUtf8(r[1]);
}

void TestAnimals::proposals()
{
    QFETCH(QString, caption);
    QFETCH(QString, trait);
    QCOMPARE(traitName(proposeTrait(caption)), trait);
}

void TestAnimals::weights_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption"); // weight-kg or weight-lb
    QTest::addColumn<double>("kg"); // -1: not a weight
    // The international pound in kilograms; pound rows expect the count times this.
    const double lb = 0.45359237;
    QTest::newRow("whole") << "412"
                           << "weight-kg" << 412.0;
    QTest::newRow("point") << "412.5"
                           << "weight-kg" << 412.5;
    QTest::newRow("comma") << "412,5"
                           << "weight-kg" << 412.5;
    QTest::newRow("unit") << "412 kg"
                          << "weight-kg" << 412.0;
    QTest::newRow("glued, spaced") << " 412kg "
                                   << "weight-kg" << 412.0;
    QTest::newRow("KG") << "412KG"
                        << "weight-kg" << 412.0;
    QTest::newRow("kgs") << "412 kgs"
                         << "weight-kg" << 412.0;
    QTest::newRow("lb unit") << "908 lb"
                             << "weight-kg" << 908 * lb;
    QTest::newRow("lbs unit") << "908lbs"
                              << "weight-kg" << 908 * lb;
    QTest::newRow("lb caption") << "908"
                                << "weight-lb" << 908 * lb;
    // A unit in the text wins over the caption, so "412 kg" under a pound caption stays 412 kg.
    QTest::newRow("kg unit, lb caption") << "412 kg"
                                         << "weight-lb" << 412.0;
    // 2000 kg is the upper bound and is included: 2000.5 fails, and 4410 lb is about 2000.34 kg,
    // so it fails too.
    QTest::newRow("2000 kg") << "2000"
                             << "weight-kg" << 2000.0;
    QTest::newRow("small") << "0.5"
                           << "weight-kg" << 0.5;
    QTest::newRow("empty") << ""
                           << "weight-kg" << -1.0;
    QTest::newRow("blank") << "   "
                           << "weight-kg" << -1.0;
    QTest::newRow("words") << "heavy"
                           << "weight-kg" << -1.0;
    // Zero and negatives are not weights, while anything above zero up to the bound is, even 0.5.
    QTest::newRow("zero") << "0"
                          << "weight-kg" << -1.0;
    QTest::newRow("zero kg") << "0 kg"
                             << "weight-kg" << -1.0;
    QTest::newRow("negative") << "-412"
                              << "weight-kg" << -1.0;
    QTest::newRow("above 2000") << "2000.5"
                                << "weight-kg" << -1.0;
    QTest::newRow("above 2000 in lb") << "4410 lb"
                                      << "weight-kg" << -1.0;
    QTest::newRow("other unit") << "412 st"
                                << "weight-kg" << -1.0;
    QTest::newRow("two numbers") << "412 413"
                                 << "weight-kg" << -1.0;
    // One decimal separator with digits on both sides; thousands grouping, a sign, an exponent or
    // a second number all make the text unreadable.
    QTest::newRow("two separators") << "1.412,5"
                                    << "weight-kg" << -1.0;
    QTest::newRow("trailing point") << "412."
                                    << "weight-kg" << -1.0;
    QTest::newRow("leading point") << ".5"
                                   << "weight-kg" << -1.0;
    QTest::newRow("unit only") << "kg"
                               << "weight-kg" << -1.0;
    QTest::newRow("plus") << "+412"
                          << "weight-kg" << -1.0;
    QTest::newRow("exponent") << "4e2"
                              << "weight-kg" << -1.0;
    QTest::newRow("huge") << "99999999999999999999"
                          << "weight-kg" << -1.0;
}

void TestAnimals::weights()
{
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(double, kg);
    Trait t;
    QVERIFY(traitFromName(caption, t));
    const std::optional<double> got = readWeightKg(text, t);
    if (kg < 0) {
        // When a weight is accepted that should not be, the message shows the value that was read.
        QVERIFY2(!got, qPrintable(QString::number(got.value_or(0))));
    } else {
        QVERIFY(got);
        QCOMPARE(*got, kg);
    }
}

void TestAnimals::traitNames()
{
    Trait t;
    // Names match regardless of case, a caption word such as "weight" is not a name, and there are
    // five names: weight-kg, weight-lb, condition, sex and other.
    QVERIFY(traitFromName(QStringLiteral("Weight-KG"), t));
    QCOMPARE(t, Trait::WeightKg);
    QVERIFY(!traitFromName(QStringLiteral("weight"), t));
    QVERIFY(!traitFromName(QString(), t));
    QCOMPARE(::traitNames().size(), 5);
}

void TestAnimals::gainAcrossMonthAndYearEnds_data()
{
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("to");
    QTest::addColumn<qint64>("days");
    QTest::newRow("the issue's example")
        << at(2025, 11, 20, 9) << at(2026, 3, 5, 10) << qint64(105);
    // Days count calendar days, not elapsed time: 20 minutes across midnight is one day.
    QTest::newRow("year end, minutes apart")
        << at(2025, 12, 31, 23, 50) << at(2026, 1, 1, 0, 10) << qint64(1);
    QTest::newRow("month end") << at(2026, 1, 31, 18) << at(2026, 2, 1, 6) << qint64(1);
    QTest::newRow("leap February") << at(2024, 2, 28) << at(2024, 3, 1) << qint64(2);
    QTest::newRow("plain February") << at(2025, 2, 28) << at(2025, 3, 1) << qint64(1);
    // From 23:00 to 01:00 a year later is 364 days and 2 hours elapsed, yet 365 calendar days.
    QTest::newRow("a year") << at(2025, 6, 1, 23) << at(2026, 6, 1, 1) << qint64(365);
    // A later from gives negative days.
    QTest::newRow("earlier") << at(2026, 3, 5) << at(2026, 3, 1) << qint64(-4);
}

void TestAnimals::gainAcrossMonthAndYearEnds()
{
    QFETCH(double, from);
    QFETCH(double, to);
    QFETCH(qint64, days);
    // Weights of 197 and 541 give a gain of 344 in every row, so only the divisor changes.
    const GainResult g = gainBetween({from, {}, {}, 197}, {to, {}, {}, 541});
    QCOMPARE(g.days, days);
    QCOMPARE(*g.gain, 344.0);
    QVERIFY(g.dailyGain);
    QCOMPARE(*g.dailyGain, 344.0 / double(days));
}

// Stored dates are wall-clock local times: the calendar day of a scan is the day its clock
// showed, whatever the offset did in between.
void TestAnimals::gainAcrossDaylightSaving()
{
    for (const char *tz : {"Pacific/Auckland", "Europe/Berlin", "America/New_York"}) {
        setTimeZone(tz);
        // Auckland: DST ends 2026-04-05 03:00 and starts 2025-09-28 02:00; Berlin: ends
        // 2025-10-26, starts 2026-03-29; New York: starts 2026-03-08, ends 2025-11-02.
        const struct
        {
            QDate from, to;
            QTime fromTime, toTime;
            qint64 days;
        } cases[] = {
            {{2026, 4, 4}, {2026, 4, 5}, {23, 30}, {0, 30}, 1},
            {{2026, 4, 4}, {2026, 4, 6}, {12, 0}, {12, 0}, 2},
            {{2025, 9, 27}, {2025, 9, 28}, {23, 30}, {3, 30}, 1},
            {{2025, 10, 25}, {2025, 10, 26}, {23, 59}, {0, 1}, 1},
            {{2026, 3, 28}, {2026, 3, 30}, {1, 0}, {23, 0}, 2},
            {{2026, 3, 7}, {2026, 3, 9}, {0, 0}, {0, 0}, 2},
            {{2025, 11, 1}, {2025, 11, 2}, {23, 0}, {1, 30}, 1},
        };
        for (const auto &c : cases) {
            // Every case runs in all three zones, and the days are counted from the clock's
            // calendar day: 23:30 to 00:30 over the night Auckland's clocks go back still counts
            // one.
            const TDateTime f = fromQDateTime(QDateTime(c.from, c.fromTime));
            const TDateTime t = fromQDateTime(QDateTime(c.to, c.toTime));
            const GainResult g = gainBetween({f, {}, {}, 400}, {t, {}, {}, 402});
            QCOMPARE(g.days, c.days);
            // A 2 kg gain spread over the days: 2.0 for one day, 1.0 for two.
            QCOMPARE(*g.dailyGain, 2.0 / double(c.days));
        }
    }
    setTimeZone("UTC");
}

void TestAnimals::sameDayHasNoDailyGain()
{
    const GainResult g
        = gainBetween({at(2026, 3, 5, 6), {}, {}, 400}, {at(2026, 3, 5, 18), {}, {}, 410});
    QCOMPARE(g.days, qint64(0));
    QCOMPARE(*g.gain, 10.0);
    // Days 0 gives a gain but no daily gain instead of dividing by zero; summarize likewise leaves
    // such a row out of withGain and the mean.
    QVERIFY(!g.dailyGain);
    std::vector<CompareRow> rows(1);
    rows[0].gain = 10;
    rows[0].days = 0;
    const CompareSummary s = summarize(rows);
    QCOMPARE(s.withGain, 0);
    QVERIFY(!s.meanDailyGain);
}

void TestAnimals::eidShape()
{
    QVERIFY(isTagEid(kA));
    QVERIFY(!isTagEid(QStringLiteral("98200000000000")));
    QVERIFY(!isTagEid(QStringLiteral("9820000000000012")));
    QVERIFY(!isTagEid(QStringLiteral("98200000000000x")));
    QVERIFY(!isTagEid(QString()));
}

void TestAnimals::fixtureComparison()
{
    writeFixture();
    Comparison c;
    QString why;
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("mar"),
                 QStringLiteral("farmer@example.com"), &why),
        CompareStatus::Done);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    // One row per EID seen in either session: A, B and E in both, C only in the first, D only in
    // the second.
    QCOMPARE(int(c.rows.size()), 5);
    // missing first, then both, then new
    QCOMPARE(c.rows.front().eid, kC);
    QCOMPARE(c.rows.back().eid, kD);

    const CompareRow *a = rowOf(c, kA);
    QVERIFY(a);
    QCOMPARE(a->status, CompareRow::Status::Both);
    // The visible ID is the later scan's A1-new, not November's A1.
    QCOMPARE(a->visibleId, QStringLiteral("A1-new"));
    QCOMPARE(*a->fromWeight, 197.0);
    QCOMPARE(*a->toWeight, 541.0);
    QCOMPARE(*a->days, qint64(105));
    QCOMPARE(*a->gain, 344.0);
    // 344 / 105 = 3.27619..., shown here to three places.
    QCOMPARE(QString::number(*a->dailyGain, 'f', 3), QStringLiteral("3.276"));

    const CompareRow *b = rowOf(c, kB);
    QCOMPARE(b->status, CompareRow::Status::Both);
    QCOMPARE(*b->fromWeight, 300.0);
    // B's "heavy" cannot be read: the days come from the sessions, but there is no gain.
    QVERIFY(!b->toWeight);
    QCOMPARE(*b->days, qint64(105));
    QVERIFY(!b->gain);
    QVERIFY(!b->dailyGain);

    const CompareRow *cc = rowOf(c, kC);
    QCOMPARE(cc->status, CompareRow::Status::Missing);
    QCOMPARE(*cc->fromWeight, 250.0);
    QVERIFY(!cc->toWeight);
    QVERIFY(!cc->days);

    const CompareRow *d = rowOf(c, kD);
    QCOMPARE(d->status, CompareRow::Status::New);
    QCOMPARE(d->visibleId, QStringLiteral("Tag D")); // the lookup's
    QCOMPARE(*d->toWeight, 400.5);
    QVERIFY(!d->gain);

    const CompareRow *e = rowOf(c, kE);
    QCOMPARE(*e->fromWeight, 210.0); // the day's last
    QCOMPARE(*e->gain, 100.0);

    const CompareSummary &s = c.summary;
    QCOMPARE(s.both, 3);
    QCOMPARE(s.missing, 1);
    QCOMPARE(s.added, 1);
    QCOMPARE(s.withGain, 2);
    // Only A and E have daily gains: (3.276 + 0.952) / 2 is about 2.114, and with two values the
    // median equals the mean.
    QCOMPARE(*s.meanDailyGain, (344.0 / 105 + 100.0 / 105) / 2);
    QCOMPARE(*s.medianDailyGain, *s.meanDailyGain);
    QCOMPARE(*s.lowestDailyGain, 100.0 / 105);
    QCOMPARE(*s.highestDailyGain, 344.0 / 105);
    // 344 + 100 = 444 in total; B's unreadable March weight is counted once in toUnreadable.
    QCOMPARE(s.totalGain, 444.0);
    QCOMPARE(s.fromUnreadable, 0);
    QCOMPARE(s.toUnreadable, 1);
    QVERIFY(s.fromHasWeightCaption);
    QVERIFY(s.toHasWeightCaption);
    const QString text = summaryText(c);
    QVERIFY2(text.contains(QStringLiteral("3 in both, 1 missing")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("total gain 444.0 kg")), qPrintable(text));

    // The other way round: gains are losses, missing and new swap.
    Comparison back;
    QCOMPARE(compareSessions(back, QStringLiteral("mar"), QStringLiteral("nov"), {}, &why),
        CompareStatus::Done);
    QCOMPARE(rowOf(back, kC)->status, CompareRow::Status::New);
    // Swapping from and to negates both the days and the gain.
    QCOMPARE(*rowOf(back, kA)->days, qint64(-105));
    QCOMPARE(*rowOf(back, kA)->gain, -344.0);
}

void TestAnimals::fixtureAnimals()
{
    writeFixture();
    AnimalList l;
    QString why;
    QVERIFY2(queryAnimals(l, {}, &why), qPrintable(why));
    QCOMPARE(int(l.rows.size()), 5);
    QCOMPARE(l.rows.front().eid, kA); // by EID
    const AnimalRow *a = animalOf(l, kA);
    QCOMPARE(a->visibleId, QStringLiteral("A1-new")); // the latest scan's
    // A has two scans in two sessions, and its gain runs from its first readable weight to its
    // last.
    QCOMPARE(a->sessions, 2);
    QCOMPARE(a->scans, 2);
    QCOMPARE(a->firstSeen, at(2025, 11, 20, 9));
    QCOMPARE(a->lastSeen, at(2026, 3, 5, 10));
    QCOMPARE(*a->lastWeight, 541.0);
    QCOMPARE(a->lastWeighed, at(2026, 3, 5, 10));
    QCOMPARE(*a->gain, 344.0);
    QCOMPARE(*a->dailyGain, 344.0 / 105);
    const AnimalRow *b = animalOf(l, kB);
    QCOMPARE(*b->lastWeight, 300.0); // March's is unreadable
    QVERIFY(!b->gain);
    // The unreadable March scan is counted rather than used, both for B and in the list's total.
    QCOMPARE(b->unreadable, 1);
    const AnimalRow *d = animalOf(l, kD);
    QCOMPARE(d->visibleId, QStringLiteral("Tag D"));
    QVERIFY(!d->gain);
    QVERIFY(!d->dailyGain);
    const AnimalRow *e = animalOf(l, kE);
    QCOMPARE(e->scans, 3);
    QCOMPARE(e->sessions, 2);
    QCOMPARE(*e->gain, 100.0);
    QCOMPARE(l.unreadable, qint64(1));
}

void TestAnimals::fixtureWeightsOnePerDay()
{
    writeFixture();
    std::vector<Weighing> w;
    QString why;
    int unreadable = -1, scans = -1;
    // One weighing per day, the day's last: E's 200 kg at 08:00 gives way to 210 kg at 15:00,
    // while scans still counts all three.
    QVERIFY(queryWeights(w, kE, &why, &unreadable, &scans));
    QCOMPARE(scans, 3);
    QCOMPARE(unreadable, 0);
    QCOMPARE(int(w.size()), 2);
    QCOMPARE(w[0].kg, 210.0);
    QCOMPARE(w[0].sessionName, QStringLiteral("November muster"));
    QCOMPARE(w[1].kg, 310.0);
    // An unknown EID is not an error: the call succeeds with no weighings and zero scans.
    QVERIFY(queryWeights(w, QStringLiteral("123"), &why, &unreadable, &scans));
    QCOMPARE(scans, 0);
    QVERIFY(w.empty());
}

void TestAnimals::traitChoiceChangesWhatIsWeight()
{
    writeFixture();
    // Stored with extra blanks, the choice still applies to "LW kg"; marking it Other leaves the
    // March session with no weight caption.
    QVERIFY(storeTrait(QStringLiteral("  LW   kg "), Trait::Other));
    Comparison c;
    QString why;
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("mar"), {}, &why),
        CompareStatus::Done);
    QVERIFY(!rowOf(c, kA)->toWeight);
    QVERIFY(!c.summary.toHasWeightCaption);
    QVERIFY(summaryText(c).contains(QStringLiteral("no weight caption")));
    QCOMPARE(c.summary.withGain, 0);
    // And back, and once more: one row per caption.
    QVERIFY(storeTrait(QStringLiteral("LW kg"), Trait::WeightLb));
    QVERIFY(storeTrait(QStringLiteral("LW kg"), Trait::WeightKg));
    QCOMPARE(dbText(QStringLiteral("SELECT count(*) FROM Trait")), QStringLiteral("1"));
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("mar"), {}, &why),
        CompareStatus::Done);
    QCOMPARE(*rowOf(c, kA)->toWeight, 541.0);
}

void TestAnimals::badComparisons()
{
    writeFixture();
    // The Scan count before the two scans added below, which the last check subtracts.
    const QString before = dbText(QStringLiteral("SELECT count(*) FROM Scan"));
    Comparison c;
    QString why;
    // Same session, an unknown from and an unknown to each get their own status.
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("nov"), {}, &why),
        CompareStatus::SameSession);
    QCOMPARE(compareSessions(c, QStringLiteral("nope"), QStringLiteral("nov"), {}, &why),
        CompareStatus::UnknownFrom);
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("nope"), {}, &why),
        CompareStatus::UnknownTo);
    // A session without a weight caption: rows, no weights, no gains, no division.
    QVERIFY(dbInsert(session(QStringLiteral("draft"), QStringLiteral("Drafting"), at(2026, 3, 6),
        QStringLiteral("Paddock"), QString())));
    QVERIFY(dbInsert(scan(QStringLiteral("draft"), kA, at(2026, 3, 6), QStringLiteral("P1"), {})));
    QCOMPARE(compareSessions(c, QStringLiteral("mar"), QStringLiteral("draft"), {}, &why),
        CompareStatus::Done);
    // The draft session's only caption is Paddock, so A has days but no gain, and no mean is
    // derived.
    QCOMPARE(*rowOf(c, kA)->days, qint64(1));
    QVERIFY(!rowOf(c, kA)->gain);
    QVERIFY(!c.summary.toHasWeightCaption);
    QVERIFY(!c.summary.meanDailyGain);
    // Two sessions on one day: Days 0, a gain but no daily gain.
    QVERIFY(dbInsert(session(QStringLiteral("mar2"), QStringLiteral("March again"), at(2026, 3, 5),
        QStringLiteral("Weight"), QString())));
    // mar2 falls on the same day as mar, so days are 0 and the gain is 545 - 541 = 4 kg.
    QVERIFY(
        dbInsert(scan(QStringLiteral("mar2"), kA, at(2026, 3, 5, 16), QStringLiteral("545"), {})));
    QCOMPARE(compareSessions(c, QStringLiteral("mar"), QStringLiteral("mar2"), {}, &why),
        CompareStatus::Done);
    QCOMPARE(*rowOf(c, kA)->days, qint64(0));
    QCOMPARE(*rowOf(c, kA)->gain, 4.0);
    QVERIFY(!rowOf(c, kA)->dailyGain);
    QVERIFY(!std::isnan(c.summary.totalGain));
    // Nothing was written by the comparisons.
    QCOMPARE(dbText(QStringLiteral("SELECT count(*) - 2 FROM Scan")), before);
    // No Trait rows: comparing only proposes traits and never stores them.
    QCOMPARE(dbText(QStringLiteral("SELECT count(*) FROM Trait")), QStringLiteral("0"));
}

void TestAnimals::captionsListed()
{
    writeFixture();
    QString why;
    std::vector<CaptionTrait> rows = queryCaptionTraits(&why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    QStringList seen;
    for (const CaptionTrait &r : rows)
        seen << QStringLiteral("%1=%2:%3").arg(r.caption).arg(r.scans).arg(traitName(r.trait));
    // Each caption with its scan count and trait, in caption order: Sex and Weight (kg) label all
    // five November scans, and the March captions four.
    QCOMPARE(seen.join(QLatin1Char(' ')),
        QStringLiteral(
            "Condition=4:condition LW kg=4:weight-kg Sex=5:sex Weight (kg)=5:weight-kg"));
    QVERIFY(storeTrait(QStringLiteral("Sex"), Trait::Other));
    rows = queryCaptionTraits(&why);
    // A stored choice overrides the proposal and is flagged chosen; Sex is third in caption order.
    QCOMPARE(traitName(rows[2].trait), QStringLiteral("other"));
    QVERIFY(rows[2].chosen);
    QVERIFY(!rows[0].chosen);
}

// A store of the release before: no Trait table. Opening it adds the table and the EID
// indexes, after a copy beside it.
void TestAnimals::olderStoreGetsTraitTable()
{
    writeFixture();
    // Dropping the Trait table and both EID indexes, then reopening, gives a store without them.
    QVERIFY(DoSQL(QStringLiteral("DROP TABLE Trait")));
    QVERIFY(DoSQL(QStringLiteral("DROP INDEX Scan_Eid_Date")));
    QVERIFY(DoSQL(QStringLiteral("DROP INDEX Lookup_Eid")));
    dbClose();
    QVERIFY(dbOpenScans(m_db));
    QVERIFY(TableExists(QStringLiteral("Trait")));
    // The store as it was, kept beside it.
    const QStringList copies
        = QDir(m_home->path())
              .entryList({QStringLiteral("scans.db.before-upgrade-*")}, QDir::Files);
    // Exactly one copy, named with the before-upgrade suffix, is made before the layout changes.
    QCOMPARE(copies.size(), 1);
    QCOMPARE(dbText(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                                   "name IN ('Scan_Eid_Date', 'Lookup_Eid')")),
        QStringLiteral("2"));
    // All nine fixture scans survive the upgrade.
    QCOMPARE(dbText(QStringLiteral("SELECT count(*) FROM Scan")), QStringLiteral("9"));
}

void TestAnimals::comparisonFilesReadBack()
{
    writeFixture();
    Comparison c;
    QString why;
    QCOMPARE(compareSessions(c, QStringLiteral("nov"), QStringLiteral("mar"), {}, &why),
        CompareStatus::Done);
    const QString csv = m_home->file(QStringLiteral("compare.csv"));
    QVERIFY2(writeComparison(c, csv, TTableType::Csv, &why), qPrintable(why));
    // The CSV is read with Python's csv module as cp1252, so the file must decode in that code
    // page and split into the expected cells.
    const QJsonValue rows = python(R"(
import sys, csv, json
with open(sys.argv[1], newline="", encoding="cp1252") as f:
    print(json.dumps(list(csv.reader(f))))
)",
        csv);
    const QJsonArray a = rows.toArray();
    // A header plus five rows, with DailyGain as column 7.
    QCOMPARE(a.size(), 6);
    QCOMPARE(a[0].toArray().at(7).toString(), QStringLiteral("DailyGain"));
    // EIDs as ="..." so a spreadsheet keeps every digit.
    bool found = false;
    for (const QJsonValue &r : a) {
        const QJsonArray row = r.toArray();
        if (row.at(1).toString() != QStringLiteral("=\"%1\"").arg(kA))
            continue;
        found = true;
        QCOMPARE(row.at(0).toString(), QStringLiteral("both"));
        QCOMPARE(row.at(3).toString(), QStringLiteral("197"));
        // Whole numbers are written without decimals: 105 days, 344 kg.
        QCOMPARE(row.at(5).toString(), QStringLiteral("105"));
        QCOMPARE(row.at(6).toString(), QStringLiteral("344"));
        QCOMPARE(row.at(7).toString().left(5), QStringLiteral("3.276"));
    }
    QVERIFY(found);

    const QString xlsx = m_home->file(QStringLiteral("compare.xlsx"));
    QVERIFY2(writeComparison(c, xlsx, TTableType::Xlsx, &why), qPrintable(why));
    // openpyxl reads the cell values of the active sheet; D has no from weight, so that cell is
    // null or empty.
    const QJsonArray sheet = python(R"(
import sys, json, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
print(json.dumps([[c.value for c in row] for row in ws.iter_rows()]))
)",
        xlsx)
                                 .toArray();
    QCOMPARE(sheet.size(), 6);
    for (const QJsonValue &r : sheet) {
        const QJsonArray row = r.toArray();
        // In the sheet the EID is plain text, unlike the CSV's quoted-formula form.
        if (row.at(1).toString() == kD) {
            QCOMPARE(row.at(0).toString(), QStringLiteral("new"));
            QVERIFY(row.at(3).isNull() || row.at(3).toString().isEmpty());
            QCOMPARE(row.at(4).toDouble(), 400.5);
        }
    }
    // A folder that is not there: the reason, and no file.
    QVERIFY(!writeComparison(
        c, m_home->file(QStringLiteral("none/compare.csv")), TTableType::Csv, &why));
    QVERIFY(!why.isEmpty());
}

// Lookups of two accounts for one EID: the logged-in account's visible ID is shown.
void TestAnimals::theAccountsLookupWins()
{
    writeFixture();
    TVisIDLookup other;
    other.Creator = QStringLiteral("neighbour@example.com");
    other.Eid = kD;
    other.VisibleID = QStringLiteral("Blue 12");
    QVERIFY(dbInsert(other));
    // In turn, each account must see its own lookup's visible ID for D, both in the comparison and
    // in the animal list.
    for (const char *account : {"neighbour@example.com", "farmer@example.com"}) {
        const QString expected = QLatin1String(account).startsWith(QLatin1String("neighbour"))
            ? QStringLiteral("Blue 12")
            : QStringLiteral("Tag D");
        Comparison c;
        QString why;
        QCOMPARE(compareSessions(
                     c, QStringLiteral("nov"), QStringLiteral("mar"), QLatin1String(account), &why),
            CompareStatus::Done);
        QCOMPARE(rowOf(c, kD)->visibleId, expected);
        AnimalList l;
        QVERIFY(queryAnimals(l, QLatin1String(account), &why));
        QCOMPARE(animalOf(l, kD)->visibleId, expected);
    }
}

QTEST_GUILESS_MAIN(TestAnimals)
#include "tst_animals.moc"
