/*
 * Logs in with the email argument and a password read from standard input, then greets the account
 * by the name BackendlessLogon leaves in the workspace settings, else by the email. Only a
 * terminal gets a prompt and echo switched off; piped input is read as one line.
 */
#include "CliCommon.h"

#include "Workspace.h"
#include "qzBackendless.h"

#include <QTextStream>

#include <termios.h>
#include <unistd.h>

namespace {
QString readPassword()
{
    const bool tty = isatty(STDIN_FILENO);
    termios saved {};
    if (tty) {
        err() << "Password: ";
        err().flush();
        // Echo is switched off only for the one line read, and the saved settings are put back
        // right after it, so the terminal is not left silent.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QTextStream in(stdin);
    QString line = in.readLine();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        err() << '\n';
    }
    // A trailing CR from CRLF input would otherwise become part of the password.
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}
} // namespace

int loginCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const QString &email = c.args[0];
    Workspace ws(dbFileName);
    const QString password = readPassword();
    if (password.isEmpty()) {
        err() << "No password given.\n";
        return 2;
    }
    const InterruptCancels interrupts;
    CloudError failure;
    const QString refused
        = BackendlessLogon(ws.settings(), email, password, &failure, &interrupted);
    // The cancel is checked before the refusal text, so an interrupt exits with kInterruptedExit
    // rather than 1.
    if (failure.kind == CloudErrorKind::Cancelled) {
        err() << "Cancelled: not logged in; the stored account is unchanged.\n";
        return kInterruptedExit;
    }
    if (!refused.isEmpty()) {
        err() << refused << '\n';
        return 1;
    }
    const QString name = ws.settings().Name;
    out() << "Logged in as " << (name.isEmpty() ? email : name) << '\n';
    return 0;
}

// A comma-separated list of field names; false, with the problem, for an unknown or repeated
// name.
