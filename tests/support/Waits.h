#pragma once
#include <functional>

// Pumps events the way the program's own waits do (sleep until an event or a short timer
// arrives, then process what came) until `condition` holds or `timeoutMs` has passed.
// Returns whether the condition held; a caller that compares the value afterwards may
// ignore it. Unlike QTest::qWaitFor it never sleeps past an event, so work that Qt
// WebEngine posts to the main thread runs at once.
bool fnWaitFor(const std::function<bool()> &condition, int timeoutMs = 5000);

// Pumps the same way for `ms`. Only for showing that something does not happen within
// that while; anything that does happen has a condition to wait for.
void prPumpFor(int ms);
