#include "AnimalStore.h"

#include "Animals.h"

// One row per EID of the stored scans, with its last weight and gain.
int animalsCommand(const Call &c)
{
    AnimalStore store(c);
    if (!store.opened())
        return cannotOpen(c.dbFileName);
    AnimalList list;
    QString why;
    if (!queryAnimals(list, store.account(), &why))
        return cannotRead(c.dbFileName, why);
    out() << formatTable(animalsTable(list.rows), c.format);
    out().flush();
    if (list.unreadable > 0)
        err() << list.unreadable << " scans of weight captions had no readable weight.\n";
    return 0;
}
