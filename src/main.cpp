#include "app/Application.h"
#include "app/SiteCheck.h"
#include "app/unLumora.h"

#include <QApplication>

#include <cstring>

int main(int argc, char *argv[])
{
    // The health check of the services needs no window: without a display it runs off screen.
    const bool checkSites = argc == 2 && std::strcmp(argv[1], "--check-sites") == 0;
    if (checkSites && qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    prPrepareApplication();
    TQtArguments qtArguments(argc, argv);
    QApplication app(qtArguments.count(), qtArguments.values());
    prSetApplicationTitle();
    prInstallQtTranslations();
    if (checkSites)
        return fnCheckSitesCommand();
    TfmLumora fmLumora;
    fmLumora.show();
    return app.exec();
}
