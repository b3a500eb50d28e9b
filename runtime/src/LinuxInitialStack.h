#pragma once

// The initial stack the Linux kernel gives a new PowerPC program: at r1 the argument
// count, then the argument and environment pointers (each list ending in a null
// pointer), then the auxiliary vector, with the strings and AT_RANDOM's 16 bytes above.
// A static C library reads all of it from the stack in its start-up.

#include <cstdint>
#include <string>
#include <vector>

struct LinuxInitialStack {
    uint32_t StackPointer = 0;  // 16-byte aligned, points at argc
    uint32_t Argc = 0;
    uint32_t Argv = 0;
    uint32_t Envp = 0;
    uint32_t Auxv = 0;
};

// Writes the stack into guest memory below `top`, which must lie in guest RAM with room
// for all of it; an empty argument list gets the program name "program".
LinuxInitialStack BuildLinuxInitialStack(uint32_t top, const std::vector<std::string>& arguments,
                                         const std::vector<std::string>& environment);
