#include "platform/ui/MessagePump.h"

#include "platform/io/LoopWait.h"

// On a job's stack these give the thread back to the loop; on the thread's own stack they
// are a pass of it.
void prProcessMessages()
{
    prLoopYield();
}

void prPumpWait()
{
    prLoopWait(25);
}
