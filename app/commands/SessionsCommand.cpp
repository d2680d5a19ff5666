/*
 * Prints every stored session as a table in the chosen format after a workspace reload.
 */
#include "CliCommon.h"

#include "Workspace.h"

int sessionsCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    out() << formatTable(sessionsTable(ws.sessions()), c.format);
    out().flush();
    return 0;
}
