#pragma once

#include "dbWriters.h"
#include "qzSQL.h"

#include <QFile>

// A store with a damaged page, as a failing disk or a cut power line leaves one: 600 lookups of
// `creator` fill the last part of the file, and a few of their pages are spoiled. False when the
// store could not be made.
inline bool makeDamagedStore(const QString &db, const QString &creator)
{
    if (!dbOpenScans(db))
        return false;
    {
        DbTransaction tx;
        for (int i = 0; i < 600; ++i) {
            TVisIDLookup l;
            l.Creator = creator;
            l.Eid = QString::number(982000420200000LL + i);
            l.VisibleID = QString(300, QLatin1Char(char('a' + i % 26))); // rows fill whole pages
            if (!dbInsert(l))
                return false;
        }
        if (!tx.commit())
            return false;
    }
    dbClose();
    QFile f(db);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    for (qint64 at = f.size() * 3 / 4; at < f.size() - 4096; at += 4096) {
        f.seek(at + 500);
        f.write(QByteArray(16, '\x5a'));
    }
    return true;
}
