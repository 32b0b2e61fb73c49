#pragma once
#include <QString>

class QFontMetrics;
class QMessageBox;
class QWidget;

// Every message box of the program stays within its screen: each line of its text cut to
// a part of the screen's width, at most some 20 lines, the whole text behind "Подробнее"
// when anything was cut; once shown, the box is moved wholly into the screen. Called
// once the box has its text (and its details, which then stay as they are).
void prFitMessageBox(QMessageBox &box);
// The text such a box shows: `lines` lines at most, each at most `width` wide.
QString fnFitMessageText(const QString &text, const QFontMetrics &metrics, int width, int lines);

// The standard confirmation dialog: question icon, title "Подтверждение", buttons
// "&Да" (default, unless yesIsDefault is false) and "&Нет"; Esc answers no. Returns true
// for yes.
bool fnConfirm(QWidget *parent, const QString &text, bool yesIsDefault = true);

// A plain message box with one OK button, titled with the application title.
void prShowMessage(QWidget *parent, const QString &text);

// The same box without a loop of its own: it comes up application-modal and the caller
// goes on; for news that arrives later, in whatever loop is running then.
void prOpenMessage(QWidget *parent, const QString &text);

// Puts a window of its own centred on its owner's window, on the owner's screen, moved
// and if need be shrunk to lie whole on it; before it is shown.
void prPlaceOver(QWidget *window, const QWidget *owner);
