/*
 * Prints the status line from the scan counts of the reloaded sessions.
 */
#include "CliCommon.h"

#include "Workspace.h"

int statusCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    out() << statusLine(countScans(ws.sessions())) << '\n';
    return 0;
}
