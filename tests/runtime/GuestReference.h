#pragma once

// Runs one of the reference guest programs under qemu-ppc and hands back its output lines.
// Each family's program runs every case of its table in one process, so a test costs one
// emulator start however many cases it checks.

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(RECOMP_QEMU_PPC) && defined(RECOMP_GUEST_PROGRAMS_DIR)
#define RECOMP_HAVE_GUEST_REFERENCE 1
#endif

namespace runtime_test {

// The output lines of <program>.elf run as a 750, or an empty list after a failure has
// been reported.
inline std::vector<std::string> RunGuestReference(const std::string& program) {
    std::vector<std::string> lines;
#ifdef RECOMP_HAVE_GUEST_REFERENCE
    const std::string command =
        std::string("'") + RECOMP_QEMU_PPC + "' -cpu 750 '" + RECOMP_GUEST_PROGRAMS_DIR + "/" + program + ".elf'";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return lines;
    }
    std::string current;
    std::array<char, 65536> buffer{};
    size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        for (size_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                lines.push_back(std::move(current));
                current.clear();
            } else {
                current.push_back(buffer[i]);
            }
        }
    }
    const int status = pclose(pipe);
    if (status != 0) {
        ADD_FAILURE() << command << " ended with status " << status;
        lines.clear();
    }
#else
    (void)program;
#endif
    return lines;
}

}  // namespace runtime_test
