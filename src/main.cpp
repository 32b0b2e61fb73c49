/*
 * Starts the program and chooses its mode from the command line. Help, version and batch runs
 * return before main sets up Qt's application object; the site check and the window share that
 * setup and part after it. The returned value is the process's exit code.
 */
#include "app/Application.h"
#include "app/BatchMain.h"
#include "app/SiteCheck.h"
#include "app/unLumora.h"
#include "core/ExecutableInfo.h"
#include "session/CommandLine.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const TCommandLine line = fnParseCommandLine(arguments);
    if (!line.error.isEmpty()) {
        // Errors go to stderr with exit code 2, which keeps stdout for requested output.
        std::fprintf(stderr, "lumora: %s\nСправка: lumora --help\n", line.error.toUtf8().constData());
        return 2;
    }
    switch (line.action) {
    case TCommandLine::TAction::Help:
        std::fputs(fnCommandLineHelp().toUtf8().constData(), stdout);
        return 0;
    case TCommandLine::TAction::Version: {
        // The link in /proc is resolved first, so the version is read from the real path of the
        // running executable.
        const QString version = fnGetFileVersion(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(), true);
        std::printf("lumora %s\n", (version.isEmpty() ? QStringLiteral("?") : version).toUtf8().constData());
        return 0;
    }
    case TCommandLine::TAction::Batch:
        return fnRunBatch(argc, argv, line);
    case TCommandLine::TAction::CheckSites:
        // The health check of the services needs no window: without a display it runs off screen.
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
            qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication picks its platform plugin when constructed, so the variable has to be set
        // before that point.
        break;
    case TCommandLine::TAction::Window:
        break;
    }
    prPrepareApplication();
    // QApplication keeps references to the count and the array, so this object must be declared
    // before it and outlive it.
    TQtArguments qtArguments(argc, argv);
    QApplication app(qtArguments.count(), qtArguments.values());
    prSetApplicationTitle();
    prInstallQtTranslations();
    if (line.action == TCommandLine::TAction::CheckSites)
        return fnCheckSitesCommand();
    // Declared after app, so the window is destroyed while QApplication still exists.
    TfmLumora fmLumora;
    fmLumora.show();
    return app.exec();
}
