#include "CliCommon.h"

#include "dbBackup.h"

#include <QFileInfo>

int restoreCommand(const Call &c)
{
    const QString &dbFileName = c.dbFileName;
    const QString &file = c.args[0];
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
