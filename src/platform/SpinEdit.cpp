/*
 * Parses the editor's text itself, without clamping the result to the range.
 */
#include "platform/SpinEdit.h"

#include <QLineEdit>

TSpinEdit::TSpinEdit(QWidget *parent) : QSpinBox(parent) {}

int TSpinEdit::readValue() const
{
    bool ok = false;
    const int v = lineEdit()->text().toInt(&ok);
    return ok ? v : minimum();
}
