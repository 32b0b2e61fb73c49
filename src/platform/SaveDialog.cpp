/*
 * Asks for a save path through Qt's dialog; cancelling leaves fileName as it was.
 */
#include "platform/SaveDialog.h"

#include <QFileDialog>

bool TSaveDialog::execute(QWidget *parent)
{
    const QString chosen = QFileDialog::getSaveFileName(parent, title, fileName);
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}
