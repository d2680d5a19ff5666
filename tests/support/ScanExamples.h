#pragma once

#include "ScanRecords.h"
#include "qzUtils.h"

// The scan that the export suites write out in every form.

// 7 March 2019, 14:05:09.
inline TDateTime exampleDate()
{
    return encodeDate(2019, 3, 7) + (14 * 3600 + 5 * 60 + 9) / 86400.0;
}

inline TScan exampleScan()
{
    TScan s;
    s.VisibleID = QStringLiteral("1204");
    s.Eid = QStringLiteral("982000420103750");
    s.Date = exampleDate();
    s.Value1 = QStringLiteral("Pen 4");
    s.Value2 = QStringLiteral("412");
    s.Value3 = QStringLiteral("calm");
    s.Sequence = 12345;
    s.PremiseId = QStringLiteral("P-77");
    s.SessionUid = QStringLiteral("sess-1");
    return s;
}
