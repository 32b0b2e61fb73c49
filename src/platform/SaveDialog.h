#pragma once
#include <QString>

class QWidget;

// The file-save dialog. The filter is "description|patterns|description|patterns...";
// a name typed without an extension gets the default extension (a leading dot of the
// default extension is not doubled). The filter index chosen in the last confirmed
// dialog is kept. Its integer tag carries the save mode.
class TSaveDialog
{
public:
    QString title;
    QString filter;
    QString defaultExt;
    QString fileName;
    int filterIndex = 1;
    bool overwritePrompt = true;

    int tag() const { return m_tag; }
    void setTag(int value) { m_tag = value; }

    // Shows the dialog modally; true when the user confirmed a file.
    bool execute(QWidget *parent);

private:
    int m_tag = 0;
};
