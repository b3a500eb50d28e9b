/*
 * Runs the host compiler and the programs it builds for the output tests. Everything goes through
 * one helper that starts a shell command and gathers its output and exit status. Compilation
 * builds on it, and the initialiser run builds on both: link, execute, then read back the memory
 * dump.
 */
#include "output/HostCompile.h"

#include <array>
#include <cstdio>
#include <memory>

#include <sys/wait.h>

#include <fmt/format.h>

#include "support/TestFiles.h"

namespace recomp::test {
namespace {

// Keeps spaces and shell characters literal; the text itself must hold no single quote.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

HostCommandResult RunHostCommand(const std::string& commandLine) {
    HostCommandResult result;
    // popen passes on standard output only, so compiler messages need the redirection.
    std::string command = commandLine + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    // The result still has its default status of -1, so a shell that never started counts as a
    // failure.
    if (pipe == nullptr) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.Output.append(buffer.data(), n);
    int status = pclose(pipe);
    // An end by signal carries no exit code and is reported as -1.
    result.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

HostCommandResult CompileForHost(const std::vector<std::string>& sources, const std::string& executable) {
    std::string compiler = fmt::format("{} -std=c++20 -Wall -Wextra -Werror -I{}", Quoted(RECOMP_HOST_CXX),
                                       Quoted((SourceDir() / "runtime" / "include").string()));
    if (!executable.empty()) {
        std::string command = compiler + " -o " + Quoted(executable);
        for (const std::string& source : sources) command += " " + Quoted(source);
        return RunHostCommand(command);
    }
    // Starts at 0 because the default of -1 would make a run without failures look failed.
    HostCommandResult all{0, ""};
    for (const std::string& source : sources) {
        // One command per source, as -c with a single -o takes only one input. A failure does not
        // stop the loop, so the output covers all sources.
        HostCommandResult one = RunHostCommand(compiler + " -c -o /dev/null " + Quoted(source));
        all.Output += one.Output;
        if (one.Status != 0) all.Status = one.Status;
    }
    return all;
}

InitializerRun RunGeneratedInitializer(const std::filesystem::path& workDirectory, const std::string& initializer,
                                       const std::string& assembly, uint32_t base, uint32_t size) {
    InitializerRun run;
    std::string executable = (workDirectory / "data_init_harness").string();
    std::string dump = (workDirectory / "memory.bin").string();
    run.Build = CompileForHost({(SourceDir() / "tests" / "output" / "DataInitHarness.cpp").string(), initializer,
                                assembly},
                               executable);
    // After a failed build, Run keeps status -1 and Memory stays empty.
    if (run.Build.Status != 0) return run;
    // The harness gets base and size as bare hex: 0x80003100 is passed as 80003100.
    run.Run = RunHostCommand(fmt::format("{} {:X} {:X} {}", Quoted(executable), base, size, Quoted(dump)));
    std::string bytes = ReadFile(dump);
    run.Memory.assign(bytes.begin(), bytes.end());
    return run;
}

}  // namespace recomp::test
