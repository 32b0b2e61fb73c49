#pragma once
#include <QSpinBox>

// An integer field with up and down arrows. Only digits can be typed (anything else, and
// Enter, is refused with a beep); a value below the minimum stays as typed until the
// field loses the focus. Stepping by arrow keys, arrow buttons or the wheel (one step a
// notch) stays within the range, and so does setValue.
class TSpinEdit : public QSpinBox
{
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget *parent = nullptr);

    // The field as typed: an empty or unreadable text reads as the minimum.
    int readValue() const;
    void setMaxLength(int length);
    int maxLength() const;
    // The text field itself, for typing into it.
    QLineEdit *editor() const { return lineEdit(); }

    void stepBy(int steps) override;

protected:
    QValidator::State validate(QString &input, int &pos) const override;
    int valueFromText(const QString &text) const override;
    void keyPressEvent(QKeyEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    int m_wheelRemainder = 0;
};
