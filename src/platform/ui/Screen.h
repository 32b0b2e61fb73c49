#pragma once
#include <Qt>

// The program-wide screen cursor: Qt::ArrowCursor means the default cursor of each control.
Qt::CursorShape fnScreenCursor();
void prSetScreenCursor(Qt::CursorShape shape);

// Processes the pending events once (the window's message pump).
void prProcessMessages();
// Sleeps until an event arrives or a short timer fires, then processes what came.
void prPumpWait();
