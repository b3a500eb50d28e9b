// The native program of one translation: runs the translated guest program from its
// entry point, as the Linux kernel would start it, and exits with its status.

#include <iostream>
#include <string>
#include <vector>

#include "runtime/GuestProgram.h"
#include "kvse1_runtime_config.h"

extern char** environ;

int main(int argc, char** argv) {
    // The guest's standard output is the program's own: what the runtime itself says (the
    // data-section initialiser announces its sections) goes to standard error instead, so
    // the program prints exactly what the guest prints.
    std::cout.rdbuf(std::cerr.rdbuf());

    GuestProgramOptions options;
    options.RamBase = KVSE1_GUEST_RAM_BASE;
    options.RamSize = KVSE1_GUEST_RAM_SIZE;
    options.StartAddress = KVSE1_GUEST_START;
    options.ProgramBreak = KVSE1_GUEST_IMAGE_END;
    options.Sda1Base = RuntimeConfig::SDA1_BASE;
    options.Sda2Base = RuntimeConfig::SDA2_BASE;
    options.LinuxInitialStack = true;
    options.Arguments.assign(argv, argv + argc);
    for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable)
        options.Environment.emplace_back(*variable);
    return RunGuestProgram(options);
}
