/*
 * Copies the local database to the given file, or, when none is given, next to the database under
 * a name ending in .backup-yyyyMMdd-HHmmss in local time. It refuses to overwrite an existing file
 * and exits 1 on any failure.
 */
#include "CliCommon.h"

#include "dbBackup.h"

#include <QFileInfo>

int backupCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const QString file = c.args.value(0);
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
