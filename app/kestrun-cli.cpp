// Command-line companion: the local store and Collect Scans for scripts, scheduled jobs and
// support.
#include "CollectScans.h"
#include "LocalLists.h"
#include "RecordEdits.h"
#include "ScanCsv.h"
#include "ScanFiles.h"
#include "Workspace.h"
#include "cliFormat.h"
#include "dbBackup.h"
#include "kestrunVersion.h"
#include "qzBackendless.h"
#include "qzCloud.h"
#include "qzDNL.h"
#include "qzLog.h"
#include "qzLogFile.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <termios.h>
#include <unistd.h>

namespace {
// Set by Ctrl+C or SIGTERM while a long command runs: it stops the way the window's Cancel
// does, so the store is left whole and the user is told what waits for the next run.
std::atomic<bool> interrupted = false;
static_assert(std::atomic<bool>::is_always_lock_free);

// While alive, the first SIGINT or SIGTERM asks the running command to stop; a second one
// ends the process at once (the handler is reset after the first).
class InterruptCancels
{
public:
    InterruptCancels()
    {
        struct sigaction sa
        {
        };
        sa.sa_handler = [](int) { interrupted = true; };
        sa.sa_flags = SA_RESETHAND;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &m_oldInt);
        sigaction(SIGTERM, &sa, &m_oldTerm);
    }
    ~InterruptCancels()
    {
        sigaction(SIGINT, &m_oldInt, nullptr);
        sigaction(SIGTERM, &m_oldTerm, nullptr);
    }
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

// The shell's exit code for a run ended by an interrupt.
constexpr int kInterruptedExit = 130;
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

// Standard error, also kept: a run that fails leaves its words in the log for support.
class ErrorChannel : public QIODevice
{
public:
    ErrorChannel() { open(QIODevice::WriteOnly); }
    QByteArray written;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        std::fwrite(data, 1, size_t(size), stderr);
        std::fflush(stderr);
        if (written.size() < 64 * 1024)
            written.append(data, size);
        return size;
    }
};

ErrorChannel &errorChannel()
{
    static ErrorChannel c;
    return c;
}

QTextStream &err()
{
    static QTextStream s(&errorChannel());
    return s;
}

// A call that cannot be right: one line, and exit code 2.
int usageError(const QString &what)
{
    err() << "kestrun-cli: " << what << ". Try --help\n";
    err().flush();
    return 2;
}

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
         [--header] [--out FILE]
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
                              Herdcode, Creator (any letter case), separated by commas;
                              --fields= (empty) writes empty lines. --date-format
                              is one of the dialog's 14 patterns (listed below; default:
                              the one last chosen in the dialog, else the first).
                              --encoding utf-8 writes UTF-8 (with a byte-order mark, by
                              which spreadsheets know it, as the dialog does) instead of
                              code page 1252, whose missing characters become "?" (a
                              warning says how many). --header writes first a line of the
                              field names (the session's value names with --session).
                              Without --out the file goes to standard output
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
  backup [FILE]               write a copy of the local database, encrypted as it is, while
                              it may be in use; by default beside it, named
                              scans.db.backup-YYYYMMDD-HHMMSS; prints the copy's name
  restore FILE                check FILE (PRAGMA integrity_check, Kestrun's tables) and put
                              its contents in place of the local database's; the database it
                              replaces is kept beside it as scans.db.replaced-YYYYMMDD-HHMMSS
                              (a damaged copy, a full disk or a running collect change
                              nothing)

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
     matches, the session is archived already, or the cloud did not take an archive or
     visible-ID change (nothing is changed then; the message gives the reason), a DNL
     file with no EIDs or an impossible header date, or lookups the cloud did not take
  2  bad usage (one line on standard error says what), collect or import-dnl without a
     stored account (log in first), or an EID with lookups of several other accounts
)";

int cannotOpen(const QString &dbFileName)
{
    // A mistyped --db: say so, rather than suggest deleting a database.
    const QString folder = QFileInfo(dbFileName).absolutePath();
    if (!QFileInfo(folder).isDir())
        err() << "The folder " << folder
              << (QFileInfo::exists(folder) ? " is no folder.\n" : " does not exist.\n");
    else
        err() << databaseFailureText(dbFileName) << '\n';
    return 1;
}

// A store that opens but cannot be read whole: nothing of it is printed as if it were all.
int cannotRead(const QString &dbFileName, const QString &why)
{
    dbClose();
    err() << databaseReadFailureText(dbFileName, why) << '\n';
    return 1;
}

QString readPassword()
{
    const bool tty = isatty(STDIN_FILENO);
    termios saved {};
    if (tty) {
        err() << "Password: ";
        err().flush();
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
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

int login(const QString &dbFileName, const QString &email)
{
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
bool parseFieldList(const QString &text, std::vector<TScanField> &fields, QString &problem)
{
    fields.clear();
    if (text.trimmed().isEmpty())
        return true;
    for (const QString &part : text.split(QLatin1Char(','))) {
        TScanField f {};
        if (!scanFieldFromName(part.trimmed(), f)) {
            problem = QStringLiteral("unknown field ") + part.trimmed();
            return false;
        }
        if (std::find(fields.begin(), fields.end(), f) != fields.end()) {
            problem = QStringLiteral("field given twice: ") + part.trimmed();
            return false;
        }
        fields.push_back(f);
    }
    return true;
}

struct ExportOptions
{
    QString session;
    QString eid;
    bool fieldsSet = false;
    QString fields;
    QString quoted;
    QString text;
    QString type;
    bool dateFormatSet = false;
    QString dateFormat;
    QString encoding;
    bool header = false;
    QString out;
};

// "U+4E2D": the code point of one character.
QString codePoint(const QString &character)
{
    const QList<uint> ucs4 = character.toUcs4();
    return QStringLiteral("U+%1")
        .arg(ucs4.isEmpty() ? 0u : ucs4.first(), 4, 16, QLatin1Char('0'))
        .toUpper();
}

int exportScans(const QString &dbFileName, const ExportOptions &o)
{
    QString problem;
    std::vector<TScanField> fields;
    std::vector<TScanField> quoted;
    std::vector<TScanField> asText;
    if (!parseFieldList(o.fieldsSet ? o.fields : QString(), fields, problem)
        || !parseFieldList(o.quoted, quoted, problem) || !parseFieldList(o.text, asText, problem))
        return usageError(problem);
    TExportType type = exportTypeOfFileName(o.out);
    if (!o.type.isEmpty() && !exportTypeFromName(o.type, type))
        return usageError(
            QStringLiteral("unknown type %1 (csv, xlsx, geojson or kml)").arg(o.type));
    if (type == TExportType::Xlsx && o.out.isEmpty())
        return usageError(QStringLiteral("an xlsx file needs --out FILE"));
    if (type != TExportType::Csv
        && (!o.quoted.isEmpty() || !o.text.isEmpty() || !o.encoding.isEmpty() || o.header))
        return usageError(QStringLiteral("--quoted, --text, --encoding and --header are for "
                                         "csv only; a %1 file has its own header and is UTF-8")
                              .arg(exportTypeName(type)));
    const QString encoding = o.encoding.toLower();
    const bool utf8 = encoding == u"utf-8" || encoding == u"utf8";
    if (!utf8 && !encoding.isEmpty() && encoding != u"cp1252" && encoding != u"windows-1252")
        return usageError(QStringLiteral("unknown encoding %1 (cp1252 or utf-8)").arg(o.encoding));
    TExportColumns columns;
    if (!o.fieldsSet) {
        columns = defaultExportColumns();
    } else {
        for (TScanField f : fields)
            columns.push_back({f, true, false});
    }
    for (TExportColumn &c : columns) {
        c.Quoted = std::find(quoted.begin(), quoted.end(), c.Field) != quoted.end();
        c.Text = std::find(asText.begin(), asText.end(), c.Field) != asText.end();
    }

    // As the dialog opens: the stored pattern when it is one of the list, else the first.
    TTagSettings settings;
    settings.Load();
    int format = scanDateFormatIndex(o.dateFormatSet ? o.dateFormat : settings.ScanDateFormat);
    if (format < 0 && o.dateFormatSet)
        return usageError(QStringLiteral("unknown date format ") + o.dateFormat);
    if (format < 0)
        format = 0;

    if (!dbOpenScans(dbFileName))
        return cannotOpen(dbFileName);
    QString why;
    TScanList scans = QueryScans(o.session, o.eid, &why);
    if (!why.isEmpty())
        return cannotRead(dbFileName, why);
    // The header names the values as the dialog does: by the session shown, and for all
    // scans or an animal's by the All Scans view's names.
    TScanSession named;
    named.Name = o.eid.isEmpty() ? QStringLiteral("All Scans") : o.eid;
    named.Value1Name = QStringLiteral("Value 1");
    named.Value2Name = QStringLiteral("Value 2");
    named.Value3Name = QStringLiteral("Value 3");
    // The sessions give the Session and SessionDate fields, and the names of one session's
    // values.
    const TScanSessionList sessions = QueryScanSessions(&why);
    if (!why.isEmpty())
        return cannotRead(dbFileName, why);
    const TSessionIndex index = sessionIndex(sessions);
    if (o.eid.isEmpty() && !o.session.isEmpty())
        if (const TScanSession *s = index.value(o.session, nullptr))
            named = *s;
    dbClose();
    if (scans.empty()) {
        err() << "No scans to export\n";
        return 1;
    }
    TScanRefs refs;
    refs.reserve(scans.size());
    for (const auto &s : scans)
        refs.push_back(s.get());
    if (type != TExportType::Csv) {
        // For standard output the file is made whole first, so a failure prints nothing.
        QTemporaryDir scratch;
        const QString target = o.out.isEmpty()
            ? scratch.filePath(QStringLiteral("scans.") + exportTypeName(type))
            : o.out;
        const TScanFileResult r
            = writeScanTable(target, type, refs, columns, ScanDateFormats()[format], named, index);
        if (r.leftOut > 0)
            err() << leftOutText(r.leftOut) << '\n';
        if (!r.ok) {
            err() << r.error << '\n';
            return 1;
        }
        if (o.out.isEmpty()) {
            QFile made(target);
            QFile stdOut;
            if (!made.open(QIODevice::ReadOnly) || !stdOut.open(stdout, QIODevice::WriteOnly)) {
                err() << "Cannot write to standard output. " << made.errorString() << '\n';
                return 1;
            }
            while (!made.atEnd())
                stdOut.write(made.read(1 << 20));
        }
        return 0;
    }
    const TScanDatePattern pattern(ScanDateFormats()[format], regionalSeparators());
    QString text = crlfLines(exportText(refs, columns, pattern, &index));
    if (o.header)
        text.prepend(exportHeaderLine(columns, named) + QLatin1String("\r\n"));
    // The export dialog's bytes for the same choice.
    const QByteArray bytes
        = csvEncode(text, utf8 ? TCsvEncoding::Utf8 : TCsvEncoding::CodePage1252);
    if (!utf8) {
        // Written as before, so scripts go on working, but not silently.
        if (const Cp1252Unencodable lost = cp1252Unencodable(text); lost.count > 0) {
            err() << "kestrun-cli: " << lost.count
                  << (lost.count == 1 ? " character cannot" : " characters cannot")
                  << " be written in code page 1252 and " << (lost.count == 1 ? "was" : "were")
                  << " written as \"?\"; the first is \"" << lost.first << "\" ("
                  << codePoint(lost.first) << "). Give --encoding utf-8 to keep them.\n";
            err().flush();
        }
    }
    if (o.out.isEmpty()) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (!writeCsvFile(o.out, bytes, &problem)) {
        err() << problem << '\n';
        return 1;
    }
    return 0;
}

int collect(const QString &dbFileName, bool full)
{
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
int backupCommand(const QString &dbFileName, const QString &file)
{
    const QString copy = !file.isEmpty() ? file
                                         : dbFileName + QStringLiteral(".backup-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    if (QFileInfo::exists(copy)) {
        err() << copy << " exists already; give another name.\n";
        return 1;
    }
    if (QString why; !dbBackup(dbFileName, copy, &why)) {
        err() << why << '\n';
        return 1;
    }
    out() << "Copied the local database to " << copy << ".\n";
    return 0;
}

int restoreCommand(const QString &dbFileName, const QString &file)
{
    QString kept, why;
    if (!dbRestore(dbFileName, file, &kept, &why)) {
        err() << why << '\n';
        return 1;
    }
    out() << "Restored the local database from " << file << '.';
    if (!kept.isEmpty())
        out() << " The one it replaced is kept as " << kept << '.';
    out() << '\n';
    return 0;
}

// The store read into the workspace; 0, or the exit code of the failure (printed).
int reloadOrFail(Workspace &ws)
{
    QString why;
    switch (ws.reload(&why)) {
    case Workspace::ReloadStatus::Done:
        return 0;
    case Workspace::ReloadStatus::NotOpened:
        return cannotOpen(ws.dbFileName());
    case Workspace::ReloadStatus::ReadFailed:
        break;
    }
    return cannotRead(ws.dbFileName(), why);
}

// The pages' edits for scripts: the same stores, the same order, the same messages. Ctrl+C
// ends the wait for the cloud at once; the local store is then left as it was.
int archive(const QString &dbFileName, const QString &uid, bool yes)
{
    Workspace ws(dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    const TScanSession *session = nullptr;
    for (const auto &s : ws.sessions())
        if (s->Uid == uid) {
            session = s.get();
            break;
        }
    if (!session || uid.isEmpty()) {
        err() << "No stored session has the Uid " << uid << ".\n";
        return 1;
    }
    if (isArchived(*session)) {
        err() << "Session \"" << session->Name << "\" is archived already.\n";
        return 1;
    }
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
    const InterruptCancels interrupts;
    const EditResult r = ws.archive(shown, &interrupted);
    if (const QString text = archiveResultText(shown, r); !text.isEmpty()) {
        err() << text << '\n';
        return r.status == EditStatus::Cancelled ? kInterruptedExit : 1;
    }
    out() << "Archived session \"" << shown.Name << "\".\n";
    return 0;
}

int setVisibleIdCommand(const QString &dbFileName, const QString &eid, const QString &value)
{
    Workspace ws(dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    const QString email = ws.settings().Email;
    std::vector<const TVisIDLookup *> matching;
    for (const auto &l : ws.lookups())
        if (l->Eid == eid)
            matching.push_back(l.get());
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
int importDnl(const QString &fileName)
{
    TTagSettings settings;
    settings.Load();
    // The table writes need only the owner's address, not the password.
    if (settings.Email.isEmpty()) {
        err() << "No account is stored; log in first (kestrun-cli login EMAIL).\n";
        return 2;
    }
    const QString path = QFileInfo(fileName).absoluteFilePath();
    TVisIDLookupList list;
    try {
        list = VisIdsFromDNL(path, settings.Email);
    } catch (const EConvertError &e) {
        err() << dnlBadDateText(path, QString::fromUtf8(e.what())) << '\n';
        return 1;
    }
    if (list.empty()) {
        err() << dnlNoEidsText(path) << '\n';
        return 1;
    }
    const InterruptCancels interrupts;
    const DnlImportResult r = storeDnlLookups(list, {}, &interrupted);
    FreeLookupList(list);
    (r.failed > 0 || r.cancelled ? err() : out()) << dnlImportSummary(path, r) << '\n';
    return r.cancelled ? kInterruptedExit : r.failed > 0 ? 1 : 0;
}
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

struct Command
{
    const char *name;
    const char *arguments; // their names, after the command's name
    const char *options; // those it takes besides --db, --debug, --help and --version
    int (*run)(const Call &);
};

// The read-only commands: one look at the store through a workspace, printed in the chosen
// form; nothing is printed of a store that cannot be read whole.
int list(const Call &c, const std::function<CliTable(const Workspace &)> &table)
{
    Workspace ws(c.dbFileName);
    if (const int rc = reloadOrFail(ws))
        return rc;
    out() << formatTable(table(ws), c.format);
    out().flush();
    return 0;
}

int scansList(const Call &c)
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

const Command kCommands[] = {
    {"status", "", "",
        [](const Call &c) {
            Workspace ws(c.dbFileName);
            if (const int rc = reloadOrFail(ws))
                return rc;
            out() << statusLine(countScans(ws.sessions())) << '\n';
            return 0;
        }},
    {"sessions", "", "format",
        [](const Call &c) {
            return list(c, [](const Workspace &ws) { return sessionsTable(ws.sessions()); });
        }},
    {"scans", "", "session eid format", [](const Call &c) { return scansList(c); }},
    {"lookups", "", "format",
        [](const Call &c) {
            return list(c, [](const Workspace &ws) { return lookupsTable(ws.lookups()); });
        }},
    {"login", "EMAIL", "", [](const Call &c) { return login(c.dbFileName, c.args[0]); }},
    {"collect", "", "full",
        [](const Call &c) { return collect(c.dbFileName, c.parser.isSet(c.opt.full)); }},
    {"export", "", "session eid fields quoted text type date-format encoding header out",
        [](const Call &c) {
            ExportOptions o;
            o.session = c.parser.value(c.opt.session);
            o.eid = c.parser.value(c.opt.eid);
            o.fieldsSet = c.parser.isSet(c.opt.fields);
            o.fields = c.parser.value(c.opt.fields);
            o.quoted = c.parser.value(c.opt.quoted);
            o.text = c.parser.value(c.opt.text);
            o.type = c.parser.value(c.opt.type);
            o.dateFormatSet = c.parser.isSet(c.opt.dateFormat);
            o.dateFormat = c.parser.value(c.opt.dateFormat);
            o.encoding = c.parser.value(c.opt.encoding);
            o.header = c.parser.isSet(c.opt.header);
            o.out = c.parser.value(c.opt.out);
            return exportScans(c.dbFileName, o);
        }},
    {"archive", "UID", "yes",
        [](const Call &c) { return archive(c.dbFileName, c.args[0], c.parser.isSet(c.opt.yes)); }},
    {"set-visible-id", "EID VALUE", "",
        [](const Call &c) { return setVisibleIdCommand(c.dbFileName, c.args[0], c.args[1]); }},
    {"import-dnl", "FILE", "", [](const Call &c) { return importDnl(c.args[0]); }},
    {"backup", "[FILE]", "",
        [](const Call &c) { return backupCommand(c.dbFileName, c.args.value(0)); }},
    {"restore", "FILE", "", [](const Call &c) { return restoreCommand(c.dbFileName, c.args[0]); }},
};

const Command *findCommand(const QString &name)
{
    for (const Command &c : kCommands)
        if (name == QLatin1String(c.name))
            return &c;
    return nullptr;
}

// The parser's complaint in one line: the option as it was typed, without Qt's quotes.
QString parseProblem(const QCommandLineParser &parser, const QStringList &arguments)
{
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
        const QString name = unknown.first();
        const QString longForm = QStringLiteral("--") + name;
        for (const QString &a : arguments)
            if (a == longForm || a.startsWith(longForm + QLatin1Char('=')))
                return QStringLiteral("unknown option ") + longForm;
        return QStringLiteral("unknown option -") + name;
    }
    QString text = parser.errorText();
    text.remove(QLatin1Char('\''));
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// Why the command cannot run with what it was given; empty when it can.
QString commandProblem(
    const Command &command, const QStringList &args, const QCommandLineParser &parser)
{
    const QString name = QLatin1String(command.name);
    const QStringList wanted
        = QString::fromLatin1(command.arguments).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A name in brackets may be left out.
    const auto required = std::count_if(wanted.cbegin(), wanted.cend(),
        [](const QString &w) { return !w.startsWith(QLatin1Char('[')); });
    if (args.size() < required)
        return name + QStringLiteral(" needs ") + wanted.join(QLatin1Char(' '));
    if (args.size() > wanted.size())
        return wanted.isEmpty() ? name + QStringLiteral(" takes no argument ") + args.first()
                                : name + QStringLiteral(" takes only ")
                + wanted.join(QLatin1Char(' ')) + QStringLiteral(", not ") + args[wanted.size()];
    const QStringList taken
        = QString::fromLatin1(command.options).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &option : parser.optionNames()) {
        if (option == u"db" || option == u"debug" || taken.contains(option))
            continue;
        return name + QStringLiteral(" does not take --") + option;
    }
    return {};
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Kestrun"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KESTRUN_VERSION));

    const Options opt;
    QCommandLineParser parser;
    parser.addOptions({opt.help, opt.version, opt.debug, opt.db, opt.session, opt.eid, opt.fields,
        opt.quoted, opt.text, opt.type, opt.dateFormat, opt.encoding, opt.header, opt.out, opt.yes,
        opt.format, opt.full});
    if (!parser.parse(app.arguments()))
        return usageError(parseProblem(parser, app.arguments()));
    if (parser.isSet(opt.help)) {
        out() << kHelp << "\nThe date formats of export:\n";
        for (const QString &f : ScanDateFormats())
            out() << "  " << f << '\n';
        return 0;
    }
    if (parser.isSet(opt.version)) {
        out() << "Kestrun " << KESTRUN_VERSION << '\n';
        return 0;
    }
    QStringList args = parser.positionalArguments();
    if (args.isEmpty())
        return usageError(QStringLiteral("no command given"));
    const QString name = args.takeFirst();
    const Command *command = findCommand(name);
    if (!command)
        return usageError(QStringLiteral("unknown command ") + name);
    if (const QString problem = commandProblem(*command, args, parser); !problem.isEmpty())
        return usageError(problem);
    CliFormat format = CliFormat::Tsv;
    if (parser.isSet(opt.format) && !cliFormatFromName(parser.value(opt.format), format))
        return usageError(
            QStringLiteral("unknown format %1 (tsv, csv or json)").arg(parser.value(opt.format)));

    startLogFile();
    setLogDebugLines(parser.isSet(opt.debug));
    debugLog(
        QStringLiteral("kestrun-cli %1: %2")
            .arg(QStringLiteral(KESTRUN_VERSION), app.arguments().mid(1).join(QLatin1Char(' '))));

    const QString dbFileName = parser.isSet(opt.db) ? parser.value(opt.db) : scansDbFileName();
    // Every table operation goes to the scan storage account, as in the window.
    AzureStart('S');
    int rc = 0;
    // An error no command expects (out of memory on a huge file, say) ends the run with words,
    // not an abort.
    try {
        rc = command->run({args, parser, opt, dbFileName, format});
    } catch (const std::exception &e) {
        err() << "Stopped by an unexpected error: "
              << withoutSecrets(QString::fromLocal8Bit(e.what())) << '\n';
        rc = 1;
    }
    AzureStop();
    err().flush();
    if (rc != 0)
        logFailure(QStringLiteral("kestrun-cli %1: %2")
                       .arg(name, QString::fromLocal8Bit(errorChannel().written).trimmed()));
    return rc;
}
