#pragma once
#include <sys/types.h>

// Resident bytes of a process and every process below it (the browser's helpers are
// children of the program), read from /proc.
// With withChildren false, the root's own only.
long long fnTreeResidentBytes(pid_t root, bool withChildren = true);
// How many processes that tree holds, the root included.
int fnTreeProcessCount(pid_t root);
// Proportional set size of that tree (shared pages split among the processes that map
// them), from /proc/PID/smaps_rollup: what the tree really costs the machine.
long long fnTreeProportionalBytes(pid_t root, bool withChildren = true);
// The process below the root with the largest resident size, 0 when it has none.
pid_t fnLargestChild(pid_t root);
