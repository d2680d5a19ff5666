// Command-line companion: the local store and Collect Scans for scripts, scheduled jobs and
// support. Each command is a file of its own in commands/, over the shared workspace.
#include "CliCommon.h"
#include "ScanCsv.h"
#include "kestrunVersion.h"
#include "qzCloud.h"
#include "qzLog.h"
#include "qzLogFile.h"
#include "qzSQL.h"
#include "qzUtils.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {
// The --help text, printed verbatim by main and followed by the export date patterns. It documents
// every command, format and exit code, so a change to a command's arguments, options or exit codes
// needs the matching change here and in the options strings of kCommands.
const char *const kHelp = R"(Usage: kestrun-cli [--db PATH] [--debug] COMMAND [OPTIONS]

Reads and updates the local Kestrun database (by default scans.db in the application-data
folder) and runs Collect Scans.

Commands:
  status                      print the Home page's status line
  sessions [--format FORMAT]  print every stored session, newest change first
  scans [--session UID] [--eid EID] [--format FORMAT]
                              print stored scans, newest first: those of one animal
                              (--eid wins when both are given), of one session, or all
  lookups [--format FORMAT]   print every stored visible-ID lookup, in stored order
  login EMAIL                 log in to the account service and store the account; the
                              password is read from standard input (one line), or asked for
                              without echo when standard input is a terminal
  collect [--full]            run Collect Scans with the stored account and print the result;
                              --full reads every session and every visible ID of the account
                              again, repairs the local store to the cloud and prints one line
                              per session it changed
  export [--type csv|xlsx|geojson|kml] [--session UID] [--eid EID] [--fields LIST]
         [--quoted LIST] [--text LIST] [--date-format PATTERN] [--encoding cp1252|utf-8]
         [--header] [--current-visible-ids] [--out FILE]
                              write stored scans as the export dialog saves them: the scans
                              of one animal, of one session, or all, newest first. --type
                              (default: by the suffix of --out, .xlsx, .geojson or .kml,
                              else csv) chooses the file: csv has one line per scan, fields
                              separated by commas, CR LF after every line, code page 1252,
                              no header; xlsx an Excel workbook (needs --out) with a header
                              row, EIDs as text and dates as dates; geojson and kml one
                              point per scan with a position (scans at 0,0 are left out and
                              counted on standard error) and the session's name. --fields
                              chooses the fields and their order (default: the first eight),
                              --quoted the fields wrapped in double quotes (a double quote
                              inside is doubled; default: none), --text the fields written
                              as ="..." so spreadsheets keep them as text (csv only); field
                              names: VisibleID, EID, Date, Value1, Value2, Value3, Sequence,
                              PremiseID, Latitude, Longitude, Session, SessionDate,
                              Herdcode, Creator, CurrentVisibleID (the visible ID the
                              EID's lookup has now, empty without one; any letter case),
                              separated by commas; --fields= (empty) writes empty lines.
                              --current-visible-ids writes in VisibleID the visible ID
                              the EID's lookup has now where there is one, not the one
                              typed at the scan. --date-format
                              is one of the dialog's 14 patterns (listed below; default:
                              the one last chosen in the dialog, else the first).
                              --encoding utf-8 writes UTF-8 (with a byte-order mark, by
                              which spreadsheets know it, as the dialog does) instead of
                              code page 1252, whose missing characters become "?" (a
                              warning says how many). --header writes first a line of the
                              field names (the session's value names with --session).
                              Without --out the file goes to standard output.
  export --type nait --sender NAIT_NUMBER --receiver NAIT_NUMBER --date YYYY-MM-DD
         [--session UID]... --out FILE
                              write the NAIT movement upload of the animals scanned in the
                              sessions given (or in all): every heading of NAIT's movement
                              file, one row per distinct valid EID in the order scanned,
                              the RFID as "982 000161531687", the visible ID where known,
                              the row number as External Record ID and --date as dd/mm/yyyy
                              in Date Sent. More than 2,500 animals go to NAME-1.csv,
                              NAME-2.csv, ... (each with the headings). Scans whose EID is
                              no EID are left out and counted on standard error
  export --type eids [--session UID]... [--out FILE]
                              write the plain EID list that NLIS uploads, sale yards and
                              other programs take: one 15-digit EID a line, no header,
                              distinct, in the order scanned
  reconcile [--session UID] [--format FORMAT]
                              list the scanned EIDs (of the session, or of all scans) that
                              have no visible ID (Kind no-visible-id, the latest scan in
                              LastSeen) and the visible IDs whose EID no stored scan has
                              (never-scanned); fields Kind, EID, VisibleID, LastSeen. To
                              see which animals of one session are missing from another,
                              compare the two sessions (kestrun-cli compare)
  archive UID [--yes]         archive the session with that Uid as the Sessions page's
                              " Archive " button does: the cloud first, then the local
                              store; the page's question is asked when standard input is a
                              terminal (answer y or yes), --yes answers it
  set-visible-id EID VALUE    give the EID's visible-ID lookup a new visible ID (VALUE as
                              given, empty allowed), in the cloud first, then in the local
                              store, as the Visible IDs page's " Edit " button does; with
                              lookups of that EID from several accounts, the stored
                              account's is taken
  import-dnl FILE             read the visible IDs of a DNL file and store one lookup per
                              valid EID in the cloud for the stored account, as the
                              maintenance page's DnlEids does; prints how many were stored
                              (they reach the local store with the next collect)
  import-ids FILE [--dry-run] [--yes] [--format FORMAT]
                              read visible IDs from a DNL file (.dnl), a CSV file (commas,
                              semicolons or tabs; a header line or none; the EID and
                              visible-ID columns found by their headings or contents; UTF-8,
                              UTF-16 with a byte-order mark or code page 1252) or an Excel
                              workbook (.xlsx, the first sheet), and print the preview
                              against the stored account's lookups: Added, Changed (old ->
                              new), Unchanged and Refused (line and reason); --format json
                              prints {"Added": n, "Changed": n, "Unchanged": n, "Refused":
                              [{"Line": n, "Reason": "..."}]}. EIDs are read in any of
                              their forms; one a spreadsheet rounded (9.82E+14) is refused,
                              as is an EID given two visible IDs. --dry-run stops there.
                              Otherwise, after the question (asked when standard input is a
                              terminal; --yes answers it), the added and changed visible
                              IDs go to the cloud in batches, then, when the cloud took
                              every one, to the local store in one transaction
  backup [FILE]               write a copy of the local database, encrypted as it is, while
                              it may be in use; by default beside it, named
                              scans.db.backup-YYYYMMDD-HHMMSS; prints the copy's name
  restore FILE                check FILE (PRAGMA integrity_check, Kestrun's tables) and put
                              its contents in place of the local database's; the database it
                              replaces is kept beside it as scans.db.replaced-YYYYMMDD-HHMMSS
                              (a damaged copy, a full disk or a running collect change
                              nothing)
  traits [--format FORMAT]    print every value caption of the stored sessions (Caption),
                              how many scans carry it (Scans) and its trait (Trait):
                              weight-kg, weight-lb, condition, sex or other, as proposed
                              from the caption's words or as chosen with set-trait
  set-trait CAPTION TRAIT     choose the trait of a caption (one of the five above); the
                              window and kestrun-cli read the choice from the local store
  animals [--format FORMAT]   print one row per EID of the stored scans: EID, VisibleID (the
                              lookup's, else the latest scan's), FirstSeen, LastSeen,
                              Sessions, Scans, LastWeight (kg), LastWeighed, Gain (kg) and
                              DailyGain (kg/day) since the weighing before the last (empty,
                              or null in json, when there is none). A weight is the value of
                              a weight-kg or weight-lb caption: "412", "412,5", "412 kg",
                              "908 lb" (pounds made kilograms); anything else (empty, words,
                              zero, negative, over 2000 kg) is unreadable, and how many such
                              scans there were is said on standard error. One weight per
                              animal per calendar day: the day's last
  weights EID [--format FORMAT]
                              print the EID's weighings, oldest first: Date, Session (its
                              name) and Weight (kg)
  compare FROM_UID TO_UID [--format FORMAT]
                              compare two stored sessions: one row per animal in either,
                              Status (both, missing = only in FROM, new = only in TO), EID,
                              VisibleID, FromWeight, ToWeight, Days (calendar days between
                              the two scans' local dates), Gain and DailyGain (empty when
                              either weight is unreadable or Days is 0); the summary
                              (counts, mean, median, lowest and highest daily gain, total
                              gain) goes to standard error

Records are printed as --format chooses:
  tsv (the default)  tab-separated text: a header line of field names, then one line per
                     record; a backslash, tab, carriage return or line feed in a value is
                     written as \\, \t, \r or \n, any other control character as \xHH (ESC
                     as \x1b). Date-times are day counts since 1899-12-30.
  csv                RFC 4180: a header line of field names, fields separated by commas,
                     CR LF after every record; a field holding a comma, double quote, CR or
                     LF is put in double quotes, with its double quotes doubled.
  json               an array of objects, one per record, keyed by the field names;
                     numbers as numbers, texts as strings.
In csv and json, date-times are ISO 8601 with milliseconds and the local offset, e.g.
2019-03-07T14:05:09.000+13:00 (never "Z"); a missing date is empty (csv) or null (json).

Options:
  --db PATH                   use another database file
  --debug                     also write the debug lines to the log
                              ($XDG_STATE_HOME/Kestrun/kestrun.log)
  --version                   print the version
  --help                      show this text

Exit codes:
  0  success
  1  the database cannot be opened, the log-in was refused, Collect Scans failed in
     part or whole (the message says what; what failed is tried again next time), there
     are no scans to export, the export file cannot be written, no session or lookup
     matches (also: a compared session or a weighed EID that is not stored), the
     session is archived already, or the cloud did not take an archive or visible-ID
     change (nothing is changed then; the message gives the reason), a DNL
     file with no EIDs or an impossible header date, or lookups the cloud did not take,
     no scan with a valid EID for a nait or eids file, a reconcile --session that matches
     none, or a file import-ids cannot read (nothing is written then)
  2  bad usage (one line on standard error says what: also an unknown trait, a session
     compared with itself, weights of an EID of not 15 digits that no scan has), collect
     or import-dnl without a stored account (log in first), or an EID with lookups of
     several other accounts
)";

// One row of the dispatch table. main finds a row by name, commandProblem checks the positional
// arguments and the options given against its two strings, and run gets the parsed Call.
struct Command
{
    // The word after the global options; findCommand matches it exactly, letter case included.
    const char *name;
    const char *arguments; // their names, after the command's name
    const char *options; // those it takes besides --db, --debug, --help and --version
    // The int it returns becomes the process exit code and, when not 0, triggers the failure log
    // entry in main.
    int (*run)(const Call &);
};

// The read-only commands: one look at the store through a workspace, printed in the chosen
// form; nothing is printed of a store that cannot be read whole.
const Command kCommands[] = {
    {"status", "", "", statusCommand},
    {"sessions", "", "format", sessionsCommand},
    {"scans", "", "session eid format", scansCommand},
    {"lookups", "", "format", lookupsCommand},
    {"login", "EMAIL", "", loginCommand},
    {"collect", "", "full", collectCommand},
    {"export", "",
        "session eid fields quoted text type date-format encoding header out sender receiver date "
        "current-visible-ids",
        exportCommand},
    {"reconcile", "", "session format", reconcileCommand},
    {"archive", "UID", "yes", archiveCommand},
    {"set-visible-id", "EID VALUE", "", setVisibleIdCommand},
    {"import-dnl", "FILE", "", importDnlCommand},
    {"import-ids", "FILE", "dry-run yes format", importIdsCommand},
    {"backup", "[FILE]", "", backupCommand},
    {"restore", "FILE", "", restoreCommand},
    {"traits", "", "format", traitsCommand},
    {"set-trait", "CAPTION TRAIT", "", setTraitCommand},
    {"animals", "", "format", animalsCommand},
    {"weights", "EID", "format", weightsCommand},
    {"compare", "FROM_UID TO_UID", "format", compareCommand},
};
// A linear search over kCommands. It returns null for an unknown name, which main reports as a
// usage error.
const Command *findCommand(const QString &name)
{
    // Comparing with QLatin1String avoids building a QString per row; the names are plain ASCII.
    for (const Command &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// The parser's complaint in one line: the option as it was typed, without Qt's quotes.
QString parseProblem(const QCommandLineParser &parser, const QStringList &arguments)
{
    // Qt's own text is replaced for unknown options so the user sees the option as typed.
    // unknownOptionNames gives names without dashes, so the arguments are scanned for the long
    // form. For example, --colour=red yields "unknown option --colour", while an unmatched name
    // such as q yields "unknown option -q".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        // Only the first unknown option is reported, even when several were given.
        const QString name = unknown.first();
        const QString longForm = QStringLiteral("--") + name;
        for (const QString &a : arguments)
            if (a == longForm || a.startsWith(longForm + QLatin1Char('=')))
                return QStringLiteral("unknown option ") + longForm;
        // No argument matched the long form, so it is shown as a short option.
        return QStringLiteral("unknown option -") + name;
    }
    // Other parse errors keep Qt's wording in the house style: apostrophes removed, no final full
    // stop, and a lowered first letter. For example, a message such as Missing value after '--db'.
    // becomes "missing value after --db".
    QString text = parser.errorText();
    text.remove(QLatin1Char('\''));
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    // Guarded because text[0] is out of range on an empty string.
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Why the command cannot run with what it was given; empty when it can.
QString commandProblem(
    const Command &command, const QStringList &args, const QCommandLineParser &parser)
{
    const QString name = QLatin1String(command.name);
    // The argument names are split on spaces; for example, "EID VALUE" gives two required names,
    // and "[FILE]" one optional name.
    const QStringList wanted
        = QString::fromLatin1(command.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A name in brackets may be left out.
    const auto required = std::count_if(wanted.cbegin(), wanted.cend(),
        [](const QString &w) { return !w.startsWith(QLatin1Char('[')); });
    // For example, set-visible-id with one argument gives "set-visible-id needs EID VALUE". backup
    // with none passes, since [FILE] is not counted as required.
    if (args.size() < required)
        return name + QStringLiteral(" needs ") + wanted.join(QLatin1Char(' '));
    // Surplus arguments are reported by the first extra one. For example, restore a b gives
    // "restore takes only FILE, not b", and status x gives "status takes no argument x".
    if (args.size() > wanted.size())
        return wanted.isEmpty() ? name + QStringLiteral(" takes no argument ") + args.first()
                                : name + QStringLiteral(" takes only ")
                + wanted.join(QLatin1Char(' ')) + QStringLiteral(", not ") + args[wanted.size()];
    // optionNames lists only the options actually given. --help and --version never reach this
    // loop, because main returns before calling it.
    const QStringList taken
        = QString::fromLatin1(command.options).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Only the first option the command does not list is reported; for example, sessions --yes
    // gives "sessions does not take --yes".
    for (const QString &option : parser.optionNames()) {
        // --db and --debug pass for every command, since main uses them itself.
        if (option == u"db" || option == u"debug" || taken.contains(option))
            continue;
        return name + QStringLiteral(" does not take --") + option;
    }
    // An empty result means the command may run.
    return {};
}
} // namespace

// The order of checks matters. Parsing comes first, then help and version (which need no command),
// then the command lookup, the argument and option checks, and the format. Only after all usage
// checks does main start the log file and the cloud client, so a usage error returns before either
// is started.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrun"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUN_VERSION));

    const Options opt;
    QCommandLineParser parser;
    // Every option of every command is registered on one parser; commandProblem later refuses
    // those the chosen command does not take.
    parser.addOptions({opt.help, opt.version, opt.debug, opt.db, opt.session, opt.eid, opt.fields,
        opt.quoted, opt.text, opt.type, opt.dateFormat, opt.encoding, opt.header, opt.out, opt.yes,
        opt.format, opt.full, opt.sender, opt.receiver, opt.date, opt.dryRun,
        opt.currentVisibleIds});
    // parse, not process, is used so a bad command line returns a usage error here instead of Qt
    // ending the process on its own.
    if (!parser.parse(app.arguments()))
        return usageError(parseProblem(parser, app.arguments()));
    // Help is checked before the command lookup, so kestrun-cli --help works alone and kestrun-cli
    // bogus --help prints the help rather than an error.
    if (parser.isSet(opt.help)) {
        out() << kHelp << "\nThe date formats of export:\n";
        // The patterns --date-format accepts are appended after the help text, one per line.
        for (const QString &f : ScanDateFormats())
            out() << "  " << f << '\n';
        return 0;
    }
    // Like help, --version wins over any command on the same line.
    if (parser.isSet(opt.version)) {
        out() << "Kestrun " << KESTRUN_VERSION << '\n';
        return 0;
    }
    QStringList args = parser.positionalArguments();
    // Global options alone, such as kestrun-cli --db x, leave no positional argument.
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    // The first positional argument is the command and the rest are its arguments, so options may
    // stand anywhere on the line.
    const QString name = args.takeFirst();
    const Command *command = findCommand(name);
    if (!command)
        return usageError(QStringLiteral("unknown command ") + name);
    if (const QString problem = commandProblem(*command, args, parser); !problem.isEmpty())
        return usageError(problem);
    // Tsv unless --format names another. An allowed --format with an unknown name, such as
    // --format xml, is a usage error that lists the three known names.
    CliFormat format = CliFormat::Tsv;
    if (parser.isSet(opt.format) && !cliFormatFromName(parser.value(opt.format), format))
        return usageError(
            QStringLiteral("unknown format %1 (tsv, csv or json)").arg(parser.value(opt.format)));

    // The log is started only after all usage checks. --debug decides whether debug lines are
    // written, and the first such line records the version and the arguments without the program
    // path.
    startLogFile();
    setLogDebugLines(parser.isSet(opt.debug));
    debugLog(
        QStringLiteral("kestrun-cli %1: %2")
            .arg(QStringLiteral(KESTRUN_VERSION), app.arguments().mid(1).join(QLatin1Char(' '))));

    // --db replaces the default path from scansDbFileName.
    const QString dbFileName = parser.isSet(opt.db) ? parser.value(opt.db) : scansDbFileName();
    // Every table operation goes to the scan storage account, as in the window.
    AzureStart('S');
    int rc = 0;
    // An error no command expects (out of memory on a huge file, say) ends the run with words,
    // not an abort.
    try {
        // The Call carries the remaining positional arguments, the parser, the option set, the
        // database path and the format, in that order.
        rc = command->run({args, parser, opt, dbFileName, format});
    } catch (const std::exception &e) {
        err() << "Stopped by an unexpected error: "
              << withoutSecrets(QString::fromLocal8Bit(e.what())) << '\n';
        rc = 1;
    }
    // AzureStop runs on the normal path and after a caught exception alike, since both calls sit
    // outside the try.
    AzureStop();
    // Flushed before the failure is logged with the command name and the trimmed errorWritten()
    // text.
    err().flush();
    if (rc != 0)
        logFailure(QStringLiteral("kestrun-cli %1: %2")
                       .arg(name, QString::fromLocal8Bit(errorWritten()).trimmed()));
    return rc;
}
