#pragma once

// The one reset of the program-wide state that the suites share: what a test starts from is what
// the program starts with. Each part is reset where the suite links its layer. The cloud
// connection is left alone: suites start it once, against their own table service.

#include "qzTagSettings.h"
#include "qzUtils.h"

#if __has_include("qzSQL.h")
#include "qzSQL.h"
#endif

// The settings a test works with: the program keeps its own in each workspace, a test keeps
// this one and hands it to the calls that take settings.
inline TTagSettings testSettings;

inline void resetProgramState()
{
    OrvaloPath.clear(); // the settings folder is chosen again, in this test's home
    testSettings = TTagSettings();
#if __has_include("qzSQL.h")
    dbClose();
#endif
}
