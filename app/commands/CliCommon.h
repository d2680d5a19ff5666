#pragma once

// What every kestrun-cli command shares: the output channels, the usage and store failures, the
// interrupt that cancels, and what a command is given.
#include "cliFormat.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <csignal>

class Workspace;

QTextStream &out();
QTextStream &err();
// What was written to standard error, for the log's failure line.
const QByteArray &errorWritten();

// One line on standard error, exit code 2.
int usageError(const QString &what);
// A store that cannot be opened (or a --db whose folder is missing), exit code 1.
int cannotOpen(const QString &dbFileName);
// A store that opens but cannot be read whole: nothing of it is printed as if it were all.
int cannotRead(const QString &dbFileName, const QString &why);
// The store read into the workspace; 0, or the exit code of the failure (printed).
int reloadOrFail(Workspace &ws);

// Set by Ctrl+C or SIGTERM while a long command runs: it stops the way the window's Cancel
// does, so the store is left whole and the user is told what waits for the next run.
extern std::atomic<bool> interrupted;
// The shell's exit code for a run ended by an interrupt.
constexpr int kInterruptedExit = 130;

// While alive, the first SIGINT or SIGTERM asks the running command to stop; a second one
// ends the process at once (the handler is reset after the first).
class InterruptCancels
{
public:
    InterruptCancels();
    ~InterruptCancels();
    InterruptCancels(const InterruptCancels &) = delete;
    InterruptCancels &operator=(const InterruptCancels &) = delete;

private:
    struct sigaction m_oldInt
    {
    };
    struct sigaction m_oldTerm
    {
    };
};

struct Options
{
    QCommandLineOption help {QStringList {QStringLiteral("help"), QStringLiteral("h")}};
    QCommandLineOption version {QStringLiteral("version")};
    QCommandLineOption debug {QStringLiteral("debug")};
    QCommandLineOption db {QStringLiteral("db"), QString(), QStringLiteral("PATH")};
    QCommandLineOption session {QStringLiteral("session"), QString(), QStringLiteral("UID")};
    QCommandLineOption eid {QStringLiteral("eid"), QString(), QStringLiteral("EID")};
    QCommandLineOption fields {QStringLiteral("fields"), QString(), QStringLiteral("LIST")};
    QCommandLineOption quoted {QStringLiteral("quoted"), QString(), QStringLiteral("LIST")};
    QCommandLineOption text {QStringLiteral("text"), QString(), QStringLiteral("LIST")};
    QCommandLineOption type {QStringLiteral("type"), QString(), QStringLiteral("TYPE")};
    QCommandLineOption dateFormat {
        QStringLiteral("date-format"), QString(), QStringLiteral("PATTERN")};
    QCommandLineOption encoding {QStringLiteral("encoding"), QString(), QStringLiteral("NAME")};
    QCommandLineOption header {QStringLiteral("header")};
    QCommandLineOption out {QStringLiteral("out"), QString(), QStringLiteral("FILE")};
    QCommandLineOption yes {QStringLiteral("yes")};
    QCommandLineOption format {QStringLiteral("format"), QString(), QStringLiteral("FORMAT")};
    QCommandLineOption full {QStringLiteral("full")};
    QCommandLineOption sender {QStringLiteral("sender"), QString(), QStringLiteral("NAIT_NUMBER")};
    QCommandLineOption receiver {
        QStringLiteral("receiver"), QString(), QStringLiteral("NAIT_NUMBER")};
    QCommandLineOption date {QStringLiteral("date"), QString(), QStringLiteral("YYYY-MM-DD")};
    QCommandLineOption dryRun {QStringLiteral("dry-run")};
    QCommandLineOption currentVisibleIds {QStringLiteral("current-visible-ids")};
};

// What a command is given: its arguments after the name, the options, the database.
struct Call
{
    const QStringList &args;
    const QCommandLineParser &parser;
    const Options &opt;
    const QString &dbFileName;
    CliFormat format;
};

// Each command, in a file of its own.
int statusCommand(const Call &c);
int sessionsCommand(const Call &c);
int scansCommand(const Call &c);
int lookupsCommand(const Call &c);
int loginCommand(const Call &c);
int collectCommand(const Call &c);
int exportCommand(const Call &c);
int archiveCommand(const Call &c);
int setVisibleIdCommand(const Call &c);
int importDnlCommand(const Call &c);
int backupCommand(const Call &c);
int restoreCommand(const Call &c);
// export --type nait or --type eids.
int movementExportCommand(const Call &c, bool nait);
int reconcileCommand(const Call &c);
int importIdsCommand(const Call &c);
int traitsCommand(const Call &c);
int setTraitCommand(const Call &c);
int animalsCommand(const Call &c);
int weightsCommand(const Call &c);
int compareCommand(const Call &c);
