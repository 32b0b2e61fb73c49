#pragma once
#include <QSpinBox>

// An integer field with up and down arrows. value() reads the field as typed: an empty
// or unreadable text reads as the minimum.
class TSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit TSpinEdit(QWidget *parent = nullptr);
    int readValue() const;
};
