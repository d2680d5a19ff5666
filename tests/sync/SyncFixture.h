/*
 * Builds cloud sessions, scans and lookups with predictable fields, stores them in the table
 * service, and reads local scan rows back for comparison. Every scan field comes from its session
 * and an index, so expectedScans can rebuild exactly the rows localScans reads from the store.
 * storeSession writes the scans before their session, then reads the session back so the caller
 * holds the service's own time stamp. localScans needs a store already opened with dbOpenScans,
 * and unique keeps one test's Uids and addresses apart from another's.
 */
#pragma once

#include "AzuriteFixture.h"
#include "TestHome.h"
#include "dbWriters.h"
#include "qzCloud.h"
#include "qzSQL.h"
#include "qzTagSettings.h"
#include "qzUtils.h"

#include <QTest>
#include <QUuid>

// Cloud records made and stored for one test, in partitions of its own.
namespace SyncFixture {

inline QString unique(const QString &prefix)
{
    // The prefix followed by the first eight hex digits of a random UUID, so repeated runs against
    // one service do not reuse session Uids or account addresses.
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
}

inline TScanSession makeSession(const QString &email, const QString &uid, const QString &name)
{
    TScanSession s;
    s.Creator = email;
    s.Uid = uid;
    s.Name = name;
    // 0.375 of a day is 09:00, so every session starts at 09:00 on 4 May 2026 and scan dates are
    // offset from it.
    s.Date = encodeDate(2026, 5, 4) + 0.375;
    s.Value1Name = QStringLiteral("Pen");
    s.Value2Name = QStringLiteral("Weight");
    s.Value3Name = QStringLiteral("Note");
    return s;
}

inline TScan makeScan(const TScanSession &s, int i, const QString &value1 = QStringLiteral("v1"))
{
    TScan c;
    c.SessionUid = s.Uid;
    // Session Uid, a dash and the index padded to five digits: session "w1" with i=7 gives
    // "w1-00007". The padding makes string order follow index order, and a trigger elsewhere
    // matches the "-00001" ending.
    c.Uid = QStringLiteral("%1-%2").arg(s.Uid).arg(i, 5, 10, QLatin1Char('0'));
    // Eid is 982000420100000 + i, so index 1 gives 982000420100001.
    c.Eid = QString::number(982000420100000LL + i);
    c.Creator = s.Creator;
    // i / 1440 of a day is i minutes, so scan 3 is dated three minutes after its session.
    c.Date = s.Date + i / 1440.0;
    c.Latitude = -33.86 + i * 1e-5;
    c.Longitude = 151.2 - i * 1e-5;
    c.Value1 = value1;
    c.Sequence = i;
    return c;
}

// Stores a session with `count` scans in the cloud; returns the session as the cloud now
// holds it (with the service's time stamp).
inline TScanSession storeSession(
    TScanSession s, int count, const QString &value1 = QStringLiteral("v1"), int from = 0)
{
    // Count matches the scans written below, from `from` up to `from + count - 1`.
    s.Count = count;
    for (int i = from; i < from + count; ++i) {
        CloudError error;
        // Scans are stored before their session, so the session's service stamp is the newest of
        // the set.
        if (!AzureStore(makeScan(s, i, value1), &error))
            qFatal("cannot store a scan: %s", qPrintable(error.message));
    }
    CloudError error;
    // qFatal ends the whole test process, since every later check would compare against data that
    // is not there.
    if (!AzureStore(s, &error))
        qFatal("cannot store a session: %s", qPrintable(error.message));
    // Reading the account's sessions back is how the caller gets the Timestamp the service
    // assigned.
    for (const auto &c : AzureQueryScanSessions(s.Creator))
        if (c->Uid == s.Uid)
            return *c;
    // The return after qFatal is never reached.
    qFatal("stored session not found");
    return s;
}

inline TVisIDLookup makeLookup(const QString &email, const QString &eid, const QString &vis)
{
    TVisIDLookup l;
    l.Creator = email;
    l.Eid = eid;
    l.VisibleID = vis;
    l.Date = encodeDate(2026, 5, 4);
    return l;
}

// Local rows of one session's scans: "Uid=Value1" texts, sorted.
inline QStringList localScans(const QString &sessionUid)
{
    QStringList rows;
    TSQLQuery q;
    const SqlParam p[] = {sessionUid};
    if (!DoQuery(q, QStringLiteral("SELECT Uid, Value1 FROM Scan WHERE SessionUid=?1"), p))
        return {QStringLiteral("<query failed>")};
    for (; !q.eof(); q.next())
        rows << q.asString(0) + QLatin1Char('=') + q.asString(1);
    // Sorted because the query has no ORDER BY; expectedScans sorts the same way.
    rows.sort();
    return rows;
}

inline QStringList expectedScans(
    const TScanSession &s, int count, const QString &value1, int from = 0)
{
    QStringList rows;
    for (int i = from; i < from + count; ++i)
        rows << makeScan(s, i, value1).Uid + QLatin1Char('=') + value1;
    rows.sort();
    return rows;
}

} // namespace SyncFixture
