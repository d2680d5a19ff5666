// Opens the export dialog for N scans and saves them (the scripted save dialog answers), then
// formats the same lines with a bare loop in the same run; prints both times and their ratio.
// Then each file type's writer against the CSV writer for the same scans and fields.
// Beside each writer, the floor: its file's bytes written and synced with bare calls.
//   export_bench [--scans N] [--rounds R] [--types xlsx,geojson,kml] [--keep DIR] [--store DB]
// --keep DIR leaves each writer's last file in DIR (to compare the bytes of two builds);
// --store DB also writes the scans and their sessions to a store, for timing or measuring
// kestrun-cli export on it (`kestrun-cli --db DB export --type kml --out x.kml`).
#include "Dialogs.h"
#include "ScanExport.h"
#include "ScanFiles.h"
#include "TApplication.h"
#include "dbWriters.h"
#include "qzSQL.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace {
std::vector<TScan> makeScans(int n)
{
    std::vector<TScan> scans(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        TScan &s = scans[size_t(i)];
        s.SessionUid = QStringLiteral("session-%1").arg(i / 500);
        s.Date = 45000.0 + i / 1000.0;
        s.Eid = QStringLiteral("9820004201%1").arg(i % 100000, 5, 10, QLatin1Char('0'));
        s.PremiseId = QStringLiteral("PIC1234");
        s.Value1 = QStringLiteral("Pen %1").arg(i % 12);
        s.Value2 = QString::number(300 + i % 200);
        s.Value3 = i % 7 ? QString() : QStringLiteral("lame \"left\"");
        s.VisibleID = QString::number(i % 5000);
        s.Sequence = i;
        // One scan in fifty had no fix.
        s.Latitude = i % 50 ? -38.1 - i / 1e6 : 0.0;
        s.Longitude = i % 50 ? 175.2 + i / 1e6 : 0.0;
    }
    return scans;
}

double msSince(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

// The floor of a file's writing: its bytes in one write and synced, as every writer syncs.
double bareWrite(const QString &fileName, const QByteArray &bytes)
{
    QElapsedTimer t;
    t.start();
    QFile out(fileName);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || out.write(bytes) != bytes.size()
        || ::fsync(out.handle()) != 0)
        return -1.0;
    out.close();
    return msSince(t);
}

QByteArray fileBytes(const QString &fileName)
{
    QFile in(fileName);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

bool writeStore(const QString &fileName, const std::vector<TScan> &scans)
{
    if (!dbOpenScans(fileName))
        return false;
    DbTransaction tx;
    for (size_t i = 0; i < scans.size(); i += 500) {
        TScanSession session;
        session.Uid = scans[i].SessionUid;
        session.Name = QStringLiteral("Weighing %1").arg(i / 500);
        session.Date = scans[i].Date;
        session.Value1Name = QStringLiteral("Pen");
        session.Value2Name = QStringLiteral("Weight");
        if (!dbInsert(session))
            return false;
    }
    int uid = 0;
    for (TScan s : scans) {
        s.Uid = QStringLiteral("scan-%1").arg(++uid);
        if (!dbInsert(s))
            return false;
    }
    const bool ok = tx.commit();
    dbClose();
    return ok;
}
} // namespace

int main(int argc, char **argv)
{
    int n = 200000;
    int rounds = 3;
    QString keep;
    QString store;
    QString types = QStringLiteral("xlsx,geojson,kml");
    for (int i = 1; i + 1 < argc; ++i) {
        if (!std::strcmp(argv[i], "--scans"))
            n = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--rounds"))
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--keep"))
            keep = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--store"))
            store = QString::fromLocal8Bit(argv[++i]);
        else if (!std::strcmp(argv[i], "--types"))
            types = QString::fromLocal8Bit(argv[++i]);
    }
    qputenv("QT_QPA_PLATFORM",
        qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication app(argc, argv);
    QTemporaryDir dir;

    std::vector<TScan> scans = makeScans(n);
    TScanRefs refs;
    for (TScan &s : scans)
        refs.push_back(&s);
    TScanSession session;
    session.Value1Name = QStringLiteral("Pen");
    session.Value2Name = QStringLiteral("Weight");

    double bestDialog = 1e300, bestBare = 1e300, bestOpen = 1e300;
    QByteArray dialogBytes, bareBytes;
    for (int r = 0; r < rounds; ++r) {
        const QString path = dir.filePath(QStringLiteral("dialog.csv"));
        QElapsedTimer t;
        t.start();
        {
            TExportF f(refs, session);
            f.show();
            QApplication::processEvents();
            bestOpen = std::min(bestOpen, msSince(t));
            DialogScript script;
            script.push({true, path});
            f.btExport->click();
            f.close();
        }
        bestDialog = std::min(bestDialog, msSince(t));
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            return 1;
        dialogBytes = in.readAll();

        // The bare loop: the same lines, CR LF, code page 1252, written.
        t.restart();
        {
            const TScanDatePattern pattern(ScanDateFormats()[0], regionalSeparators());
            const TExportColumns columns = defaultExportColumns();
            QString text;
            for (const TScan *s : refs) {
                appendScanLine(text, *s, columns, pattern);
                text += QLatin1String("\r\n");
            }
            bareBytes = toCodePage1252(text);
            QFile out(dir.filePath(QStringLiteral("bare.csv")));
            if (!out.open(QIODevice::WriteOnly) || out.write(bareBytes) != bareBytes.size())
                return 1;
        }
        bestBare = std::min(bestBare, msSince(t));
    }
    if (dialogBytes != bareBytes) {
        std::fprintf(stderr, "the dialog's file differs from the bare loop's\n");
        return 1;
    }
    std::printf("scans %d, file %.1f MB, best of %d\n", n, dialogBytes.size() / 1e6, rounds);
    std::printf("dialog open (grid + preview, shown): %8.1f ms\n", bestOpen);
    std::printf("dialog open + save:                  %8.1f ms\n", bestDialog);
    std::printf("bare loop format + encode + write:   %8.1f ms\n", bestBare);
    std::printf("ratio dialog / bare:                 %8.2f\n", bestDialog / bestBare);

    // The writers alone, as kestrun-cli runs them: the CSV's text, encoded and written
    // beside the target, against each table type.
    // One scan in a hundred carries what the file types must escape or keep (the dialog, which
    // asks about characters its code page lacks, has had its turn).
    for (int i = 1; i < n; i += 100)
        scans[size_t(i)].Value3
            = QStringLiteral("<a & \"b\">\r\n\t\x01 =1+2 _x0041_ \U0001F404 caf\u00E9 ")
            + QChar(0xD800) + QChar(0xFFFF) + QChar(0x7F);
    const TExportColumns columns = defaultExportColumns();
    const QString pattern = ScanDateFormats()[0];
    const TSessionIndex sessions;
    double bestCsv = 1e300;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        const TScanDatePattern p(pattern, regionalSeparators());
        const QByteArray bytes = csvEncode(
            crlfLines(exportText(refs, columns, p, &sessions)), TCsvEncoding::CodePage1252);
        QString error;
        if (!writeCsvFile(dir.filePath(QStringLiteral("w.csv")), bytes, &error))
            return 1;
        bestCsv = std::min(bestCsv, msSince(t));
    }
    const QByteArray csvBytes = fileBytes(dir.filePath(QStringLiteral("w.csv")));
    double csvFloor = 1e300;
    for (int r = 0; r < rounds; ++r)
        csvFloor = std::min(csvFloor, bareWrite(dir.filePath(QStringLiteral("bare")), csvBytes));
    std::printf("csv writer:                          %8.1f ms, file %.1f MB; bare write + sync "
                "of its bytes %.1f ms\n",
        bestCsv, csvBytes.size() / 1e6, csvFloor);
    for (const QString &name : types.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        TExportType type {};
        if (!exportTypeFromName(name, type) || type == TExportType::Csv) {
            std::fprintf(stderr, "unknown type %s\n", qPrintable(name));
            return 2;
        }
        double best = 1e300;
        qint64 size = 0;
        for (int r = 0; r < rounds; ++r) {
            const QString file = dir.filePath(QStringLiteral("w.") + exportTypeName(type));
            QElapsedTimer t;
            t.start();
            const TScanFileResult res
                = writeScanTable(file, type, refs, columns, pattern, session, sessions);
            if (!res.ok) {
                std::fprintf(stderr, "%s\n", qPrintable(res.error));
                return 1;
            }
            best = std::min(best, msSince(t));
            size = QFileInfo(file).size();
        }
        if (!keep.isEmpty())
            QFile::copy(dir.filePath(QStringLiteral("w.") + exportTypeName(type)),
                QDir(keep).filePath(QStringLiteral("w.") + exportTypeName(type)));
        const QByteArray bytes
            = fileBytes(dir.filePath(QStringLiteral("w.") + exportTypeName(type)));
        double floor = 1e300;
        for (int r = 0; r < rounds; ++r)
            floor = std::min(floor, bareWrite(dir.filePath(QStringLiteral("bare")), bytes));
        std::printf("%-7s writer: %8.1f ms, file %.1f MB; bare write + sync of its bytes %.1f ms; "
                    "%s vs csv: %.2fx\n",
            qPrintable(exportTypeName(type)), best, size / 1e6, floor,
            qPrintable(exportTypeName(type)), best / bestCsv);
    }
    if (!store.isEmpty()) {
        if (!writeStore(store, scans)) {
            std::fprintf(stderr, "cannot write the store %s\n", qPrintable(store));
            return 1;
        }
        std::printf("store with %d scans: %s\n", n, qPrintable(store));
    }
    return 0;
}
