#include "CliCommon.h"

#include "RecordEdits.h"
#include "Workspace.h"

// Sets a new visible ID on an EID's lookup. A single match is taken whoever created it; several
// matches are narrowed to the one created by the stored account. The edit goes through
// Workspace::setVisibleId with interrupt handling.
int setVisibleIdCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const QString &eid = c.args[0];
    const QString &value = c.args[1];
    Workspace ws(dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    const QString email = ws.settings().Email;
    std::vector<const TVisIDLookup *> matching;
    for (const auto &l : ws.lookups())
        if (l->Eid == eid)
            matching.push_back(l.get());
    // For example, with two lookups of the EID and one created by the stored email, the loop below
    // picks that one. If neither was created by that email, the command exits 2.
    const TVisIDLookup *lookup = matching.size() == 1 ? matching.front() : nullptr;
    for (const TVisIDLookup *l : matching)
        if (!lookup && l->Creator == email && !email.isEmpty())
            lookup = l;
    if (!lookup) {
        if (matching.empty()) {
            err() << "No stored visible-ID lookup has the EID " << eid << ".\n";
            return 1;
        }
        err() << "Lookups of several accounts have the EID " << eid
              << "; log in as the one to change.\n";
        return 2;
    }
    // A copy is taken, so the message built after the edit still describes the lookup as it was.
    const TVisIDLookup shown = *lookup;
    const InterruptCancels interrupts;
    const EditResult r = ws.setVisibleId(shown, value, &interrupted);
    if (const QString text = visibleIdResultText(shown, r, dbFileName); !text.isEmpty()) {
        err() << text << '\n';
        return r.status == EditStatus::Cancelled ? kInterruptedExit : 1;
    }
    out() << "Visible ID of " << eid << " set to \"" << value << "\".\n";
    return 0;
}
