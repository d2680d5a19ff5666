// Holds the write lock of a Kestrun database, as another program busy with it would, until its
// standard input closes.
#include "qzSQL.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2 || !dbOpenScans(QString::fromLocal8Bit(argv[1])))
        return 1;
    if (!DoSQL(QStringLiteral("BEGIN EXCLUSIVE")))
        return 1;
    std::puts("locked");
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    DoSQL(QStringLiteral("ROLLBACK"));
    dbClose();
    return 0;
}
