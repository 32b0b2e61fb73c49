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
    int filterIndex = 1;
    bool overwritePrompt = true;

    // Shows the dialog modally; true when the user confirmed a file.
    bool execute(QWidget *parent);
};
