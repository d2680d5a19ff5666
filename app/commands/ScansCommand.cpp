#include "CliCommon.h"

#include "Workspace.h"

#include <algorithm>

// An animal's scans (--eid wins), a session's, or all, newest first.
int scansCommand(const Call &c)
{
    Workspace ws(c.dbFileName);
    TScanSession wanted;
    wanted.Uid = c.parser.value(c.opt.session);
    QString why;
    if (!ws.loadScans(wanted, c.parser.value(c.opt.eid), &why))
        return why.isEmpty() ? cannotOpen(c.dbFileName) : cannotRead(c.dbFileName, why);
    // A Uid that names no session and no scan is a mistake, as export says.
    if (ws.scans().empty() && !wanted.Uid.isEmpty() && c.parser.value(c.opt.eid).isEmpty()) {
        const auto status = ws.reload(&why);
        if (status != Workspace::ReloadStatus::Done)
            return why.isEmpty() ? cannotOpen(c.dbFileName) : cannotRead(c.dbFileName, why);
        const auto &sessions = ws.sessions();
        if (std::none_of(sessions.begin(), sessions.end(),
                [&](const auto &s) { return s->Uid == wanted.Uid; })) {
            err() << "No session has the Uid " << wanted.Uid << '\n';
            return 1;
        }
    }
    out() << formatTable(scansTable(ws.scans()), c.format);
    out().flush();
    return 0;
}
