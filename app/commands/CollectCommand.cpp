#include "CliCommon.h"

#include "CollectScans.h"
#include "Workspace.h"

int collectCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const bool full = c.parser.isSet(c.opt.full);
    Workspace ws(dbFileName);
    if (ws.settings().NewUser) {
        err() << "No account is stored. Log in first: kestrun-cli login EMAIL\n";
        return 2;
    }
    // Only whether the store opens: the merge reads what the store holds itself.
    if (ws.checkStore().status != EditStatus::Done)
        return cannotOpen(dbFileName);
    const InterruptCancels interrupts;
    const CollectResult r = ws.collect(
        {}, {}, {}, &interrupted, full ? CollectMode::CheckEverything : CollectMode::Changes);
    switch (r.status) {
    case CollectStatus::NoAccount:
        err() << "No account is stored. Log in first: kestrun-cli login EMAIL\n";
        return 2;
    case CollectStatus::LoginRefused:
        err() << r.text << '\n';
        return 1;
    case CollectStatus::Failed:
        for (const QString &line : r.outcome.repairs)
            out() << "  " << line << '\n';
        err() << r.text << '\n';
        return 1;
    case CollectStatus::Done:
        break;
    }
    if (r.outcome.cancelled) {
        err() << r.text << '\n';
        return kInterruptedExit;
    }
    out() << r.text << '\n';
    for (const QString &line : r.outcome.repairs)
        out() << "  " << line << '\n';
    return 0;
}

// Copies of the store: written while it may be in use, checked before one replaces it.
