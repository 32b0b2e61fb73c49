#pragma once

struct TCommandLine;

// The program without its window: the searches of the command line in the hidden browser
// on Qt's offscreen platform, no display needed. Called instead of making the window,
// before the application object exists; returns the exit status.
int fnRunBatch(int argc, char *argv[], const TCommandLine &line);
