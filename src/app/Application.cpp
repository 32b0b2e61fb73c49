#include "app/Application.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

void prPrepareApplication()
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

void prSetApplicationTitle()
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumora"));
    QGuiApplication::setWindowIcon(fnProgramIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("org.orvendel.Lumora"));
}

QIcon fnProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/resources/icon/%1.png").arg(size), QSize(size, size));
    return icon;
}

void prInstallQtTranslations()
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(QStringLiteral("qtbase_ru"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

TQtArguments::TQtArguments(int argc, char *argv[])
{
    static char fallbackName[] = "lumora";
    m_values[0] = argc > 0 && argv[0] ? argv[0] : fallbackName;
    m_values[1] = nullptr;
}
