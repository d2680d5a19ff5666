/*
 * Prints every stored visible-ID lookup as a table after a full workspace reload.
 */
#include "CliCommon.h"

#include "Workspace.h"

int lookupsCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    out() << formatTable(lookupsTable(ws.lookups()), c.format);
    out().flush();
    return 0;
}
