#pragma once

// Runaway guest recursion with small guest frames overflows the host stack before the
// guest's own: translated frames are larger than the guest's. The host then delivers
// SIGSEGV on a stack that has no room left, and the program would die without a word.
// The report catches that SIGSEGV on a stack of its own, names the translated function
// that was running, and ends the program by the same signal, the status qemu-user gives
// for the guest's own stack overflow. Any other SIGSEGV keeps its default action.

// Installs the report for the calling thread (once per thread; the process-wide handler
// once). Needs the program's symbols to name the function (an executable linked with its
// symbols exported).
void InstallHostStackOverflowReport();
