/*
 * Archives one stored session chosen by Uid. It reloads the workspace, finds the session, asks for
 * confirmation on a terminal unless --yes is given, and then runs the archive edit so that Ctrl+C
 * can cancel it. It exits 0 when the session is archived or the user declines, 1 when the Uid is
 * unknown, the session is already archived or the edit fails, and kInterruptedExit when the edit
 * is cancelled.
 */
#include "CliCommon.h"

#include "RecordEdits.h"
#include "Workspace.h"

#include <QTextStream>

#include <unistd.h>

int archiveCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const QString &uid = c.args[0];
    const bool yes = c.parser.isSet(c.opt.yes);
    Workspace ws(dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    const TScanSession *session = nullptr;
    for (const auto &s : ws.sessions())
        if (s->Uid == uid) {
            session = s.get();
            break;
        }
    // An empty Uid is refused even if some session has an empty Uid.
    if (!session || uid.isEmpty()) {
        err() << "No stored session has the Uid " << uid << ".\n";
        return 1;
    }
    if (isArchived(*session)) {
        err() << "Session \"" << session->Name << "\" is archived already.\n";
        return 1;
    }
    // When standard input is not a terminal there is no question, so a piped run goes ahead
    // without asking.
    if (!yes && isatty(STDIN_FILENO)) {
        err() << archiveQuestion(*session) << "[y/N] ";
        err().flush();
        const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            out() << "Not archived.\n";
            return 0;
        }
    }
    const TScanSession shown = *session; // released by the reload after the edit
    // The handler is installed only after the prompt, so Ctrl+C while the question is waiting
    // still ends the process at once.
    const InterruptCancels interrupts;
    const EditResult r = ws.archive(shown, &interrupted);
    if (const QString text = archiveResultText(shown, r); !text.isEmpty()) {
        err() << text << '\n';
        return r.status == EditStatus::Cancelled ? kInterruptedExit : 1;
    }
    out() << "Archived session \"" << shown.Name << "\".\n";
    return 0;
}
