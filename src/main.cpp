#include "app/Application.h"
#include "app/unLumora.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    prPrepareApplication();
    QApplication app(argc, argv);
    prSetApplicationTitle();
    TfmLumora fmLumora;
    fmLumora.show();
    return app.exec();
}
