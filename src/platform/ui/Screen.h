#pragma once
#include <Qt>

// The program-wide screen cursor: Qt::ArrowCursor means the default cursor of each control.
Qt::CursorShape fnScreenCursor();
void prSetScreenCursor(Qt::CursorShape shape);

// Processes the pending events once (the window's message pump).
void prProcessMessages();
// Sleeps until an event arrives or a short timer fires, then processes what came.
void prPumpWait();

class QWidget;
// Puts a window of its own centred on its owner's window, on the owner's screen, moved
// and if need be shrunk to lie whole on it; before it is shown.
void prPlaceOver(QWidget *window, const QWidget *owner);
