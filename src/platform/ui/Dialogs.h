#pragma once
#include <QString>

class QWidget;

// The standard confirmation dialog: question icon, title "Подтверждение", buttons
// "&Да" (default, unless yesIsDefault is false) and "&Нет"; Esc answers no. Returns true
// for yes.
bool fnConfirm(QWidget *parent, const QString &text, bool yesIsDefault = true);

// A plain message box with one OK button, titled with the application title.
void prShowMessage(QWidget *parent, const QString &text);

// The same box without a loop of its own: it comes up application-modal and the caller
// goes on; for news that arrives later, in whatever loop is running then.
void prOpenMessage(QWidget *parent, const QString &text);
