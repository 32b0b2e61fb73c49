/*
 * Prepares the process before QApplication exists, then sets title and translations, shows the
 * window and runs the event loop.
 */
#include "app/Application.h"
#include "app/unLumora.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prPrepareApplication();
    TQtArguments qtArguments(argc, argv);
    QApplication app(qtArguments.count(), qtArguments.values());
    prSetApplicationTitle();
    prInstallQtTranslations();
    TfmLumora fmLumora;
    fmLumora.show();
    return app.exec();
}
