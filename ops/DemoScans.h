#pragma once

#include "ScanRecords.h"

#include <QString>

struct DemoResult
{
    int stored = 0; // records the cloud confirmed, of 21
    int failed = 0;
    QString reason; // the first failure's reason
};

class TAzureTableService;

// One demo session and its twenty scans around a farm, written to the cloud only, over the
// given client (null: the global one).
DemoResult CreateDemoScans(TAzureTableService *service = nullptr);
// The message for a run in which some records were not stored.
QString demoFailureText(const DemoResult &r);

// The demo session made at now (local day count), and its scans; the Uids continue after any
// earlier call so that no two are ever equal.
TScanSession makeDemoSession(TDateTime now);
TScanList makeDemoScans(const TScanSession &session);

// A Uid of the current local time in milliseconds from 1899-12-30, later than every one
// handed out before in this process.
QString nextDemoUid();
