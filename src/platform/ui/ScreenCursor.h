#pragma once
#include <Qt>

// The program-wide screen cursor: Qt::ArrowCursor means the default cursor of each control.
Qt::CursorShape fnScreenCursor();
void prSetScreenCursor(Qt::CursorShape shape);
