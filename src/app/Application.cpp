#include "app/Application.h"

#include <QCoreApplication>

void prPrepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prSetApplicationTitle()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumora"));
}
