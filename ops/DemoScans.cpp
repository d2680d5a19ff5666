/*
 * Builds a fixed demo session and twenty scans, writes them to the cloud and counts what was
 * stored. makeDemoSession stamps the session at the given local time. makeDemoScans takes each
 * scan's Uid from nextDemoUid, its date from the session date plus a growing number of seconds,
 * and its position from a starting point that moves twice. CreateDemoScans stores the session
 * first, and stores the scans as one batch unless that first write found the cloud unreachable;
 * demoFailureText turns its counts into a message. nextDemoUid keeps the last Uid in a
 * function-local static shared by every call.
 */
#include "DemoScans.h"

#include "GeoOffsets.h"
#include "qzCloud.h"
#include "qzConfig.h"
#include "qzUtils.h"

#include <cmath>

namespace {
constexpr int DemoScanCount = 20;
// TDateTime counts days, so a number of seconds becomes a fraction of a day by dividing by this.
constexpr double SecondsPerDay = 86400.0;
} // namespace

QString nextDemoUid()
{
    // Two scans made within one millisecond would share a key and overwrite each other.
    static qint64 last = 0;
    // The local day count is scaled to whole milliseconds and rounded down.
    const auto now = qint64(std::floor(nowLocal() * SecondsPerDay * 1000.0));
    // Taking the larger of now and the previous value plus one keeps Uids strictly increasing even
    // when calls share a millisecond or the clock steps back: with now at 1000 for two calls, they
    // return 1000 and 1001.
    last = std::max(now, last + 1);
    return QString::number(last);
}

TScanSession makeDemoSession(TDateTime now)
{
    TScanSession s;
    s.Date = now;
    s.Name = QStringLiteral("Demo Session");
    s.Uid = QStringLiteral("scandemo");
    s.Count = DemoScanCount;
    s.Creator = QStringLiteral(KESTRUN_DEMO_CREATOR);
    s.PromptOption = QStringLiteral("A");
    s.Value1Name = QStringLiteral("Pen");
    s.Value1Format = QStringLiteral("A");
    s.Value2Name = QStringLiteral("Weight");
    s.Value2Format = QStringLiteral("A");
    s.Value3Name = QStringLiteral("Value3");
    s.Value3Format = QStringLiteral("A");
    return s;
}

TScanList makeDemoScans(const TScanSession &session)
{
    double lat = 44.772211, lng = -89.787902;
    int offset = 30, total = 900, pen = 6;
    TScanList scans;
    for (int n = 1; n <= DemoScanCount; ++n) {
        auto scan = std::make_unique<TScan>();
        scan->Eid = FakeEID();
        scan->VisibleID = scan->Eid.right(4);
        scan->SessionUid = session.Uid;
        scan->Uid = nextDemoUid();
        // offset counts seconds after the session start and only grows, so scan dates rise with n.
        offset += 20 + RandomInt(20);
        scan->Date = session.Date + offset / SecondsPerDay;
        scan->Latitude = lat;
        scan->Longitude = lng;
        total += RandomInt(200);
        scan->Value1 = QString::number(total);
        scan->Value2 = QString::number(pen);
        scan->PremiseId = QStringLiteral("AE2488");
        scan->Herdcode = QStringLiteral("44002488");
        scan->Creator = QStringLiteral(KESTRUN_DEMO_SCAN_CREATOR);
        scan->Sequence = n;
        scans.push_back(std::move(scan));
        // After scan 10 the point moves 500 m north and 400 m east; after scan 15 it moves 300 m
        // south and 400 m east, and pen becomes 11. Latitude changes first, so the east offset is
        // measured on the new parallel.
        if (n == 10) {
            lat = AddMetersToLatitude(lat, 500);
            lng = AddMetersToLongitude(lng, lat, 400);
        } else if (n == 15) {
            lat = AddMetersToLatitude(lat, -300);
            lng = AddMetersToLongitude(lng, lat, 400);
            pen = 11;
        }
    }
    return scans;
}

DemoResult CreateDemoScans(TAzureTableService *service)
{
    DemoResult r;
    // note records one record's outcome and keeps only the first failure's message. It returns
    // false only when the error says the cloud is unreachable, which tells the caller to stop.
    auto note = [&r](bool ok, const CloudError &error) {
        if (ok) {
            ++r.stored;
            return true;
        }
        ++r.failed;
        if (r.reason.isEmpty())
            r.reason = error.message;
        return !error.unreachable();
    };
    const TScanSession session = makeDemoSession(nowLocal());
    CloudError error;
    if (!note(AzureStore(service, session, &error), error)) {
        // With the cloud unreachable, the session and all twenty scans count as failed, though no
        // scan was tried.
        r.failed = DemoScanCount + 1;
        return r;
    }
    // The scans share their session's partition: one entity group transaction.
    const TScanList scans = makeDemoScans(session);
    CloudError scanError;
    // One batch call gives one outcome, which is noted once per scan, so the scans count as all
    // stored or all failed under the same reason.
    const bool stored = AzureStoreBatch(service, scans, &scanError);
    for (size_t i = 0; i < scans.size(); ++i)
        note(stored, scanError);
    return r;
}

QString demoFailureText(const DemoResult &r)
{
    // The total is stored plus failed, which is 21 when every record was tried.
    return QStringLiteral("The demo data was not stored completely: %1 of %2 records failed (%3).")
        .arg(r.failed)
        .arg(r.stored + r.failed)
        .arg(r.reason);
}
