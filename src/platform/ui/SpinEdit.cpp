#include "platform/ui/SpinEdit.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWheelEvent>
#include <algorithm>

TSpinEdit::TSpinEdit(QWidget *parent) : QSpinBox(parent)
{
    setAccelerated(false);
    setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
}

int TSpinEdit::readValue() const
{
    bool ok = false;
    const int v = lineEdit()->text().trimmed().toInt(&ok);
    return ok ? v : minimum();
}

void TSpinEdit::setMaxLength(int length)
{
    lineEdit()->setMaxLength(length);
}

int TSpinEdit::maxLength() const
{
    return lineEdit()->maxLength();
}

QValidator::State TSpinEdit::validate(QString &input, int &) const
{
    // Any run of digits up to the length limit is taken as typed; the range is applied
    // when the field loses the focus or is stepped.
    if (input.size() > lineEdit()->maxLength())
        return QValidator::Invalid;
    for (const QChar c : input) {
        if (!c.isDigit() || c.unicode() > '9')
            return QValidator::Invalid;
    }
    return QValidator::Acceptable;
}

int TSpinEdit::valueFromText(const QString &text) const
{
    bool ok = false;
    const int v = text.toInt(&ok);
    return ok ? v : minimum();
}

void TSpinEdit::stepBy(int steps)
{
    // From the field as typed: a typed 0 steps up to 1, not 2.
    const qint64 next = qint64(readValue()) + steps;
    const int value = int(std::clamp<qint64>(next, minimum(), maximum()));
    setValue(value);
    // setValue leaves the text alone when the value is unchanged; a typed 0 would stay.
    const QString text = textFromValue(value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
    selectAll();
}

void TSpinEdit::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        QApplication::beep();
        event->accept();
        return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // Only the arrows step, one at a time.
        event->accept();
        return;
    default:
        break;
    }
    const QString text = event->text();
    const bool shortcut = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!shortcut && !text.isEmpty() && text.at(0).isPrint()) {
        const QChar c = text.at(0);
        if (!(c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            QApplication::beep();
            event->accept();
            return;
        }
    }
    QSpinBox::keyPressEvent(event);
}

void TSpinEdit::wheelEvent(QWheelEvent *event)
{
    if (!isEnabled() || isReadOnly()) {
        event->ignore();
        return;
    }
    // One step a notch, whatever keys are held; high-resolution wheels add up to a notch.
    m_wheelRemainder += event->angleDelta().y();
    const int steps = m_wheelRemainder / 120;
    m_wheelRemainder -= steps * 120;
    if (steps != 0)
        stepBy(steps);
    event->accept();
}

void TSpinEdit::focusOutEvent(QFocusEvent *event)
{
    // A value below the range (a typed 0) or an empty field becomes the nearest valid one.
    const int value = std::clamp(readValue(), minimum(), maximum());
    const QString text = textFromValue(value);
    if (lineEdit()->text() != text) {
        setValue(value);
        lineEdit()->setText(text);
    }
    QSpinBox::focusOutEvent(event);
}
