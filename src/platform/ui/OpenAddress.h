#pragma once
#include <QString>

class QWidget;

// Opens an address with the desktop's opener: xdg-open, or where there is none whatever
// Qt knows ($BROWSER, a desktop's own opener). When the opener cannot be started or ends
// with a failure, a message box over `parent` (or the active window, once `parent` is
// gone) says so, with the address as plain text, and names the package xdg-open is in.
void prOpenAddress(QWidget *parent, const QString &address);
// The same for a folder, in the desktop's file manager.
void prOpenFolder(QWidget *parent, const QString &folder);

// Openers started and not ended yet.
int fnOpeningAddresses();
