#pragma once

// The store of the animal benches: N scans of M animals over S sessions, the first two of a
// given size, captions moving between slots as they do on farms, most animals with a lookup.
#include "dbWriters.h"
#include "qzSQL.h"

#include <random>

namespace animals_bench {
inline QString eidOf(int animal)
{
    return QStringLiteral("982000%1").arg(animal, 9, 10, QLatin1Char('0'));
}

// The sessions: the first two of `compared` scans each, the rest share what is left. Captions
// move between slots as they do on farms.
inline bool writeStore(int scans, int animals, int sessions, int compared)
{
    std::mt19937 rng(27);
    DbTransaction tx;
    if (!tx.active())
        return false;
    const int others = std::max(1, sessions - 2);
    const int rest = std::max(0, scans - 2 * compared);
    int written = 0;
    for (int s = 0; s < sessions; ++s) {
        TScanSession session;
        session.Uid = QStringLiteral("session-%1").arg(s);
        session.Name = QStringLiteral("Weigh day %1").arg(s);
        session.Date = 45000.0 + 7 * s;
        session.TimeStamp = session.Date;
        const bool weightFirst = s % 2 == 0;
        session.Value1Name = weightFirst ? QStringLiteral("Weight (kg)") : QStringLiteral("Sex");
        session.Value2Name = weightFirst ? QStringLiteral("Condition") : QStringLiteral("LW kg");
        const int count = s < 2 ? compared : rest / others + (s - 2 < rest % others ? 1 : 0);
        session.Count = count;
        if (!dbInsert(session))
            return false;
        // A run of distinct animals per session, starting anywhere.
        const int start = int(rng() % unsigned(animals));
        for (int i = 0; i < count; ++i) {
            const int animal = (start + i) % animals;
            TScan scan;
            scan.SessionUid = session.Uid;
            scan.Uid = QStringLiteral("scan-%1").arg(written++);
            scan.Eid = eidOf(animal);
            scan.VisibleID = QString::number(animal);
            scan.Date = session.Date + (8 * 60 + i / 20) / 1440.0;
            const QString weight = QString::number(150 + animal % 300 + s * 5);
            scan.Value1 = weightFirst ? weight : QStringLiteral("F");
            scan.Value2 = weightFirst ? QStringLiteral("3") : weight + QStringLiteral(" kg");
            scan.Creator = QStringLiteral("farmer@example.com");
            if (!dbInsert(scan))
                return false;
        }
    }
    // Most animals have a visible-ID lookup.
    for (int animal = 0; animal < animals; ++animal) {
        if (animal % 10 == 9)
            continue;
        TVisIDLookup l;
        l.Creator = QStringLiteral("farmer@example.com");
        l.Eid = eidOf(animal);
        l.VisibleID = QStringLiteral("V%1").arg(animal);
        if (!dbInsert(l))
            return false;
    }
    return tx.commit();
}

} // namespace animals_bench
