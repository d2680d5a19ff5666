/*
 * Compares two stored sessions given by Uid. It prints one row per animal, in the chosen format,
 * on standard output, and writes the summary to standard error. Identical Uids are a usage error
 * with exit 2, caught before the store is opened; compareSessions can also report the same case.
 */
#include "AnimalStore.h"

#include "Animals.h"

// Two sessions side by side: one row per animal in either; the summary on standard error.
int compareCommand(const Call &c)
{
    const QString &fromUid = c.args[0];
    const QString &toUid = c.args[1];
    if (fromUid == toUid)
        return usageError(QStringLiteral("compare needs two different sessions"));
    AnimalStore store(c);
    if (!store.opened())
        return cannotOpen(c.dbFileName);
    Comparison cmp;
    QString why;
    switch (compareSessions(cmp, fromUid, toUid, store.account(), &why)) {
    case CompareStatus::Done:
        break;
    case CompareStatus::SameSession:
        return usageError(QStringLiteral("compare needs two different sessions"));
    case CompareStatus::UnknownFrom:
        err() << "No stored session has the Uid " << fromUid << ".\n";
        return 1;
    case CompareStatus::UnknownTo:
        err() << "No stored session has the Uid " << toUid << ".\n";
        return 1;
    case CompareStatus::ReadFailed:
        return cannotRead(c.dbFileName, why);
    }
    out() << formatTable(compareTable(cmp.rows), c.format);
    // Standard output is flushed first, so the table comes out before the summary when both
    // streams go to the same terminal.
    out().flush();
    err() << summaryText(cmp) << '\n';
    return 0;
}
