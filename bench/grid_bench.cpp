// Fills the Scans page's All Scans view with N stored scans, offscreen, and in the same run
// times a bare QueryScans of the same rows; then times header-click sorts of the view.
// Prints the best of each over the rounds, their ratios and the process's peak memory.
//   grid_bench [--rows N] [--rounds R]
#include "Controls.h"
#include "Dialogs.h"
#include "KestrunU.h"
#include "ScansPage.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "dbWriters.h"
#include "qzSQL.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {
// Opens the store at db and, inside one DbTransaction, writes one session per 500 scans and then
// the scans; an open or insert failure returns false before the commit. For rows = 1200 the first
// loop runs for s = 0, 1 and 2 (s * 500 < 1200), so three sessions are written.
bool seed(const QString &db, int rows)
{
    if (!dbOpenScans(db))
        return false;
    DbTransaction tx;
    const int perSession = 500;
    for (int s = 0; s * perSession < rows; ++s) {
        TScanSession ses;
        ses.Uid = QStringLiteral("session-%1").arg(s);
        ses.Name = QStringLiteral("Pen %1 draft").arg(s);
        ses.Creator = QStringLiteral("farmer@example.com");
        ses.Count = perSession;
        ses.TimeStamp = ses.Date = 45000.0 + s;
        ses.Value1Name = QStringLiteral("Weight");
        if (!dbInsert(ses))
            return false;
    }
    for (int i = 0; i < rows; ++i) {
        TScan c;
        // Integer division puts scans 0 to 499 in session-0, 500 to 999 in session-1 and so on,
        // matching the sessions written above.
        c.SessionUid = QStringLiteral("session-%1").arg(i / perSession);
        c.Uid = QStringLiteral("scan-%1").arg(i);
        // Dates interleave across sessions, so no column is already in order.
        c.Date = 45000.0 + double((i * 7919) % rows) / 1000.0;
        c.TimeStamp = c.Date;
        c.Creator = QStringLiteral("farmer@example.com");
        // The last five digits are (i * 104729) % 100000 padded with zeros: i = 1 gives 04729, so
        // the Eid is 982000420104729.
        c.Eid = QStringLiteral("9820004201%1").arg((i * 104729) % 100000, 5, 10, QLatin1Char('0'));
        c.Latitude = -33.8688197 + i * 1e-6;
        c.Longitude = 151.2092955 - i * 1e-6;
        c.PremiseId = QStringLiteral("PIC1234");
        c.Value1 = QString::number(300 + i % 200);
        c.Value2 = QStringLiteral("Pen %1").arg(i % 12);
        c.VisibleID = QString::number(i % 5000);
        c.Sequence = i;
        c.Herdcode = QStringLiteral("H1");
        if (!dbInsert(c))
            return false;
    }
    // The caller gets the commit's result, and the store is closed either way so that the timed
    // rounds open it themselves.
    const bool ok = tx.commit();
    dbClose();
    return ok;
}

// Nanoseconds as fractional milliseconds, so sub-millisecond times survive the best-of-rounds
// comparison.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// ru_maxrss is the process's peak resident size so far, not its current size, and Linux reports it
// in KiB.
long peakKiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}
} // namespace

int main(int argc, char **argv)
{
    int rows = 200000, rounds = 3;
    // Flags are read in name-value pairs: unknown names are skipped, and a name with no value
    // after it is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--rows"))
            rows = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[i + 1]);
    }
    // atoi gives 0 for a value that is not a number, so such a value ends here with the usage
    // line.
    if (rows <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: grid_bench [--rows N] [--rounds R]\n");
        return 2;
    }
    // The environment is set before TApplication is built, so Qt uses the offscreen platform and
    // the application's files go under the temporary directory, which is removed when home goes
    // out of scope.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/docs")).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");

    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    DialogScript dialogs;
    const QString db = scansDbFileName();
    QElapsedTimer t;
    t.start();
    if (!seed(db, rows)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(db));
        return 1;
    }
    std::printf("stored %d scans in %.0f ms\n", rows, ms(t));
    // Read before the window exists, so the final report can set the view's memory against the
    // store's alone.
    const long baseKiB = peakKiB();

    TKestrunF w;
    w.resize(914, 458);
    w.show();
    // Lets the first show and layout finish before any timing starts.
    QApplication::processEvents();

    const double inf = std::numeric_limits<double>::infinity();
    // Every figure starts at infinity, so the first round's time replaces it under qMin.
    double bare = inf, view = inf, sortEid = inf, sortDate = inf, sortSession = inf;
    double searchFirst = inf, searchNext = inf, searchClear = inf;
    for (int r = 0; r < rounds; ++r) {
        t.restart();
        // The store is opened and closed inside the timed span, so the bare figure includes
        // opening the file.
        if (!dbOpenScans(db))
            return 1;
        TScanList list = QueryScans(QString(), QString());
        dbClose();
        bare = qMin(bare, ms(t));
        if (int(list.size()) != rows)
            return 1;
        FreeScanList(list);

        // The navigation entry's click, painted.
        t.restart();
        w.showAllScans();
        w.repaint();
        view = qMin(view, ms(t));
        // The check expects one grid row more than there are scans.
        if (w.scansPage->grid->RowCount() != rows + 1)
            return 1;

        // Each sort is timed together with the repaint that shows it; the sorts run in the order
        // below, each on the view the one before left.
        const auto timeSort = [&](int col, double &best) {
            t.restart();
            w.scansPage->grid->SortByColumn(col, Qt::AscendingOrder);
            w.repaint();
            best = qMin(best, ms(t));
        };
        timeSort(1, sortEid); // EID: recognised as numbers from the texts
        timeSort(3, sortDate); // Date: by the stored value
        timeSort(8, sortSession); // Session: text

        // Typing into the search box, on the sorted view: the first search reads the texts.
        const auto timeSearch = [&](const QString &text, double &best) {
            t.restart();
            w.scansPage->grid->setFilterText(text);
            w.repaint();
            best = qMin(best, ms(t));
        };
        // The second text extends the first, and the empty text is timed as the clearing of the
        // filter.
        timeSearch(QStringLiteral("pen 7"), searchFirst);
        timeSearch(QStringLiteral("pen 7 draft"), searchNext);
        timeSearch(QString(), searchClear);
    }
    // Every ratio divides by the best bare query, so 1.00x means as fast as reading the rows
    // alone.
    std::printf("bare QueryScans          %8.1f ms\n", bare);
    std::printf(
        "All Scans view           %8.1f ms  (%.2fx the query; goal 1.5x)\n", view, view / bare);
    std::printf(
        "sort by EID (numbers)    %8.1f ms  (%.2fx the query; goal 1x)\n", sortEid, sortEid / bare);
    std::printf("sort by Date (values)    %8.1f ms  (%.2fx)\n", sortDate, sortDate / bare);
    std::printf("sort by Session (text)   %8.1f ms  (%.2fx)\n", sortSession, sortSession / bare);
    std::printf("first search             %8.1f ms  (%.2fx)\n", searchFirst, searchFirst / bare);
    std::printf("next search              %8.1f ms  (%.2fx)\n", searchNext, searchNext / bare);
    std::printf("search cleared           %8.1f ms  (%.2fx)\n", searchClear, searchClear / bare);
    // The second figure is the peak already reached after seeding, so the difference bounds what
    // the window and its rounds added.
    std::printf("peak memory              %8.1f MiB (%.1f MiB after filling the store)\n",
        double(peakKiB()) / 1024.0, double(baseKiB) / 1024.0);
    return 0;
}
