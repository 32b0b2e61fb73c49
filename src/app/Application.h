#pragma once

class QIcon;

// What must happen before the application object exists (the embedded browser shares
// OpenGL contexts with the widgets, and its engine takes the program's switches).
void prPrepareApplication();
// The title shown in the task bar and on the default error report, the icon of every window
// and the desktop entry the windows belong to.
void prSetApplicationTitle();
// The program icon in all its drawn sizes.
QIcon fnProgramIcon();
// Qt's own texts (the file dialog, its questions, the standard buttons) in Russian like the
// program's, whatever the user's locale; in English when the system has no Russian for Qt.
void prInstallQtTranslations();

// The command line the application object is given: the program's name alone. The program
// reads no command line, so Qt's own options (-reverse, -platform, -style ...) do nothing,
// while Qt's environment variables (QT_QPA_PLATFORM ...) still apply.
class TQtArguments
{
public:
    TQtArguments(int argc, char *argv[]);
    int &count() { return m_count; }
    char **values() { return m_values; }

private:
    int m_count = 1;
    char *m_values[2];
};
