#pragma once

// The waits of a run whose host has no stack of its own for it (the health check of the
// services): on a job's stack (platform/io/LoopWait.h) they give the thread back to the
// loop, on the thread's own stack they turn it.

// Lets what is pending be handled.
void prProcessMessages();
// Waits until an event arrives or a short timer fires, and what came is handled.
void prPumpWait();
