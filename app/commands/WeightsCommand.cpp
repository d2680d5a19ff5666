/*
 * Prints an animal's weighings from the store. queryWeights also counts the EID's scans and those
 * whose weight could not be read.
 */
#include "AnimalStore.h"

#include "Animals.h"

// An animal's weighings, oldest first, one per calendar day.
int weightsCommand(const Call &c)
{
    const QString eid = c.args[0].trimmed();
    AnimalStore store(c);
    if (!store.opened())
        return cannotOpen(c.dbFileName);
    std::vector<Weighing> rows;
    QString why;
    int unreadable = 0, scans = 0;
    if (!queryWeights(rows, eid, &why, &unreadable, &scans))
        return cannotRead(c.dbFileName, why);
    // With no scans, a malformed EID is a usage error (exit 2) and a well-formed unknown one exits
    // 1.
    if (scans == 0) {
        if (!isTagEid(eid))
            return usageError(
                QStringLiteral("%1 is not an EID (15 digits) of any stored scan").arg(eid));
        err() << "No stored scan has the EID " << eid << ".\n";
        return 1;
    }
    out() << formatTable(weightsTable(rows), c.format);
    out().flush();
    // The table is printed first; the count of unreadable weights follows on standard error.
    if (unreadable > 0)
        err() << unreadable << " scans of " << eid << " had no readable weight.\n";
    return 0;
}
