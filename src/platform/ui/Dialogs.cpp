/*
 * Shows a question or a message in a box whose text is taken as plain text, so markup in it
 * appears literally. Two of the calls block in exec() with the box on the stack; the third returns
 * at once and leaves a heap box on screen.
 */
#include "platform/ui/Dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

bool fnConfirm(QWidget *parent, const QString &text, bool yesIsDefault)
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Подтверждение"), text, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("Confirmation"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(QStringLiteral("&Да"), QMessageBox::YesRole);
    QPushButton *no = box.addButton(QStringLiteral("&Нет"), QMessageBox::NoRole);
    box.setDefaultButton(yesIsDefault ? yes : no);
    // Esc or closing the window counts as this button, so it can't pass for consent.
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

void prShowMessage(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("Message"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void prOpenMessage(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("Message"));
    box->setTextFormat(Qt::PlainText);
    // The caller gets no pointer to this box, so closing it must also free it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
}
