#pragma once

// Shared by the offscreen suites of the Sessions, Scans and Visible IDs pages: a temp home
// with a real encrypted store, the main window shown offscreen, scripted dialogs, and the
// shared local table service for the cloud writes.
#include "AccountPage.h"
#include "AzuriteFixture.h"
#include "BackgroundWork.h"
#include "BusyLine.h"
#include "Dialogs.h"
#include "FaultServer.h"
#include "HomePage.h"
#include "KestrunU.h"
#include "MaintenancePage.h"
#include "ProgramState.h"
#include "ScansPage.h"
#include "SessionsPage.h"
#include "StringGrid.h"
#include "TApplication.h"
#include "TestHome.h"
#include "VisIdsPage.h"
#include "Workspace.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QAbstractItemModelTester>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProcess>
#include <QTest>
#include <QUuid>

#include <csignal>

#ifdef KESTRUN_CLI
// Runs kestrun-cli with no input; its exit code (-1 when it crashed) and, when asked, what it
// printed on both channels.
inline int runCli(const QStringList &args, QString *output = nullptr)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KESTRUN_CLI), args);
    p.waitForFinished(60000);
    if (output)
        *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Starts kestrun-cli, sends it Ctrl+C once it has waited a moment, and gives its exit code (-1
// when it crashed or did not end within 2 s of the interrupt) and what it printed.
inline int interruptedCli(const QStringList &args, QString *output, const QByteArray &input = {})
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(KESTRUN_CLI), args);
    if (!p.waitForStarted())
        return -1;
    if (!input.isEmpty())
        p.write(input);
    p.closeWriteChannel();
    QTest::qWait(700); // on its way to the service, which never answers
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGINT);
    const bool ended = p.waitForFinished(2000);
    *output = QString::fromUtf8(p.readAll());
    if (!ended) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    return p.exitStatus() == QProcess::NormalExit && t.elapsed() < 2000 ? p.exitCode() : -1;
}
#endif

inline QString uniqueName(const char *prefix)
{
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

inline TScanSession makeSession(const QString &creator, const QString &uid, const QString &name,
    int count, double timeStamp, const QString &dstatus = {})
{
    TScanSession s;
    s.Creator = creator;
    s.Uid = uid;
    s.Name = name;
    s.Count = count;
    s.TimeStamp = timeStamp;
    s.Date = timeStamp;
    s.DStatus = dstatus;
    s.Value1Name = name + QStringLiteral(" weight");
    s.Value2Name = name + QStringLiteral(" pen");
    s.Value3Name = name + QStringLiteral(" note");
    return s;
}

inline TScan makeScan(const QString &sessionUid, const QString &eid, double date, int sequence)
{
    TScan c;
    c.SessionUid = sessionUid;
    c.Uid = uniqueName("scan-");
    c.Eid = eid;
    c.VisibleID = QStringLiteral("V") + QString::number(sequence);
    c.Date = date;
    c.TimeStamp = date;
    c.Sequence = sequence;
    c.Value1 = QString::number(300 + sequence);
    return c;
}

inline TVisIDLookup makeLookup(const QString &creator, const QString &eid, const QString &visId)
{
    TVisIDLookup l;
    l.Creator = creator;
    l.Eid = eid;
    l.VisibleID = visId;
    l.Date = 45000.5;
    l.TimeStamp = 45000.5;
    return l;
}

// Grid rows whose cell in the real column holds the text.
inline int rowWithText(const TStringGrid *g, int col, const QString &text)
{
    for (int r = 1; r < g->RowCount(); ++r)
        if (g->Cells(col, r) == text)
            return r;
    return -1;
}

inline QPoint cellCentre(const TStringGrid *g, int realCol, int ARow)
{
    return g->visualRect(g->cellIndex(realCol, ARow)).center();
}

// The header section of a real column, clicked as the user would.
inline void clickHeader(TStringGrid *g, int realCol)
{
    QHeaderView *h = g->horizontalHeader();
    const int section = g->realToVisible(realCol);
    const int x = h->sectionViewportPosition(section) + h->sectionSize(section) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
}

inline void clickButton(TStringGrid *g, int realCol, int ARow)
{
    const QRect r = g->buttonRect(realCol, ARow);
    QVERIFY2(r.isValid(), "no button in that cell");
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
}

inline void clickCell(TStringGrid *g, int realCol, int ARow, Qt::KeyboardModifiers mods = {})
{
    QTest::mouseClick(g->viewport(), Qt::LeftButton, mods, cellCentre(g, realCol, ARow));
}

class PagesFixture
{
public:
    PagesFixture()
    {
        resetProgramState();
        setHaltHandler([this](int code) { halts << code; });
        email = uniqueName("farmer-") + QStringLiteral("@example.com");
    }
    ~PagesFixture()
    {
        window.reset();
        setHaltHandler({});
        dbClose();
    }

    QString db() const { return scansDbFileName(); }

    void start()
    {
        window = std::make_unique<TKestrunF>();
        window->resize(1100, 600);
        // Every change the pages make to their grids keeps Qt's model rules.
        for (TStringGrid *g :
            {window->sessionsPage->grid, window->scansPage->grid, window->visIdsPage->grid})
            new QAbstractItemModelTester(
                g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, g);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    TKestrunF *w() const { return window.get(); }
    // Until the service calls the window started beside it are done.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!window->Background->running(), 30000); }

    TestHome home;
    DialogScript dialogs;
    QString email;
    QList<int> halts;
    std::unique_ptr<TKestrunF> window;
};

// The table service of a test run (or a private one); the window's AzureStart('S') reads
// the environment that this exports.
inline void useAzurite(AzuriteFixture &azurite)
{
    azurite.exportEnv();
    AzureStart('S');
}

inline void useEndpoint(const QString &endpoint)
{
    qputenv("KESTRUN_TABLE_ENDPOINT", endpoint.toUtf8());
    qputenv("KESTRUN_TABLE_ACCOUNT", AzuriteFixture::Account);
    qputenv("KESTRUN_TABLE_KEY", AzuriteFixture::Key);
    AzureStart('S');
}

inline const char *kServiceError
    = R"({"odata.error":{"code":"ServerBusy","message":{"value":"The server is busy."}}})";
