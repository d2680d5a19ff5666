#pragma once

// The NAIT movement file of scans chosen in the window: the sending and receiving NAIT numbers
// and the date are asked for (offered as last given), then the file's name.

#include "ScanCsv.h"

class Workspace;

// Asks, writes the file(s) and says what was written, left out, or why nothing was.
void SaveNaitMovement(const TScanRefs &scans, const TVisIDLookupList &lookups);
