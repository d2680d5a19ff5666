/*
 * Imports visible IDs in two phases. First readIdFile parses the file, previewIdImport compares it
 * with the reloaded workspace lookups for the stored account, and the preview is printed. Then,
 * unless --dry-run is given, the user confirms and applyIdImport writes from that preview. The
 * reload must come before the preview, since the preview is built from ws.lookups().
 */
#include "CliCommon.h"

#include "VisIdImport.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QTextStream>

#include <unistd.h>

int importIdsCommand(const Call &c)
{
    const QString path = QFileInfo(c.args[0]).absoluteFilePath();
    Workspace ws(c.dbFileName);
    const QString email = ws.settings().Email;
    // The lookups belong to the stored account: the preview compares with its own.
    if (email.isEmpty()) {
        err() << "No account is stored; log in first (kestrun-cli login EMAIL).\n";
        return 2;
    }
    const TIdFile file = readIdFile(path);
    if (!file.ok) {
        err() << file.error << '\n';
        return 1;
    }
    if (const int rc = reloadOrFail(ws))
        return rc;
    const TIdPreview preview = previewIdImport(file, ws.lookups(), email);
    if (c.format == CliFormat::Json)
        out() << QJsonDocument(previewJson(preview)).toJson(QJsonDocument::Indented);
    else
        out() << previewText(preview, path);
    // Flushed before the question on standard error, so the preview appears above the prompt.
    out().flush();
    if (c.parser.isSet(c.opt.dryRun))
        return 0;
    if (!preview.anythingToWrite()) {
        err() << "Nothing to write: the visible IDs of " << path << " are stored already.\n";
        return 0;
    }
    // Unchanged rows are not counted: for example, 3 added and 2 changed ask about 5.
    const qsizetype count = qsizetype(preview.added.size() + preview.changed.size());
    // The question is asked only on a terminal; piped input without --yes goes straight to the
    // write.
    if (!c.parser.isSet(c.opt.yes) && isatty(STDIN_FILENO)) {
        err() << "Write these " << count << " visible IDs to the cloud and this computer? [y/N] ";
        err().flush();
        const QString answer = QTextStream(stdin).readLine().trimmed().toLower();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            err() << "Nothing was written.\n";
            return 0;
        }
    }
    const InterruptCancels interrupts;
    const TIdImportResult r = applyIdImport(preview, email, c.dbFileName, {}, &interrupted);
    const QString text = idImportResultText(r, path);
    // Whole only when the local store was written and the cloud had no failure and no cancel.
    // Anything less goes to standard error with exit 1, or kInterruptedExit on a cancel.
    const bool whole = r.storeWritten && r.cloud.failed == 0 && r.cloud.cancelled == 0;
    (whole ? out() : err()) << text << '\n';
    return r.cloud.cancelled > 0 ? kInterruptedExit : whole ? 0 : 1;
}
