// The window's Animals page and comparison over a large store, offscreen: the page's first
// showing, an animal chosen (weighings and chart), two sessions compared in the dialog; each
// beside the window-free call it is built on, and the process's peak memory.
//   animals_page_bench [--scans N] [--animals N] [--sessions N] [--compared N] [--rounds N]
#include "AnimalsPage.h"
#include "AnimalsStore.h"
#include "CompareDialog.h"
#include "Dialogs.h"
#include "KestrunU.h"
#include "StringGrid.h"
#include "TApplication.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <limits>

namespace {
// Converts the timer's nanoseconds to milliseconds as a double, so sub-millisecond times survive
// in the best-of-rounds minimums.
double ms(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// Peak resident set size of this process so far; ru_maxrss is taken as kilobytes, so dividing by
// 1024 gives MiB.
double peakMiB()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}
} // namespace

int main(int argc, char **argv)
{
    int scans = 200000, animals = 20000, sessions = 100, compared = 5000, rounds = 3;
    // Options come in name/value pairs; a last option with no value after it is ignored, and an
    // unknown name ends the run with status 2.
    for (int i = 1; i + 1 < argc; i += 2) {
        int *target = !std::strcmp(argv[i], "--scans") ? &scans
            : !std::strcmp(argv[i], "--animals")       ? &animals
            : !std::strcmp(argv[i], "--sessions")      ? &sessions
            : !std::strcmp(argv[i], "--compared")      ? &compared
            : !std::strcmp(argv[i], "--rounds")        ? &rounds
                                                       : nullptr;
        if (!target) {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
        *target = std::atoi(argv[i + 1]);
    }
    // At least two sessions are needed because session-0 and session-1 are compared below, and the
    // compared count cannot exceed the animals.
    if (scans < 1 || animals < 1 || sessions < 2 || compared < 1 || rounds < 1
        || compared > animals)
        return 2;
    // HOME and the XDG directories point into a temporary directory before the application exists,
    // so the store and settings of this run live there and are removed with it.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toLocal8Bit());
    // The offscreen platform lets the window be shown and painted without a display; it must be
    // set before the application is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    DialogScript dialogs;
    const QString db = scansDbFileName();
    // The store is filled once and closed, so every timed step below opens it itself.
    if (!dbOpenScans(db) || !animals_bench::writeStore(scans, animals, sessions, compared)) {
        std::fprintf(stderr, "cannot fill %s\n", qPrintable(db));
        return 1;
    }
    dbClose();
    // Peak memory after filling, before any window exists, printed beside the final peak to show
    // what the window added.
    const double seededMiB = peakMiB();

    TKestrunF w;
    w.resize(1100, 700);
    w.show();
    QApplication::processEvents();
    // Every timing starts at infinity and keeps the minimum over the rounds, so the report gives
    // each step's best round.
    const double inf = std::numeric_limits<double>::infinity();
    double bareList = inf, page = inf, bareWeights = inf, animal = inf, bareCompare = inf,
           dialog = inf;
    // The middle animal's EID, used for both the bare weighings query and the page's showAnimal.
    const QString eid = animals_bench::eidOf(animals / 2);
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        // The bare figure includes opening and closing the store, as the page must read it again
        // too.
        dbOpenScans(db);
        AnimalList list;
        queryAnimals(list, {}, nullptr);
        dbClose();
        bareList = qMin(bareList, ms(t));

        // Read again and painted, as after a Collect Scans.
        t.restart();
        w.openLocalStore();
        w.showPage(TKestrunF::PageAnimals);
        w.repaint();
        page = qMin(page, ms(t));
        // The grid must hold one row more than the bare list, e.g. 20000 animals give 20001 rows;
        // otherwise the timing is of an incomplete page and the run fails.
        if (w.animalsPage->grid->RowCount() != int(list.rows.size()) + 1) {
            std::fprintf(stderr, "the page shows %d rows\n", w.animalsPage->grid->RowCount() - 1);
            return 1;
        }

        t.restart();
        dbOpenScans(db);
        std::vector<Weighing> weighings;
        queryWeights(weighings, eid, nullptr);
        dbClose();
        bareWeights = qMin(bareWeights, ms(t));
        t.restart();
        w.animalsPage->showAnimal(eid);
        w.repaint();
        animal = qMin(animal, ms(t));

        t.restart();
        dbOpenScans(db);
        Comparison c;
        compareSessions(c, QStringLiteral("session-0"), QStringLiteral("session-1"), {}, nullptr);
        dbClose();
        bareCompare = qMin(bareCompare, ms(t));
        // Opening the dialog and choosing the two sessions stay outside the timer; only the
        // comparison and its painting are timed.
        w.compareSessions();
        CompareDialog *d = w.compareDialog;
        d->choose(QStringLiteral("session-0"), QStringLiteral("session-1"));
        t.restart();
        d->compare();
        d->repaint();
        dialog = qMin(dialog, ms(t));
        // The dialog's grid is checked the same way against the bare comparison's rows.
        if (d->grid->RowCount() != int(c.rows.size()) + 1)
            return 1;
        // Closing the dialog makes the next round open it afresh.
        d->close();
    }
    std::printf("store: %d scans of %d animals in %d sessions (two of %d scans)\n", scans, animals,
        sessions, compared);
    // The ratio shows how much the page costs over the query it is built on.
    std::printf("Animals page shown       %8.1f ms  (queryAnimals %.1f ms, %.2fx)\n", page,
        bareList, page / bareList);
    std::printf("an animal chosen         %8.1f ms  (queryWeights %.1f ms)\n", animal, bareWeights);
    std::printf("comparison in the dialog %8.1f ms  (compareSessions %.1f ms, %.2fx)\n", dialog,
        bareCompare, dialog / bareCompare);
    std::printf("peak memory              %8.1f MiB (%.1f MiB after filling the store; goal "
                "200 MiB)\n",
        peakMiB(), seededMiB);
    return 0;
}
