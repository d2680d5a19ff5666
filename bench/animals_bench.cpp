// The Animals list and a comparison of two sessions against a bare SQL query that gives the same
// rows (one per EID), in the same run on the same encrypted store: figures, not pass or fail.
//   animals_bench [--scans N] [--animals N] [--sessions N] [--compared N] [--rounds N]
#include "Animals.h"
#include "AnimalsStore.h"
#include "dbWriters.h"
#include "qzSQL.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

namespace {
// The bare query: every row stepped through and each column read.
qint64 bareRows(const char *sql, const std::vector<QString> &params)
{
    // Uses the connection that dbOpenScans opened, so the bare query reads the same store file as
    // queryAnimals and compareSessions.
    sqlite3 *db = dbConnection()->handle();
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
        return -1;
    // Parameter i binds to ?(i+1) as UTF-16 text, with its length in bytes (two per character).
    // SQLITE_STATIC means SQLite keeps pointers into the caller's strings, which stay alive until
    // the statement is finalized.
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text16(
            st, int(i + 1), params[i].utf16(), int(params[i].size() * 2), SQLITE_STATIC);
    qint64 rows = 0;
    // Each column's byte length and numeric value go into sink so every column is really read; the
    // sink < 0 test at the return gives the sum a use.
    double sink = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        for (int c = 0; c < sqlite3_column_count(st); ++c)
            sink += sqlite3_column_bytes16(st, c) + sqlite3_column_double(st, c);
    }
    sqlite3_finalize(st);
    // A failed prepare returns -1. A step error ends the loop and returns the rows counted up to
    // that point.
    return sink < 0 ? -1 : rows;
}

// Runs `run` once per round and returns the fastest time in milliseconds. For example, rounds of
// 12.3, 10.1 and 11.0 ms return 10.1. *rows holds only the last round's count.
double bestMs(int rounds, const std::function<qint64()> &run, qint64 *rows)
{
    double best = 1e18;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        *rows = run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int scans = 200000, animals = 20000, sessions = 100, compared = 5000, rounds = 5;
    // Options come in name-value pairs, so a trailing name with no value is ignored. atoi turns a
    // non-number into 0, which every size check below rejects.
    for (int i = 1; i + 1 < argc; i += 2) {
        int *target = std::strcmp(argv[i], "--scans") == 0 ? &scans
            : std::strcmp(argv[i], "--animals") == 0       ? &animals
            : std::strcmp(argv[i], "--sessions") == 0      ? &sessions
            : std::strcmp(argv[i], "--compared") == 0      ? &compared
            : std::strcmp(argv[i], "--rounds") == 0        ? &rounds
                                                           : nullptr;
        if (!target) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
        *target = std::atoi(argv[i + 1]);
    }
    // The comparison needs session-0 and session-1, so there must be at least two sessions. Each
    // session's animals wrap modulo `animals`, so `compared` above `animals` would repeat an EID
    // within one session.
    if (scans < 1 || animals < 1 || sessions < 2 || compared < 1 || rounds < 1
        || compared > animals) {
        std::fprintf(stderr, "bad sizes\n");
        return 2;
    }
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("scans.db"));
    if (!dbOpenScans(db)) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(db));
        return 1;
    }
    QElapsedTimer t;
    t.start();
    if (!animals_bench::writeStore(scans, animals, sessions, compared)) {
        std::fprintf(stderr, "cannot write the store: %s\n", qPrintable(dbLastError()));
        return 1;
    }
    std::printf("store: %d scans of %d animals in %d sessions (two of %d scans), written in "
                "%.1f s\n",
        scans, animals, sessions, compared, t.elapsed() / 1000.0);

    // Both benches reuse these counts. A mismatch with the bare query exits with 1 before any
    // timing is reported.
    qint64 oursRows = 0, bareCount = 0;
    const double animalsMs = bestMs(
        rounds,
        [] {
            AnimalList list;
            QString why;
            // A failure returns -1 as the count, which cannot match the bare count, so the run
            // stops.
            if (!queryAnimals(list, QStringLiteral("farmer@example.com"), &why))
                return qint64(-1);
            return qint64(list.rows.size());
        },
        &oursRows);
    const double animalsBareMs = bestMs(
        rounds,
        [] {
            // Gives one row per EID. The subquery takes at most one visible ID and gives NULL for
            // the animals writeStore leaves without a lookup (every tenth).
            return bareRows("SELECT s.Eid, min(s.Date), max(s.Date), count(DISTINCT "
                            "s.SessionUid), count(*), (SELECT l.VisibleID FROM Lookup l WHERE "
                            "l.Eid = s.Eid LIMIT 1) FROM Scan s GROUP BY s.Eid ORDER BY s.Eid",
                {});
        },
        &bareCount);
    if (oursRows != bareCount) {
        std::fprintf(stderr, "animals: %lld rows, bare SQL %lld\n", oursRows, bareCount);
        return 1;
    }
    std::printf(
        "animals: %lld rows, ours %.1f ms, bare SQL %.1f ms\n", oursRows, animalsMs, animalsBareMs);

    // These are the two sessions that writeStore fills with `compared` scans each, 5000 with the
    // defaults.
    const QString from = QStringLiteral("session-0"), to = QStringLiteral("session-1");
    const double compareMs = bestMs(
        rounds,
        [&] {
            Comparison c;
            QString why;
            if (compareSessions(c, from, to, QStringLiteral("farmer@example.com"), &why)
                != CompareStatus::Done)
                return qint64(-1);
            return qint64(c.rows.size());
        },
        &oursRows);
    const double compareBareMs = bestMs(
        rounds,
        [&] {
            // max(s.SessionUid = ?1) is 1 when the EID was scanned in `from` and 0 when it was
            // not. The row count is the number of EIDs seen in either session.
            return bareRows("SELECT s.Eid, max(s.SessionUid = ?1), max(s.SessionUid = ?2), "
                            "max(s.Date), (SELECT l.VisibleID FROM Lookup l WHERE l.Eid = s.Eid "
                            "LIMIT 1) FROM Scan s WHERE s.SessionUid IN (?1, ?2) GROUP BY s.Eid "
                            "ORDER BY s.Eid",
                {from, to});
        },
        &bareCount);
    if (oursRows != bareCount) {
        std::fprintf(stderr, "compare: %lld rows, bare SQL %lld\n", oursRows, bareCount);
        return 1;
    }
    std::printf(
        "compare: %lld rows, ours %.1f ms, bare SQL %.1f ms\n", oursRows, compareMs, compareBareMs);
    // A ratio above 1 means ours is slower; for example, 30 ms against 20 ms prints 1.50 x.
    std::printf("animals vs bare SQL: %.2f x\n", animalsMs / animalsBareMs);
    std::printf("compare vs bare SQL: %.2f x\n", compareMs / compareBareMs);
    // Closes the store before the temporary directory is removed when `dir` goes out of scope.
    dbClose();
    return 0;
}
