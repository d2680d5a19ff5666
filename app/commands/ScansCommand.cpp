#include "CliCommon.h"

#include "Workspace.h"

// An animal's scans (--eid wins), a session's, or all, newest first.
int scansCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    TScanSession wanted;
    wanted.Uid = c.parser.value(c.opt.session);
    QString why;
    if (!ws.loadScans(wanted, c.parser.value(c.opt.eid), &why))
        return why.isEmpty() ? cannotOpen(c.dbFileName) : cannotRead(c.dbFileName, why);
    out() << formatTable(scansTable(ws.scans()), c.format);
    out().flush();
    return 0;
}
