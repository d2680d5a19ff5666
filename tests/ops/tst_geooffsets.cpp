// Moving a map position by metres.
#include "GeoOffsets.h"

#include <QTest>

class TestGeoOffsets : public QObject
{
    Q_OBJECT

private slots:
    void meters_data();
    void meters();
};

void TestGeoOffsets::meters_data()
{
    QTest::addColumn<double>("lat");
    QTest::addColumn<double>("meters");
    QTest::addColumn<double>("dLat");
    QTest::addColumn<double>("dLng");
    // Each degree is taken as 0.017453292519943295 × 6378.137 ≈ 111.3195 km, so 1000 m moves 1 /
    // 111.3195 ≈ 0.0089832 degrees; on the equator latitude and longitude move by the same amount.
    QTest::newRow("north on the equator") << 0.0 << 1000.0 << 0.0089832 << 0.0089832;
    QTest::newRow("south on the equator") << 0.0 << -1000.0 << -0.0089832 << -0.0089832;
    // At latitude 60 a degree of longitude spans half as many metres, since cos 60° = 0.5, so the
    // same 1000 m gives twice the latitude shift, 0.0179663.
    QTest::newRow("parallel 60") << 60.0 << 1000.0 << 0.0089832 << 0.0179663;
    QTest::newRow("parallel 60, west") << 60.0 << -1000.0 << -0.0089832 << -0.0179663;
}

void TestGeoOffsets::meters()
{
    QFETCH(double, lat);
    QFETCH(double, meters);
    QFETCH(double, dLat);
    QFETCH(double, dLng);
    // The table values have seven decimals, so a tolerance of 5e-8 degrees allows only their
    // rounding.
    QVERIFY(qAbs(AddMetersToLatitude(lat, meters) - lat - dLat) < 5e-8);
    // The starting longitude of 7.0 is subtracted again, so only the shift is compared.
    QVERIFY(qAbs(AddMetersToLongitude(7.0, lat, meters) - 7.0 - dLng) < 5e-8);
    // The factor, exactly as stated.
    QCOMPARE(AddMetersToLatitude(0, 1), 1 / (0.017453292519943295 * 6378.137) / 1000);
    // Nothing is limited or wrapped.
    QVERIFY(AddMetersToLatitude(89.99, 10000) > 90.0);
    QVERIFY(AddMetersToLongitude(179.99, 0, 10000) > 180.0);
}

QTEST_GUILESS_MAIN(TestGeoOffsets)
#include "tst_geooffsets.moc"
