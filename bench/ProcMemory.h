#pragma once
#include <sys/types.h>

// Resident bytes of a process and every process below it (the browser's helpers are
// children of the program), read from /proc.
long long fnTreeResidentBytes(pid_t root);
// How many processes that tree holds, the root included.
int fnTreeProcessCount(pid_t root);
