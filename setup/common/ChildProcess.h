#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/CancellationSignal.h"

namespace recomp::setup {

using LineCallback = std::function<void(const std::string&)>;

struct CapturedOutput {
    int ExitStatus = 0;
    std::string StandardOutput;
    std::string StandardError;
};

// Child processes are started directly, one element per argument, never through a shell.
// The program is looked up on the executable search path when it holds no "/".
class ChildProcess {
public:
    // Both streams captured whole. The child leads a process group of its own; the run ends
    // when it has exited, and what it left holding its streams is read for a bounded time
    // only. On cancellation the child and all its descendants are killed and waited for,
    // then the cancellation error is raised.
    static CapturedOutput RunCaptured(const std::string& program, const std::vector<std::string>& arguments,
                                      const CancellationSignal& cancellation);

    // As RunCaptured, with both streams delivered line by line as they arrive, each on its
    // own thread.
    static int RunWithLines(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory, const LineCallback& onOutput,
                            const LineCallback& onError, const CancellationSignal& cancellation);

    // Standard streams inherited; returns the exit status once the child ends.
    static int RunInherited(const std::string& program, const std::vector<std::string>& arguments,
                            const std::filesystem::path& workingDirectory);

    // Kills pid's process group, every descendant of pid and every process adopted from its tree.
    static void KillTree(int pid);
};

}  // namespace recomp::setup
