// The desktop program: creates its windows hidden, shows the main window and runs the event
// loop until that window is closed.
#include "KestrunU.h"
#include "LoginU.h"
#include "ScanExport.h"
#include "TApplication.h"
#include "gMapU.h"
#include "kestrunVersion.h"
#include "qzCloud.h"
#include "qzLogFile.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char **argv)
{
    // Answered before any window or display is needed: packagers and scripts run it headless.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Kestrun %s\n", KESTRUN_VERSION);
            return 0;
        }
    }
    startLogFile();
    setLogDebugLines(savedLogDebugLines());
    // The cloud connection exists before any window does.
    AzureStart('B');
    // The map's browser engine refuses to run as root with its sandbox on.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    TApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(true);

    int rc = 0;
    {
        TKestrunF mainWindow;
        TLoginF loginWindow(&mainWindow);
        LoginF = &loginWindow;
        TExportF exportWindow(&mainWindow);
        ExportF = &exportWindow;
        TgMapF mapWindow(&mainWindow);
        gMapF = &mapWindow;
        mainWindow.show(); // the store is opened on this first showing
        rc = TApplication::exec();
        gMapF = nullptr;
        ExportF = nullptr;
        LoginF = nullptr;
    }
    AzureStop();
    return rc;
}
