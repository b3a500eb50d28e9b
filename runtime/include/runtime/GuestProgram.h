#pragma once

// The program entry of the native runtime: sets up guest memory and the first guest
// thread's registers, enters the guest program's start address and returns its exit
// status.

#include <cstdint>
#include <string>
#include <vector>

struct GuestProgramOptions {
    // The guest RAM window (the project manifest's memory.base and memory.size).
    uint32_t RamBase = 0x80000000u;
    uint32_t RamSize = 0x01800000u;
    // Where the program starts: a registered guest function.
    uint32_t StartAddress = 0;
    // r13 and r2, the small-data bases of the generated RuntimeConfig.h (SDA1_BASE and
    // SDA2_BASE).
    uint32_t Sda1Base = 0;
    uint32_t Sda2Base = 0;
    // The stack occupies the top of RAM; anonymous mappings are taken below it.
    uint32_t StackSize = 0x00100000u;
    // The end of the loaded image (its sections and BSS): the program break begins on the
    // page at or after it. 0, or an end outside guest RAM, takes the end of the highest
    // page the data sections fill, which is the image's end when it has no BSS.
    uint32_t ProgramBreak = 0;
    // Lay out the initial stack a Linux program finds at r1 (argc, argv, envp and the
    // auxiliary vector); without it r1 points at an empty frame, as for a function call.
    bool LinuxInitialStack = false;
    std::vector<std::string> Arguments;  // argv, the program name first
    std::vector<std::string> Environment;
};

// Runs the program to its end: the status it passed to exit or exit_group, else the
// low byte of r3 when the start function returns. Stops the program with a message when
// RAM cannot be set up or the start address has no registered function.
int RunGuestProgram(const GuestProgramOptions& options);
