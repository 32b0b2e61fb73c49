#pragma once
#include <QString>

class QWidget;

// The file-save dialog. The filter is "description|patterns|description|patterns...";
// a name typed without an extension gets the default extension (a leading dot of the
// default extension is not doubled). The filter index chosen in the last confirmed
// dialog is kept.
class TSaveDialog
{
public:
    QString title;
    QString filter;
    QString defaultExt;
    QString fileName;
    // The folder it opens in; the working folder when empty.
    QString initialDir;
    int filterIndex = 1;
    bool overwritePrompt = true;

    // Shows the dialog modally; true when the user confirmed a file.
    bool execute(QWidget *parent);
};

// The folder dialog: true when the user chose a folder, which is then in `folder` (it
// opens in the folder given there).
bool fnChooseFolder(QWidget *parent, const QString &title, QString &folder);
