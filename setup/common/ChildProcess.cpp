#include "common/ChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/SetupError.h"

extern char** environ;

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

struct Pipe {
    int Read = -1;
    int Write = -1;
};

Pipe MakePipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) Fail(SetupErrorKind::InputOutput, "Could not create a pipe.");
    return {fds[0], fds[1]};
}

struct SpawnOptions {
    const fs::path* WorkingDirectory = nullptr;
    bool OwnProcessGroup = false;
    Pipe* Output = nullptr;
    Pipe* Error = nullptr;
};

int Spawn(const std::string& program, const std::vector<std::string>& arguments, const SpawnOptions& options) {
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) argv.push_back(text.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    std::string directory;
    if (options.WorkingDirectory != nullptr) {
        directory = options.WorkingDirectory->string();
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    }
    if (options.Output != nullptr) posix_spawn_file_actions_adddup2(&actions, options.Output->Write, 1);
    if (options.Error != nullptr) posix_spawn_file_actions_adddup2(&actions, options.Error->Write, 2);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (options.OwnProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t mask;
    sigemptyset(&mask);
    posix_spawnattr_setsigmask(&attributes, &mask);
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    int status = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (status != 0) {
        Fail(SetupErrorKind::InputOutput,
             fmt::format("Could not start {}: {}.", program, std::strerror(status)));
    }
    return pid;
}

// Starts the child with its standard output and error on two new pipes and returns the
// pid with the parent's read ends; the write ends are closed here.
struct PipedChild {
    int Pid = -1;
    int OutputRead = -1;
    int ErrorRead = -1;
};

PipedChild SpawnPiped(const std::string& program, const std::vector<std::string>& arguments, SpawnOptions options) {
    Pipe output = MakePipe();
    Pipe error = MakePipe();
    options.Output = &output;
    options.Error = &error;
    int pid = -1;
    try {
        pid = Spawn(program, arguments, options);
    } catch (...) {
        for (int fd : {output.Read, output.Write, error.Read, error.Write}) close(fd);
        throw;
    }
    close(output.Write);
    close(error.Write);
    return {pid, output.Read, error.Read};
}

int DecodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// Polls the child so that a cancellation is seen while it runs; returns the exit status,
// or nothing when cancelled first.
std::optional<int> WaitObserving(pid_t pid, const CancellationSignal& cancellation) {
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return DecodeStatus(status);
        if (done < 0 && errno != EINTR) return 1;
        if (cancellation.IsCancelled()) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Reads fd to its end, handing each line (without "\n" or "\r\n") to the callback.
void PumpLines(int fd, const LineCallback& callback) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        pending.append(buffer, static_cast<size_t>(count));
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            size_t length = end - start;
            if (length > 0 && pending[end - 1] == '\r') --length;
            callback(pending.substr(start, length));
        }
        pending.erase(0, start);
    }
    if (!pending.empty()) {
        if (pending.back() == '\r') pending.pop_back();
        callback(pending);
    }
    close(fd);
}

struct CapturedState {
    std::mutex Lock;
    std::string Output;
    std::string Error;
};

void PumpAll(int fd, std::string& target, std::mutex& lock) {
    char buffer[4096];
    for (;;) {
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        std::lock_guard guard(lock);
        target.append(buffer, static_cast<size_t>(count));
    }
    close(fd);
}

std::map<int, std::vector<int>> ChildrenByParent() {
    std::map<int, std::vector<int>> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The command name is parenthesised and may hold blanks; the parent follows the state.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2) {
            children[parent].push_back(std::stoi(name));
        }
    }
    return children;
}

}  // namespace

void ChildProcess::KillTree(int pid) {
    // Stop the group first so nobody forks while the tree is collected.
    kill(-pid, SIGSTOP);
    std::map<int, std::vector<int>> children = ChildrenByParent();
    std::set<int> tree;
    std::vector<int> pending{pid};
    while (!pending.empty()) {
        int next = pending.back();
        pending.pop_back();
        if (!tree.insert(next).second) continue;
        for (int child : children[next]) pending.push_back(child);
    }
    kill(-pid, SIGKILL);
    for (int member : tree) kill(member, SIGKILL);
}

CapturedOutput ChildProcess::RunCaptured(const std::string& program, const std::vector<std::string>& arguments,
                                         const CancellationSignal& cancellation) {
    auto [pid, outputRead, errorRead] = SpawnPiped(program, arguments, {});
    auto state = std::make_shared<CapturedState>();
    std::thread outputReader([state, fd = outputRead] { PumpAll(fd, state->Output, state->Lock); });
    std::thread errorReader([state, fd = errorRead] { PumpAll(fd, state->Error, state->Lock); });
    std::optional<int> status = WaitObserving(pid, cancellation);
    if (!status) {
        // The readers own their state and end with the child's streams.
        outputReader.detach();
        errorReader.detach();
        cancellation.ThrowIfCancelled();
    }
    outputReader.join();
    errorReader.join();
    return {*status, state->Output, state->Error};
}

int ChildProcess::RunWithLines(const std::string& program, const std::vector<std::string>& arguments,
                               const fs::path& workingDirectory, const LineCallback& onOutput,
                               const LineCallback& onError, const CancellationSignal& cancellation) {
    SpawnOptions options;
    options.WorkingDirectory = &workingDirectory;
    options.OwnProcessGroup = true;
    auto [pid, outputRead, errorRead] = SpawnPiped(program, arguments, options);
    std::thread outputReader([&onOutput, fd = outputRead] { PumpLines(fd, onOutput); });
    std::thread errorReader([&onError, fd = errorRead] { PumpLines(fd, onError); });
    std::optional<int> status = WaitObserving(pid, cancellation);
    if (!status) {
        KillTree(pid);
        int ignored = 0;
        waitpid(pid, &ignored, 0);
    }
    outputReader.join();
    errorReader.join();
    if (!status) cancellation.ThrowIfCancelled();
    return *status;
}

int ChildProcess::RunInherited(const std::string& program, const std::vector<std::string>& arguments,
                               const fs::path& workingDirectory) {
    SpawnOptions options;
    options.WorkingDirectory = &workingDirectory;
    int pid = Spawn(program, arguments, options);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return DecodeStatus(status);
}

}  // namespace recomp::setup
