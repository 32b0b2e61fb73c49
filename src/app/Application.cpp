#include "app/Application.h"

#include "platform/io/JpegImage.h"
#include "platform/ui/EngineFlags.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include <malloc.h>

void prPrepareApplication()
{
    // Left to itself the allocator raises this threshold after the first large block is
    // freed, and from then on keeps large pictures in its heap, where the holes they leave
    // grew a search of large pictures by a fifth beyond what they hold.
    ::mallopt(M_MMAP_THRESHOLD, int(kOwnPagesBytes));
    prPrepareEngineFlags();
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
