/*
 * Releases owning record lists and counts sessions and scans for the status line.
 */
#include "ScanRecords.h"

namespace {
template<class List> void freeList(List &list)
{
    // pop_back destroys each unique_ptr from the back, so records go last first.
    while (!list.empty())
        list.pop_back();
}
} // namespace

void FreeScanSessionList(TScanSessionList &list)
{
    freeList(list);
}

void FreeScanList(TScanList &list)
{
    freeList(list);
}

void FreeLookupList(TVisIDLookupList &list)
{
    freeList(list);
}

ScanCounts countScans(const TScanSessionList &sessions)
{
    ScanCounts c;
    c.SessionCount = int(sessions.size());
    for (const auto &s : sessions)
        if (!s->Uid.isEmpty())
            c.ScanCount += s->Count;
    return c;
}

QString statusLine(const ScanCounts &counts)
{
    // The cast to long long makes the 64-bit count match %lld on every platform.
    return QString::asprintf("You have %lld scans in %d sessions",
        static_cast<long long>(counts.ScanCount), counts.SessionCount);
}
