#pragma once

// The waits of a search run that its host runs to its end inside one handler (the window's
// search, the health check of the services): they turn the event loop themselves until the
// run advances on signals.

// Processes the pending events once.
void prProcessMessages();
// Sleeps until an event arrives or a short timer fires, then processes what came.
void prPumpWait();
