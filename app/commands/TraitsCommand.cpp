#include "AnimalStore.h"

#include "Animals.h"

// Every value caption of the stored sessions, with the scans that carry it and its trait.
int traitsCommand(const Call &c)
{
    AnimalStore store(c);
    if (!store.opened())
        return cannotOpen(c.dbFileName);
    QString why;
    const std::vector<CaptionTrait> rows = queryCaptionTraits(&why);
    if (!why.isEmpty())
        return cannotRead(c.dbFileName, why);
    out() << formatTable(traitsTable(rows), c.format);
    out().flush();
    return 0;
}
