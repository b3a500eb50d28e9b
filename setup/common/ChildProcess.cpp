#include "common/ChildProcess.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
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

using Clock = std::chrono::steady_clock;

// How long the output is still read after the child has exited or been killed: a process it
// left behind (a daemon) may hold the streams open for as long as it lives.
constexpr auto kDrainAfterExit = std::chrono::seconds(2);

// Lets the stream readers stop at a deadline set once the child has ended.
class Drain {
public:
    void LimitFromNow(Clock::duration bound) {
        deadline_.store((Clock::now() + bound).time_since_epoch().count());
    }
    bool Expired() const {
        auto deadline = deadline_.load();
        return deadline != kNone && Clock::now().time_since_epoch().count() > deadline;
    }

private:
    static constexpr Clock::rep kNone = std::numeric_limits<Clock::rep>::max();
    std::atomic<Clock::rep> deadline_{kNone};
};

// Reads fd until its end or the drain's deadline, handing each chunk to the callback.
void Pump(int fd, const Drain& drain, const std::function<void(std::string_view)>& onChunk) {
    char buffer[4096];
    while (!drain.Expired()) {
        pollfd descriptor{fd, POLLIN, 0};
        int ready = poll(&descriptor, 1, 20);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        onChunk(std::string_view(buffer, static_cast<size_t>(count)));
    }
    close(fd);
}

// Cuts a stream into lines (without "\n" or "\r\n"); a last line without a line end counts too.
class LineSplitter {
public:
    explicit LineSplitter(const LineCallback& callback) : callback_(callback) {}
    void Add(std::string_view chunk) {
        pending_.append(chunk);
        size_t start = 0;
        for (size_t end; (end = pending_.find('\n', start)) != std::string::npos; start = end + 1) {
            size_t length = end - start;
            if (length > 0 && pending_[end - 1] == '\r') --length;
            callback_(pending_.substr(start, length));
        }
        pending_.erase(0, start);
    }
    void Finish() {
        if (pending_.empty()) return;
        if (pending_.back() == '\r') pending_.pop_back();
        callback_(pending_);
    }

private:
    const LineCallback& callback_;
    std::string pending_;
};

// A process may end while its stat file is read; the read then fails (ESRCH), which a
// stream would raise as an exception. Such a process simply has no parent to report.
std::string ReadProcStat(const fs::path& path) {
    std::string text;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[1024];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return n < 0 ? std::string() : text;
}

std::map<int, std::vector<int>> ChildrenByParent() {
    std::map<int, std::vector<int>> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = ReadProcStat(entry.path() / "stat");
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

// Reaps the children that became ours when their parents died (see AdoptOrphans) and have
// ended since, so none lingers as a zombie.
void ReapAdopted() {
    std::map<int, std::vector<int>> children = ChildrenByParent();
    for (int child : children[getpid()]) {
        int ignored = 0;
        waitpid(child, &ignored, WNOHANG);
    }
}

// Descendants that outlive their parents (a daemon of the build) are re-parented to this
// process instead of init, so they stay in the tree that a cancellation kills.
void AdoptOrphans() {
#ifdef __linux__
    static const bool adopted = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)adopted;
#endif
}

// Runs the child in a process group of its own with both streams read on their own
// threads. Waits for the child's exit (not for the end of its streams), then reads what is
// left for a bounded time; a cancellation on the way kills the child with everything it
// started, waits for it, and then ends with the cancellation error.
int RunPiped(const std::string& program, const std::vector<std::string>& arguments, SpawnOptions options,
             const std::function<void(std::string_view)>& onOutput, const std::function<void(std::string_view)>& onError,
             const CancellationSignal& cancellation) {
    AdoptOrphans();
    options.OwnProcessGroup = true;
    auto [pid, outputRead, errorRead] = SpawnPiped(program, arguments, options);
    Drain drain;
    std::atomic<int> reading{2};
    std::thread outputReader([&, fd = outputRead] {
        Pump(fd, drain, onOutput);
        --reading;
    });
    std::thread errorReader([&, fd = errorRead] {
        Pump(fd, drain, onError);
        --reading;
    });
    bool cancelled = false;
    // The child is left unreaped (WNOWAIT) until the end, so its pid and group cannot be
    // taken by another process while they may still be signalled.
    for (;;) {
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        if (cancellation.IsCancelled()) {
            cancelled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!cancelled) {
        drain.LimitFromNow(kDrainAfterExit);
        while (reading.load() > 0 && !cancelled) {
            cancelled = cancellation.IsCancelled();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (cancelled) {
        ChildProcess::KillTree(pid);
        drain.LimitFromNow(kDrainAfterExit);
    }
    outputReader.join();
    errorReader.join();
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ReapAdopted();
    if (cancelled) cancellation.ThrowIfCancelled();
    return DecodeStatus(status);
}

}  // namespace

void ChildProcess::KillTree(int pid) {
    // The group is stopped first, then every member found, so nobody forks while the tree is
    // collected. The setup runs one child at a time, so any other child of its own was
    // adopted from this child's tree.
    kill(-pid, SIGSTOP);
    std::set<int> tree;
    for (int pass = 0; pass < 2; ++pass) {
        std::map<int, std::vector<int>> children = ChildrenByParent();
        std::vector<int> pending{pid};
        for (int adopted : children[getpid()]) pending.push_back(adopted);
        while (!pending.empty()) {
            int next = pending.back();
            pending.pop_back();
            if (next == getpid() || !tree.insert(next).second) continue;
            for (int child : children[next]) pending.push_back(child);
        }
        for (int member : tree) kill(member, SIGSTOP);
    }
    kill(-pid, SIGKILL);
    for (int member : tree) kill(member, SIGKILL);
}

CapturedOutput ChildProcess::RunCaptured(const std::string& program, const std::vector<std::string>& arguments,
                                         const CancellationSignal& cancellation) {
    CapturedOutput output;
    output.ExitStatus = RunPiped(
        program, arguments, {}, [&](std::string_view chunk) { output.StandardOutput.append(chunk); },
        [&](std::string_view chunk) { output.StandardError.append(chunk); }, cancellation);
    return output;
}

int ChildProcess::RunWithLines(const std::string& program, const std::vector<std::string>& arguments,
                               const fs::path& workingDirectory, const LineCallback& onOutput,
                               const LineCallback& onError, const CancellationSignal& cancellation) {
    SpawnOptions options;
    options.WorkingDirectory = &workingDirectory;
    LineSplitter outputLines(onOutput);
    LineSplitter errorLines(onError);
    int status = RunPiped(
        program, arguments, options, [&](std::string_view chunk) { outputLines.Add(chunk); },
        [&](std::string_view chunk) { errorLines.Add(chunk); }, cancellation);
    outputLines.Finish();
    errorLines.Finish();
    return status;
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
