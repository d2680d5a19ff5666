/*
 * Stores the visible IDs of a DNL file as cloud lookups for the stored account. It loads the
 * settings, checks that the path is a regular file, converts the file with VisIdsFromDNL, then
 * hands the list to storeDnlLookups under interrupt handling and frees the list.
 */
#include "CliCommon.h"

#include "qzDNL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QFileInfo>

int importDnlCommand(const Call &c)
{
    const QString &fileName = c.args[0];
    TTagSettings settings;
    settings.Load();
    // The table writes need only the owner's address, not the password.
    if (settings.Email.isEmpty()) {
        err() << "No account is stored; log in first (kestrun-cli login EMAIL).\n";
        return 2;
    }
    const QString path = QFileInfo(fileName).absoluteFilePath();
    // Said as such, not as a file without EIDs.
    if (!QFileInfo(path).isFile()) {
        err() << (QFileInfo::exists(path) ? "Not a file: " : "No such file: ") << path << '\n';
        return 1;
    }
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
    // A cancel wins over failures: a cancelled run exits with kInterruptedExit even when some
    // lookups also failed.
    return r.cancelled ? kInterruptedExit : r.failed > 0 ? 1 : 0;
}
