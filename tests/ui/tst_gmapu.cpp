#include "MapsStandIn.h"
#include "TApplication.h"
#include "TestHome.h"
#include "TlsServer.h"
#include "gMapU.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include <functional>

namespace {
const QString kKey = QStringLiteral("AIzaTestKey_0123456789-abcdefghijklmnop");

TScan at(double lat, double lng)
{
    TScan s;
    s.Latitude = lat;
    s.Longitude = lng;
    return s;
}

// The page's answer to a script, waited for inside the running event loop.
QVariant evalJs(QWebEnginePage *page, const QString &js)
{
    QVariant result;
    bool done = false;
    page->runJavaScript(js, [&](const QVariant &v) {
        result = v;
        done = true;
    });
    if (!QTest::qWaitFor([&] { return done; }, 10000))
        qWarning("the page did not answer the script");
    return result;
}

QJsonObject standInRecord(TWebGMaps *map)
{
    const QString json
        = evalJs(map->page(), QStringLiteral("JSON.stringify(window.standInRecord || null)"))
              .toString();
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// Runs the checks once the map window is shown and its page has settled, then closes it.
void whenMapSettled(std::function<void()> checks)
{
    QTimer::singleShot(0, [checks] {
        if (QApplication::activeModalWidget() != gMapF) {
            QTest::qFail("the map window is not shown modally", __FILE__, __LINE__);
        } else {
            if (!QTest::qWaitFor(
                    [] { return gMapF->gMap->loadState() != TWebGMaps::TLoadState::Loading; },
                    20000))
                qWarning("the map page did not settle");
            checks();
        }
        if (gMapF->isVisible())
            gMapF->Button1->click();
    });
}
} // namespace

class TestGMapU : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void window();
    void centreAndMarkers_data();
    void centreAndMarkers();
    void terrainOnceReloadEveryShowing();
    void manyMarkers();
    void cannotLoad_data();
    void cannotLoad();
    void escapeCloses();

private:
    MapsStandIn *m_standIn = nullptr;
};

void TestGMapU::initTestCase()
{
    gMapF = new TgMapF;
    m_standIn = new MapsStandIn(gMapF);
    m_standIn->install(gMapF->gMap->page()->profile());
}

void TestGMapU::cleanupTestCase()
{
    delete gMapF;
    gMapF = nullptr;
}

void TestGMapU::init()
{
    m_standIn->mode = MapsStandIn::Mode::Answer;
    m_standIn->server.clear();
    m_standIn->clear();
    gMapF->gMap->APIKey = kKey;
    gMapF->gMap->LoadTimeoutMs = 30000;
}

void TestGMapU::window()
{
    QCOMPARE(gMapF->windowTitle(), QStringLiteral("Scan Map"));
    TScan a = at(1, 1), b = at(0, 0), c = at(2, 2), d = at(0, 0), e = at(3, 3);
    bool seen = false;
    whenMapSettled([&] {
        seen = true;
        QCOMPARE(gMapF->size(), QSize(877, 471));
        QCOMPARE(gMapF->pnMapTop->text(), QStringLiteral("Showing 5 scans"));
        QCOMPARE(gMapF->pnMapTop->height(), 41);
        QCOMPARE(gMapF->Panel13->height(), 41);
        QCOMPARE(gMapF->Button1->text(), QStringLiteral("Close"));
        QVERIFY(gMapF->Button1->geometry().right() > gMapF->width() - 20);
        QCOMPARE(gMapF->gMap->height(), 471 - 82);
        QVERIFY(!QApplication::overrideCursor());
        QCOMPARE(gMapF->gMap->loadState(), TWebGMaps::TLoadState::Shown);
    });
    ShowScansOnMap({&a, &b, &c, &d, &e});
    QVERIFY(seen);
    QVERIFY(!gMapF->isVisible());
}

void TestGMapU::centreAndMarkers_data()
{
    // clang-format off
    QTest::addColumn<QList<QPointF>>("positions"); // x latitude, y longitude
    QTest::addColumn<QPointF>("centre");
    QTest::newRow("only the third has a position") << QList<QPointF> {{0, 0}, {0, 0}, {51.5, -0.12}, {0, 0}} << QPointF(51.5, -0.12);
    QTest::newRow("none has a position") << QList<QPointF> {{0, 0}, {0, 0}, {0, 0}} << QPointF(0, 0);
    QTest::newRow("equator and prime meridian are no position") << QList<QPointF> { {0, 10.5}, {-45.25, 0}, {-33.92, 18.42}, {12, 12}} << QPointF(-33.92, 18.42);
    QTest::newRow("the first") << QList<QPointF> {{52.1, 5.3}, {-1, -1}} << QPointF(52.1, 5.3);
    // clang-format on
}

void TestGMapU::centreAndMarkers()
{
    QFETCH(QList<QPointF>, positions);
    QFETCH(QPointF, centre);
    std::vector<TScan> scans;
    for (const QPointF &p : positions)
        scans.push_back(at(p.x(), p.y()));
    TScanRefs refs;
    for (TScan &s : scans)
        refs.push_back(&s);
    QJsonObject record;
    whenMapSettled([&] { record = standInRecord(gMapF->gMap); });
    ShowScansOnMap(refs);

    const QList<QUrl> asked = m_standIn->scriptRequests();
    QCOMPARE(asked.size(), 1);
    const QUrlQuery q(asked[0]);
    QCOMPARE(asked[0].host(), QStringLiteral("maps.googleapis.com"));
    QCOMPARE(asked[0].path(), QStringLiteral("/maps/api/js"));
    QCOMPARE(q.queryItemValue(QStringLiteral("v")), QStringLiteral("3.34"));
    QCOMPARE(q.queryItemValue(QStringLiteral("key")), kKey);

    const QJsonArray maps = record.value(QStringLiteral("maps")).toArray();
    QCOMPARE(maps.size(), 1);
    const QJsonObject map = maps[0].toObject();
    QCOMPARE(map[QStringLiteral("center")][QStringLiteral("lat")].toDouble(), centre.x());
    QCOMPARE(map[QStringLiteral("center")][QStringLiteral("lng")].toDouble(), centre.y());
    QCOMPARE(map[QStringLiteral("zoom")].toInt(), 10);
    QCOMPARE(map[QStringLiteral("mapTypeId")].toString(), QStringLiteral("terrain"));
    const QJsonArray markers = record.value(QStringLiteral("markers")).toArray();
    QCOMPARE(markers.size(), positions.size());
    for (int i = 0; i < positions.size(); ++i) {
        const QJsonObject m = markers[i].toObject();
        QCOMPARE(m[QStringLiteral("lat")].toDouble(), positions[i].x());
        QCOMPARE(m[QStringLiteral("lng")].toDouble(), positions[i].y());
        QCOMPARE(m[QStringLiteral("title")].toString(), QString());
        QVERIFY(m[QStringLiteral("icon")].isNull()); // the standard marker
    }
}

void TestGMapU::terrainOnceReloadEveryShowing()
{
    // This window was shown by the tests before; the type set at the first showing stays.
    QVERIFY(!gMapF->FirstShow);
    QCOMPARE(gMapF->gMap->MapType, TWebGMaps::TMapType::Terrain);
    TScan a = at(10, 20), b = at(30, 40), c = at(-5, -6);
    QJsonObject first, second;
    whenMapSettled([&] { first = standInRecord(gMapF->gMap); });
    ShowScansOnMap({&a, &b});
    whenMapSettled([&] { second = standInRecord(gMapF->gMap); });
    ShowScansOnMap({&c});
    QCOMPARE(m_standIn->scriptRequests().size(), 2);
    QCOMPARE(first[QStringLiteral("markers")].toArray().size(), 2);
    const QJsonArray markers = second[QStringLiteral("markers")].toArray();
    QCOMPARE(markers.size(), 1);
    QCOMPARE(markers[0][QStringLiteral("lat")].toDouble(), -5.0);
    const QJsonObject map = second[QStringLiteral("maps")].toArray()[0].toObject();
    QCOMPARE(map[QStringLiteral("center")][QStringLiteral("lng")].toDouble(), -6.0);
    QCOMPARE(map[QStringLiteral("mapTypeId")].toString(), QStringLiteral("terrain"));
}

void TestGMapU::manyMarkers()
{
    // More markers than one page may carry in one piece.
    std::vector<TScan> scans(120000);
    for (size_t i = 0; i < scans.size(); ++i)
        scans[i] = at(-40.0 - double(i) * 1e-5, 175.0 + double(i) * 1e-5);
    TScanRefs refs;
    for (TScan &s : scans)
        refs.push_back(&s);
    double count = 0, last = 0;
    whenMapSettled([&] {
        QCOMPARE(gMapF->gMap->loadState(), TWebGMaps::TLoadState::Shown);
        count = evalJs(gMapF->gMap->page(), QStringLiteral("standInRecord.markers.length"))
                    .toDouble();
        last = evalJs(gMapF->gMap->page(),
            QStringLiteral("standInRecord.markers[standInRecord.markers.length - 1].lng"))
                   .toDouble();
    });
    ShowScansOnMap(refs);
    QCOMPARE(count, 120000.0);
    QCOMPARE(last, scans.back().Longitude);
}

void TestGMapU::cannotLoad_data()
{
    // clang-format off
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("untrustedServer"); // Maps answered by a server nobody trusts
    QTest::newRow("no network") << int(MapsStandIn::Mode::Unreachable) << kKey << 1 << QStringLiteral("Google Maps could not be reached") << false;
    QTest::newRow("key refused") << int(MapsStandIn::Mode::RefuseKey) << kKey << 1 << QStringLiteral("did not accept the API key") << false;
    QTest::newRow("no answer") << int(MapsStandIn::Mode::Silent) << kKey << 1 << QStringLiteral("did not answer in time") << false;
    QTest::newRow("no key built in") << int(MapsStandIn::Mode::Answer) << QString() << 0 << QStringLiteral("built without a Google Maps API key") << false;
    // A key that could break out of the page's script is never written into it.
    QTest::newRow("key with markup") << int(MapsStandIn::Mode::Answer) << QStringLiteral("k\"</script><script>document.title='x'") << 0 << QStringLiteral("built without a Google Maps API key") << false;
    QTest::newRow("untrusted certificate") << int(MapsStandIn::Mode::Answer) << kKey << 1 << QStringLiteral("Google Maps could not be reached") << true;
    // clang-format on
}

void TestGMapU::cannotLoad()
{
    QFETCH(int, mode);
    QFETCH(QString, key);
    QFETCH(int, requests);
    QFETCH(QString, words);
    QFETCH(bool, untrustedServer);
    std::unique_ptr<TlsServer> tls;
    if (untrustedServer) {
        tls = std::make_unique<TlsServer>();
        QVERIFY(tls->ok());
        m_standIn->server = QUrl(QString::fromLatin1(tls->url()));
    }
    m_standIn->mode = MapsStandIn::Mode(mode);
    gMapF->gMap->APIKey = key;
    gMapF->gMap->LoadTimeoutMs = 1500;
    TScan a = at(1, 2);
    QString text;
    bool shown = false;
    whenMapSettled([&] {
        QCOMPARE(gMapF->gMap->loadState(), TWebGMaps::TLoadState::Failed);
        text = evalJs(
            gMapF->gMap->page(), QStringLiteral("document.getElementById('msg').textContent"))
                   .toString();
        shown = evalJs(gMapF->gMap->page(),
            QStringLiteral("getComputedStyle(document.getElementById('msg')).display !== 'none'"))
                    .toBool();
        QCOMPARE(gMapF->gMap->title(), QStringLiteral("kestrun-map:failed"));
    });
    ShowScansOnMap({&a});
    QVERIFY2(text.startsWith(QStringLiteral("The map cannot be shown: ")), qPrintable(text));
    QVERIFY2(text.contains(words), qPrintable(text));
    QVERIFY(shown);
    QCOMPARE(m_standIn->scriptRequests().size(), requests);
    if (tls) {
        // The engine reached the server and refused its certificate before asking anything.
        QVERIFY(tls->handshakes() >= 1);
        QCOMPARE(tls->requests(), 0);
    }
    // The window closed normally all the same.
    QVERIFY(!gMapF->isVisible());
}

void TestGMapU::escapeCloses()
{
    TScan a = at(1, 2);
    bool closed = false;
    whenMapSettled([&] {
        QWidget *target = gMapF->gMap->focusProxy() ? gMapF->gMap->focusProxy() : gMapF->gMap;
        QTest::keyClick(target, Qt::Key_Escape);
        closed = !gMapF->isVisible();
    });
    ShowScansOnMap({&a});
    QVERIFY(closed);
}

int main(int argc, char **argv)
{
    // The browser engine writes into HOME and, as root, wants its sandbox off.
    TestHome home;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    MapsStandIn::registerScheme();
    TApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrun"));
    TestGMapU tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_gmapu.moc"
