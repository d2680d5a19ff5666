/*
 * Drives the administrator maintenance page of the main window through QtTest, against a local
 * Azure table emulator and an account service, and checks what reaches the cloud tables, the local
 * scan store and the dialogs. initTestCase creates both services once for the whole run. For each
 * case, init points the program at them and builds a fresh PagesFixture, and cleanup destroys it,
 * so every case starts a new window in a new home. Most cases call openAsAdmin first, which saves
 * logged-in settings and adds the admin value before the window starts. They then press buttons
 * found by object name and read the requests the fixture's scripted dialogs recorded.
 */
#include "AccountServiceFixture.h"
#include "BackgroundWork.h"
#include "Controls.h"
#include "DemoScans.h"
#include "IniFile.h"
#include "PagesFixture.h"
#include "UiTestMain.h"
#include "gMapU.h"
#include "qzBackendless.h"
#include "qzConfig.h"
#include "qzDNL.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>

#include <algorithm>
#include <cmath>

// Records the addresses the program asks the desktop to open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Filled in call order; webPage expects exactly one entry for one button press.
    QList<QUrl> urls;
public slots:
    // The slot is registered by its name string in webPage through
    // QDesktopServices::setUrlHandler, which invokes it by that name, so the name and signature
    // must stay as they are.
    void open(const QUrl &url) { urls << url; }
};

// Each private slot is a QtTest case; init and cleanup run around every one, and initTestCase once
// before all of them.
class TstMaintenance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void debugEntryOnlyForAdmin();
    void signUpLoginAndAccountPage();
    void webPage_data();
    void webPage();
    void demoDataTwice();
    void demoUidsNeverRepeat();
    void demoDataCloudFailureIsShown();
    void dnlImport_data();
    void dnlImport();
    void dnlImportCancelled();
    void dnlImportWithoutAccount();
    void cliImportDnl();
    void removePassword();
    void removePasswordFailureKeepsDatabase();

private:
    QString dnlFile(const QString &name, const QStringList &lines);
    void openAsAdmin();
    QPushButton *button(const char *name);

    // Both services live from initTestCase to the end of the run, while f is rebuilt for every
    // case by init and dropped by cleanup.
    std::unique_ptr<AzuriteFixture> m_azurite;
    std::unique_ptr<AccountService> m_accounts;
    std::unique_ptr<PagesFixture> f;
};

namespace {

// Builds one fixed-width DNL record of 352 characters: vis starts at column 0, eid1 at column 14
// and eid2 at column 302, with spaces elsewhere. Each replace swaps exactly as many characters as
// it inserts, so the length stays 352; an empty eid2 replaces nothing. Example: dnlLine("41",
// "982000555000001") gives "41", 12 spaces, the 15-digit EID, then spaces to the end.
QString dnlLine(const QString &vis, const QString &eid1, const QString &eid2 = {})
{
    QString line(352, u' ');
    line.replace(0, vis.size(), vis);
    line.replace(14, eid1.size(), eid1);
    line.replace(302, eid2.size(), eid2);
    return line;
}

// Header line shared by the import cases; the bad-header row in dnlImport_data changes only its
// leading date digits.
const QString kHeader = QStringLiteral("DNLHEADER030719021519   A  FARM");

// Metres between two positions, on the sphere the map helpers use.
double metresNorth(double lat1, double lat2)
{
    // Flat-earth approximation: the latitude difference in degrees becomes radians through the
    // pi/180 factor and is multiplied by the radius. Example: 0.001 degrees north gives 0.001 ×
    // 0.0174533 × 6378137 ≈ 111.3 m.
    return (lat2 - lat1) * 0.017453292519943295 * 6378137.0;
}
double metresEast(double lat, double lng1, double lng2)
{
    // East-west distance shrinks with the cosine of the latitude, so callers pass the latitude the
    // two longitudes are measured at; at 44.77 degrees a 0.001-degree step is about 79 m rather
    // than 111 m.
    return (lng2 - lng1) * 0.017453292519943295 * 6378137.0 * std::cos(lat * 0.017453292519943295);
}

} // namespace

// The emulator must be running before useAzurite and table creation, and the account service is
// started only after the tables exist; a failed QVERIFY2 here stops the whole run.
void TstMaintenance::initTestCase()
{
    m_azurite = std::make_unique<AzuriteFixture>();
    QVERIFY2(m_azurite->ok(), qPrintable(m_azurite->error()));
    useAzurite(*m_azurite);
    CloudError error;
    QVERIFY2(AzureCreateTables(&error), qPrintable(error.message));
    m_accounts = std::make_unique<AccountService>();
    QVERIFY2(m_accounts->ok(), qPrintable(m_accounts->error()));
}

void TstMaintenance::init()
{
    // Re-pointed for every case because demoDataCloudFailureIsShown and cliImportDnl redirect the
    // table endpoint; the accounts address goes through the environment, where the program looks
    // it up.
    useAzurite(*m_azurite);
    qputenv("KESTRUN_ACCOUNTS_URL", m_accounts->baseUrl().toUtf8());
    // Drops any connection state left by the previous case before the new fixture is built on the
    // line below.
    resetBackendlessConnection();
    f = std::make_unique<PagesFixture>();
}

void TstMaintenance::cleanup()
{
    // Destroying the fixture closes its window before the next case builds another one.
    f.reset();
}

QString TstMaintenance::dnlFile(const QString &name, const QStringList &lines)
{
    // The file is written inside the fixture's home, so it exists only while f does.
    const QString path = f->home.file(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    // Lines are joined with CRLF, a CRLF is added after the last one, and the text is encoded as
    // Latin-1. Example: {kHeader} gives the header followed by "\r\n".
    file.write((lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLatin1());
    return path;
}

void TstMaintenance::openAsAdmin()
{
    // Stores an existing, logged-in user in testSettings, so cases that need an account can rely
    // on f->email being saved.
    SetOrvaloPath();
    testSettings.Email = f->email;
    testSettings.Name = QStringLiteral("Pat Farmer");
    testSettings.Password = QStringLiteral("pw-of-pat");
    testSettings.NewUser = false;
    testSettings.Save();
    // Only a value written into the file by hand opens the maintenance tools.
    IniFile ini(tagSettingsFileName());
    // Loads what Save has just written, so the added key joins the other settings instead of
    // replacing the file.
    ini.load();
    ini.setValue(QStringLiteral("TagSettings"), QStringLiteral("Admin"),
        QString::number(KESTRUN_ADMIN_VALUE));
    QVERIFY(ini.save());
    // Started only after both writes, so the window comes up with the admin value and the account
    // already in place.
    f->start();
}

QPushButton *TstMaintenance::button(const char *name)
{
    // findChild returns nullptr when no child has that object name; debugEntryOnlyForAdmin checks
    // for that, while the other cases use the result directly.
    return f->w()->maintenancePage->findChild<QPushButton *>(QLatin1String(name));
}

void TstMaintenance::debugEntryOnlyForAdmin()
{
    // A plain start without the admin value must hide the maintenance entry.
    f->start();
    QVERIFY(!f->w()->navMaintenance->isVisible());
    // The first fixture has already started, so a new one is built and openAsAdmin can write the
    // settings before that fixture's own start.
    f.reset();
    f = std::make_unique<PagesFixture>();
    openAsAdmin();
    TKestrunF *w = f->w();
    QVERIFY(w->navMaintenance->isVisible());
    QTest::mouseClick(w->navMaintenance, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageDebug));
    QCOMPARE(w->maintenancePage->title->text(), QStringLiteral("Debug Page"));
    // Object name and visible label for every maintenance button; a missing or hidden button fails
    // with its name as the message.
    const QList<QPair<const char *, QString>> texts {{"testLoginButton", "Login"},
        {"testRegisterButton", "RegisterUser"}, {"webPageButton", "webpage"},
        {"makeDemoButton", "btMakeDemo"}, {"importDnlButton", "DnlEids"},
        {"removePasswordButton", "removepass"}};
    for (const auto &[name, text] : texts) {
        QPushButton *b = button(name);
        QVERIFY2(b && b->isVisible(), name);
        QCOMPARE(b->text(), text);
    }
}

void TstMaintenance::signUpLoginAndAccountPage()
{
    openAsAdmin();
    TKestrunF *w = f->w();
    // The account service starts empty: the first sign-up is accepted (an empty box), the
    // second is refused with the service's text.
    QTest::mouseClick(button("testRegisterButton"), Qt::LeftButton);
    // waitIdle lets each request finish before the next click, so the two sign-ups reach the
    // service in order.
    f->waitIdle();
    QTest::mouseClick(button("testRegisterButton"), Qt::LeftButton);
    f->waitIdle();
    // messages() holds the text of every box shown; an empty first entry is how an accepted
    // sign-up appears.
    QStringList msgs = f->dialogs.messages();
    QCOMPARE(msgs.size(), 2);
    QCOMPARE(msgs[0], QString());
    QVERIFY2(!msgs[1].isEmpty(), "a second sign-up must be refused");
    // The service keeps the display name inside the stored user's "properties" object.
    QCOMPARE(m_accounts->storedUser(QStringLiteral(KESTRUN_TEST_EMAIL))
                 .value(QStringLiteral("properties"))
                 .toObject()
                 .value(QStringLiteral("name"))
                 .toString(),
        QStringLiteral(KESTRUN_TEST_NAME));

    // Cleared so the login check below sees only the requests made by the login itself.
    f->dialogs.clear();
    QTest::mouseClick(button("testLoginButton"), Qt::LeftButton);
    f->waitIdle();
    // A successful login raises no dialog at all and fills the workspace settings.
    QVERIFY(f->dialogs.requests().empty());
    QCOMPARE(w->workspace().settings().Email, QStringLiteral(KESTRUN_TEST_EMAIL));
    QCOMPARE(w->workspace().settings().Name, QStringLiteral(KESTRUN_TEST_NAME));

    QTest::mouseClick(w->navAccount, Qt::LeftButton);
    QCOMPARE(w->pages->currentIndex(), int(TKestrunF::PageAccount));
    QCOMPARE(w->accountPage->name->text(), QStringLiteral(KESTRUN_TEST_NAME));
    QCOMPARE(w->accountPage->email->text(), QStringLiteral(KESTRUN_TEST_EMAIL));
    QVERIFY(w->accountPage->name->font().bold());
    QCOMPARE(w->accountPage->name->font().pixelSize(), 19);
    QCOMPARE(w->accountPage->email->font().pixelSize(), 13);

    // Filled again each time it is opened; the e-mail address as typed.
    const QString typed = QStringLiteral("Other.Farmer@Example.com");
    // Called directly, outside the UI, to change the stored account while the page already exists;
    // the address keeps its mixed case.
    QCOMPARE(BackendlessRegister(typed, QStringLiteral("pw-1234"), QStringLiteral("Other Farmer"),
                 QStringLiteral("tag")),
        QString());
    QCOMPARE(BackendlessLogon(testSettings, typed, QStringLiteral("pw-1234")), QString());
    // Leaving the page and opening it again makes it read the new account.
    QTest::mouseClick(w->navHome, Qt::LeftButton);
    QTest::mouseClick(w->navAccount, Qt::LeftButton);
    QCOMPARE(w->accountPage->name->text(), QStringLiteral("Other Farmer"));
    QCOMPARE(w->accountPage->email->text(), typed);
}

void TstMaintenance::webPage_data()
{
    // Rows other than "click" hold a Qt::Key value, pressed while the button has keyboard focus.
    QTest::addColumn<int>("key"); // 0: a click
    QTest::newRow("click") << 0;
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Return") << int(Qt::Key_Return);
    QTest::newRow("Enter") << int(Qt::Key_Enter);
}

void TstMaintenance::webPage()
{
    QFETCH(int, key);
    openAsAdmin();
    UrlRecorder recorder;
    // Routes https addresses to the recorder instead of a browser for the time of the press.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    if (key == 0) {
        QTest::mouseClick(button("webPageButton"), Qt::LeftButton);
    } else {
        // Keyboard activation needs focus, set with a tab reason as when the user tabs to the
        // button.
        button("webPageButton")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button("webPageButton"), Qt::Key(key));
    }
    // Removed before any check, so a failing QCOMPARE, which returns at once, cannot leave the
    // handler installed for later cases.
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    QCOMPARE(recorder.urls.size(), 1);
    QCOMPARE(recorder.urls[0].path(), QStringLiteral("/pellam"));
    QVERIFY(f->dialogs.requests().empty());
}

void TstMaintenance::demoDataTwice()
{
    openAsAdmin();
    // Taken before the click so the session date can be bounded from below, with one second of
    // slack against rounding.
    const TDateTime before = nowLocal();
    QTest::mouseClick(button("makeDemoButton"), Qt::LeftButton);
    f->waitIdle();
    QTest::mouseClick(button("makeDemoButton"), Qt::LeftButton);
    f->waitIdle();
    // Each press shows this same message once.
    QCOMPARE(f->dialogs.messages(),
        QStringList({QStringLiteral("delete from azure first"),
            QStringLiteral("delete from azure first")}));
    // Nothing reaches the local store.
    QVERIFY(dbOpenScans(f->db()));
    // Nothing under the demo session's Uid reaches the local database.
    QCOMPARE(QueryScans(QStringLiteral("scandemo"), {}).size(), size_t(0));
    dbClose();

    CloudError error;
    TScanSessionList sessions
        = AzureQueryScanSessions(QStringLiteral(KESTRUN_DEMO_CREATOR), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    const auto it = std::find_if(sessions.begin(), sessions.end(),
        [](const auto &s) { return s->Uid == QLatin1String("scandemo"); });
    QVERIFY(it != sessions.end());
    const TScanSession &session = **it;
    QCOMPARE(session.Name, QStringLiteral("Demo Session"));
    QCOMPARE(session.Count, 20);
    QCOMPARE(session.PromptOption, QStringLiteral("A"));
    QCOMPARE(session.Value1Name, QStringLiteral("Pen"));
    QCOMPARE(session.Value2Name, QStringLiteral("Weight"));
    QCOMPARE(session.Value3Name, QStringLiteral("Value3"));
    QCOMPARE(session.Value3Format, QStringLiteral("A"));
    QVERIFY(session.Date >= before - 1.0 / 86400);

    TScanList scans = AzureQueryScans(QStringLiteral("scandemo"), &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    // Each press adds twenty scans, and no Uid repeats across the presses.
    QCOMPARE(scans.size(), size_t(40)); // two runs, forty distinct Uids
    // Demo Uids increase with every call (see demoUidsNeverRepeat), so numeric order puts each
    // press's twenty scans together, in the order they were made.
    std::sort(scans.begin(), scans.end(),
        [](const auto &a, const auto &b) { return a->Uid.toLongLong() < b->Uid.toLongLong(); });
    for (int run = 0; run < 2; ++run) {
        const TScan *first = scans[size_t(run * 20)].get();
        const TScan *eleventh = scans[size_t(run * 20 + 10)].get();
        const TScan *sixteenth = scans[size_t(run * 20 + 15)].get();
        // The positions form three groups: scans 1 to 10 at the first point, 11 to 15 about 500 m
        // north and 400 m east of it, and 16 to 20 about 300 m south and another 400 m east, each
        // within 1 m.
        QVERIFY(qAbs(metresNorth(first->Latitude, eleventh->Latitude) - 500) < 1);
        QVERIFY(
            qAbs(metresEast(eleventh->Latitude, first->Longitude, eleventh->Longitude) - 400) < 1);
        QVERIFY(qAbs(metresNorth(eleventh->Latitude, sixteenth->Latitude) + 300) < 1);
        QVERIFY(
            qAbs(metresEast(sixteenth->Latitude, eleventh->Longitude, sixteenth->Longitude) - 400)
            < 1);
        QCOMPARE(first->Latitude, 44.772211);
        QCOMPARE(first->Longitude, -89.787902);
        // The running total in Value1 starts at 900 or more, never falls, grows by under 200 per
        // scan and stays at most 4880 after the twentieth.
        int lastTotal = 900;
        for (int n = 1; n <= 20; ++n) {
            const TScan &s = *scans[size_t(run * 20 + n - 1)];
            // n 1 to 10 takes the first scan's position, 11 to 15 the eleventh's, and 16 to 20 the
            // sixteenth's.
            const TScan &group = n <= 10 ? *first : n <= 15 ? *eleventh : *sixteenth;
            QCOMPARE(s.Sequence, n);
            QCOMPARE(s.Latitude, group.Latitude);
            QCOMPARE(s.Longitude, group.Longitude);
            QVERIFY(ValidEID(s.Eid));
            QVERIFY(s.Eid.toLongLong() >= 982000420103750 && s.Eid.toLongLong() <= 982000420103849);
            QCOMPARE(s.VisibleID, s.Eid.right(4));
            const int total = s.Value1.toInt();
            QVERIFY(total >= lastTotal && total < lastTotal + 200);
            lastTotal = total;
            QCOMPARE(s.Value2, n <= 15 ? QStringLiteral("6") : QStringLiteral("11"));
            QCOMPARE(s.Value3, QString());
            QCOMPARE(s.PremiseId, QStringLiteral("AE2488"));
            QCOMPARE(s.Herdcode, QStringLiteral("44002488"));
            QCOMPARE(s.Creator, QStringLiteral(KESTRUN_DEMO_SCAN_CREATOR));
            // Dates count days, so multiplying by 86400 gives seconds between this scan and the
            // one before it.
            const double gap = (s.Date
                                   - (n == 1 ? scans[size_t(run * 20)]->Date - 30.0 / 86400
                                             : scans[size_t(run * 20 + n - 2)]->Date))
                * 86400;
            // The first scan has nothing before it, so only n > 1 is checked: 20 to 39 seconds,
            // with a little slack for rounding.
            if (n > 1)
                QVERIFY2(gap > 19.99 && gap < 39.01, qPrintable(QString::number(gap)));
        }
        QVERIFY(lastTotal <= 4880);
    }
    // Both lists are freed by hand, after every scan pointer above has been used.
    FreeScanSessionList(sessions);
    FreeScanList(scans);
}

void TstMaintenance::demoUidsNeverRepeat()
{
    QSet<QString> seen;
    qint64 last = 0;
    // Five thousand calls in a tight loop test that Uids stay unique and rising even when calls
    // fall in the same millisecond.
    for (int i = 0; i < 5000; ++i) {
        const QString uid = nextDemoUid();
        QVERIFY(uid.toLongLong() > last);
        last = uid.toLongLong();
        seen.insert(uid);
    }
    // The set would be smaller if any Uid repeated.
    QCOMPARE(seen.size(), 5000);
    // Milliseconds from 1899-12-30 in local time: today is about 46,000 days on.
    QVERIFY(last / 86400000 > 45000 && last / 86400000 < 80000);
}

void TstMaintenance::demoDataCloudFailureIsShown()
{
    FaultServer server;
    // Every request to this server gets a 403 with a table-service error body.
    server.setHandler(FaultServer::status(
        403, R"({"odata.error":{"code":"AuthenticationFailed","message":{"value":"Denied."}}})"));
    openAsAdmin();
    // Set after openAsAdmin, so only the demo upload goes to the failing server.
    useEndpoint(QString::fromLatin1(server.url()) + QStringLiteral("/devstoreaccount1"));
    QTest::mouseClick(button("makeDemoButton"), Qt::LeftButton);
    f->waitIdle();
    const QStringList msgs = f->dialogs.messages();
    // The last box shown is an error naming the count that failed and the server's own message
    // text.
    QCOMPARE(msgs.size(), 2);
    QCOMPARE(f->dialogs.requests().back().kind, DialogKind::Error);
    QVERIFY2(
        msgs[1].contains(QStringLiteral("21 of 21")) && msgs[1].contains(QStringLiteral("Denied.")),
        qPrintable(msgs[1]));
}

void TstMaintenance::dnlImport_data()
{
    // clang-format off
    QTest::addColumn<QStringList>("lines");
    // Holds a DialogKind as int, compared with the kind of the second dialog request.
    QTest::addColumn<int>("dialogKind");
    // The message must match the second dialog's text exactly once %1 is filled in.
    QTest::addColumn<QString>("message"); // %1 is the file's path
    // Number of lookups expected in the cloud for the admin's address.
    QTest::addColumn<int>("stored");
    QTest::newRow("two lookups") << QStringList {kHeader, dnlLine(QStringLiteral("41"), QStringLiteral("982000555000001"), QStringLiteral("982000555000002"))} << int(DialogKind::Message) << QStringLiteral("Stored 2 visible IDs from %1 in the cloud. They reach this computer " "with the next Collect Scans.") << 2;
    QTest::newRow("header only") << QStringList {kHeader} << int(DialogKind::Message) << QStringLiteral("Did not find any EIDs in %1") << 0;
    // The date digits in this header cannot form a date, so the import stores nothing at all, not
    // even the valid line after the header.
    QTest::newRow("bad header date") << QStringList {QStringLiteral("DNLHEADER130719021519   A"), dnlLine(QStringLiteral("1"), QStringLiteral("982000555000003"))} << int(DialogKind::Error) << QStringLiteral("The header of %1 holds an impossible date: '2019-13-7' is not a " "valid date. Nothing was stored.") << 0;
    // clang-format on
}

void TstMaintenance::dnlImport()
{
    QFETCH(QStringList, lines);
    QFETCH(int, dialogKind);
    QFETCH(QString, message);
    QFETCH(int, stored);
    openAsAdmin();
    const QString path = dnlFile(QStringLiteral("herd.dnl"), lines);
    // Answers the coming open-file box with the written path.
    f->dialogs.push({true, path});
    QTest::mouseClick(button("importDnlButton"), Qt::LeftButton);
    // The import runs as background work, so the case waits up to a minute for it to stop.
    QTRY_VERIFY_WITH_TIMEOUT(!f->w()->Background->running(), 60000);
    const auto &req = f->dialogs.requests();
    // Exactly two requests: the file choice, then the result message or error.
    QCOMPARE(req.size(), size_t(2));
    QCOMPARE(req[0].kind, DialogKind::OpenFile);
    QCOMPARE(req[0].caption, QStringLiteral("Open a DNL file"));
    QCOMPARE(req[0].filter, QString());
    QCOMPARE(int(req[1].kind), dialogKind);
    QCOMPARE(req[1].text, message.arg(path));
    CloudError error;
    // Lookups are stored in the cloud under the logged-in address.
    TVisIDLookupList cloud = AzureQueryLookups(f->email, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error.message));
    QCOMPARE(int(cloud.size()), stored);
    // Every stored lookup carries the line's visible ID and the header's date; with nothing stored
    // the loop has nothing to check.
    for (const auto &l : cloud) {
        QCOMPARE(l->VisibleID, QStringLiteral("41"));
        QCOMPARE(l->Date, encodeDate(2019, 3, 7));
    }
    FreeLookupList(cloud);
    // The local store is not touched.
    QVERIFY(dbOpenScans(f->db()));
    // The import only uploads, so the local lookup table stays empty.
    QCOMPARE(QueryLookups().size(), size_t(0));
    dbClose();
}

void TstMaintenance::dnlImportCancelled()
{
    openAsAdmin();
    // Cancelling the file box ends the import with nothing else shown and no background work.
    f->dialogs.push({false, {}});
    QTest::mouseClick(button("importDnlButton"), Qt::LeftButton);
    QCOMPARE(f->dialogs.requests().size(), size_t(1));
}

// An administrator who never logged in: the lookups would be stored under no one's address.
void TstMaintenance::dnlImportWithoutAccount()
{
    openAsAdmin();
    // Clears the stored address and marks a first start, as for an admin who never logged in.
    f->w()->workspace().settings().Email.clear();
    f->w()->workspace().settings().NewUser = true;
    QTest::mouseClick(button("importDnlButton"), Qt::LeftButton);
    // Bound by reference, so the checks after the second click see the requests it adds.
    const auto &req = f->dialogs.requests();
    QCOMPARE(req.size(), size_t(1));
    QCOMPARE(req[0].kind, DialogKind::Error);
    // Refused before a file is asked for.
    QCOMPARE(req[0].text, QStringLiteral("No account is stored; log in first."));

    // The page's own "Login" on a first start stores an address but leaves NewUser set until
    // the settings are read again: the import goes ahead under that address.
    f->w()->workspace().settings().Email = f->email;
    const QString path = dnlFile(QStringLiteral("after-login.dnl"),
        {kHeader, dnlLine(QStringLiteral("9"), QStringLiteral("982000555000020"))});
    f->dialogs.push({true, path});
    QTest::mouseClick(button("importDnlButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!f->w()->Background->running(), 60000);
    // One refusal from the first click, then the file box and the result from the second.
    QCOMPARE(req.size(), size_t(3));
    QCOMPARE(req[1].kind, DialogKind::OpenFile);
    QCOMPARE(req[2].kind, DialogKind::Message);
    QVERIFY2(
        req[2].text.startsWith(QStringLiteral("Stored 1 visible IDs")), qPrintable(req[2].text));
}

void TstMaintenance::cliImportDnl()
{
    // runCli replaces this text on every call, as the exact comparison for the missing file shows.
    QString output;
    const QString path = dnlFile(QStringLiteral("cli.dnl"),
        {kHeader, dnlLine(QStringLiteral("7"), QStringLiteral("982000555000010"))});
    // Without a stored account the import cannot know whose lookups these are.
    QCOMPARE(runCli({QStringLiteral("import-dnl"), path}, &output), 2);
    openAsAdmin();
    QCOMPARE(runCli({QStringLiteral("import-dnl"), path}, &output), 0);
    QVERIFY2(
        output.contains(QStringLiteral("Stored 1 visible IDs from ") + path), qPrintable(output));
    CloudError error;
    TVisIDLookupList cloud = AzureQueryLookups(f->email, &error);
    QCOMPARE(cloud.size(), size_t(1));
    QCOMPARE(cloud[0]->Eid, QStringLiteral("982000555000010"));
    FreeLookupList(cloud);

    const QString empty = dnlFile(QStringLiteral("empty.dnl"), {kHeader});
    QCOMPARE(runCli({QStringLiteral("import-dnl"), empty}, &output), 1);
    QVERIFY2(
        output.contains(QStringLiteral("Did not find any EIDs in ") + empty), qPrintable(output));
    const QString missing = QFileInfo(empty).absolutePath() + QStringLiteral("/missing.dnl");
    QCOMPARE(runCli({QStringLiteral("import-dnl"), missing}, &output), 1);
    QCOMPARE(output, QStringLiteral("No such file: ") + missing + QLatin1Char('\n'));

    FaultServer server;
    server.setHandler(FaultServer::status(503, kServiceError));
    // The command takes its table endpoint from the environment, here a server that answers 503 to
    // every request.
    qputenv("KESTRUN_TABLE_ENDPOINT", server.url() + "/devstoreaccount1");
    const int rc = runCli({QStringLiteral("import-dnl"), path}, &output);
    // Restored before any check, so a failure cannot leave later cases writing to the fault
    // server.
    useAzurite(*m_azurite);
    QCOMPARE(rc, 1);
    QVERIFY2(output.contains(QStringLiteral("1 could not be stored: ")), qPrintable(output));
    QVERIFY2(output.contains(QStringLiteral("The server is busy.")), qPrintable(output));
}

void TstMaintenance::removePassword()
{
    openAsAdmin();
    QVERIFY(dbOpenScans(f->db()));
    // A quote and a non-ASCII letter in the name test that text survives the rewrite unchanged.
    QVERIFY(dbInsert(
        makeSession(f->email, QStringLiteral("s-1"), QStringLiteral("Pen \"Ä\""), 1, 45010.5)));
    QVERIFY(
        dbInsert(makeScan(QStringLiteral("s-1"), QStringLiteral("982000000000777"), 45010.6, 1)));
    dbClose();
    QTest::mouseClick(button("removePasswordButton"), Qt::LeftButton);
    // halts records exit requests; one request with code 0 means the window asked to quit after
    // success.
    QCOMPARE(f->halts, QList<int>({0}));
    QVERIFY(f->dialogs.requests().empty());
    // The unencrypted copy written on the way is gone afterwards.
    QVERIFY(!QFile::exists(f->db() + QStringLiteral(".plain")));
    // The rewritten file must not be readable by group or others.
    QCOMPARE(
        QFile(f->db()).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    QProcess p;
    // The plain sqlite3 tool can read the file only if it no longer needs a password; its output
    // shows both rows and the UTF-8 text intact.
    p.start(QStringLiteral("sqlite3"),
        {f->db(), QStringLiteral("SELECT Name FROM ScanSession; SELECT Eid FROM Scan;")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()),
        QStringLiteral("Pen \"Ä\"\n982000000000777\n"));

    // The program's own open still works on the plain file.
    QVERIFY(dbOpenScans(f->db()));
    TScanSessionList sessions = QueryScanSessions();
    QCOMPARE(sessions.size(), size_t(1));
    QCOMPARE(sessions[0]->Name, QStringLiteral("Pen \"Ä\""));
    FreeScanSessionList(sessions);
    dbClose();
}

void TstMaintenance::removePasswordFailureKeepsDatabase()
{
    openAsAdmin();
    QVERIFY(dbOpenScans(f->db()));
    QVERIFY(
        dbInsert(makeSession(f->email, QStringLiteral("s-2"), QStringLiteral("Kept"), 0, 45010.5)));
    dbClose();
    // Something already stands where the unencrypted copy would be written.
    QVERIFY(QDir().mkpath(f->db() + QStringLiteral(".plain")));
    QFile original(f->db());
    QVERIFY(original.open(QIODevice::ReadOnly));
    const QByteArray before = original.readAll();
    original.close();

    QTest::mouseClick(button("removePasswordButton"), Qt::LeftButton);
    // No exit is requested when the step fails, and a single error box says so.
    QVERIFY(f->halts.isEmpty());
    QCOMPARE(f->dialogs.requests().size(), size_t(1));
    QCOMPARE(f->dialogs.requests()[0].kind, DialogKind::Error);
    QVERIFY2(f->dialogs.requests()[0].text.contains(QStringLiteral("was not removed")),
        qPrintable(f->dialogs.requests()[0].text));

    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(original.readAll(), before);
    // The bytes are unchanged and do not start with the plain SQLite header, so the file is still
    // the protected one, and it still opens.
    QVERIFY(!before.startsWith("SQLite format 3"));
    QVERIFY(dbOpenScans(f->db()));
    TScanSessionList sessions = QueryScanSessions();
    QCOMPARE(sessions.size(), size_t(1));
    QCOMPARE(sessions[0]->Name, QStringLiteral("Kept"));
    FreeScanSessionList(sessions);
    dbClose();
}

// Expands to the main function that runs this test class.
KESTRUN_UI_TEST_MAIN(TstMaintenance)
#include "tst_maintenance.moc"
