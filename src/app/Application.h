#pragma once

// What must happen before the application object exists (the embedded browser shares
// OpenGL contexts with the widgets).
void prPrepareApplication();
// The title shown in the task bar and on the default error report.
void prSetApplicationTitle();
