#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace recomp::test {

struct HostCommandResult {
    int Status = -1;
    std::string Output;  // standard output and error together
};

// Runs a shell command line and collects what it printed.
HostCommandResult RunHostCommand(const std::string& commandLine);

// Compiles C++ and assembly sources with the host compiler (warnings are errors) against
// the stand-in runtime headers. Sources ending in .S go through the C preprocessor and
// the host assembler. With `executable` empty, only compiles.
HostCommandResult CompileForHost(const std::vector<std::string>& sources, const std::string& executable);

struct InitializerRun {
    HostCommandResult Build;
    HostCommandResult Run;
    std::vector<uint8_t> Memory;  // the guest window after the run
};

// Links a generated initialiser and its blob file with the harness, runs it over a
// zero-filled window [base, base + size) and returns the window afterwards.
InitializerRun RunGeneratedInitializer(const std::filesystem::path& workDirectory, const std::string& initializer,
                                       const std::string& assembly, uint32_t base, uint32_t size);

}  // namespace recomp::test
