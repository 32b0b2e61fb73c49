#pragma once
#include <sys/types.h>

// Resident bytes of a process and every process below it (the browser's helpers are
// children of the program), read from /proc.
// With withChildren false, the root's own only.
long long fnTreeResidentBytes(pid_t root, bool withChildren = true);
// How many processes that tree holds, the root included.
int fnTreeProcessCount(pid_t root);
