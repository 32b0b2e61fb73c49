#pragma once
#include <Qt>

class QWidget;

// Input as the window system hands it over: queued, and taken up by the next pass of the
// event loop that admits user input, not delivered on the spot as QTest's keys and clicks
// are. A pass that leaves input out (QEventLoop::ExcludeUserInputEvents) leaves it queued.
void fnQueuePlatformKey(QWidget *window, Qt::Key key);
// The close the window manager asks for (its close button, Alt+F4).
void fnQueuePlatformClose(QWidget *window);
