/*
 * Tests BuildRunner against small bash scripts written in place of the real build script in a
 * temporary workspace. Run starts the script and returns or throws once the build is over, so each
 * test inspects the Recorder, the SetupError or the leftover processes straight afterwards. The
 * tests cover the argument list, the split of output into progress and diagnostics, failure
 * messages, and what happens to background processes after a cancellation and after a successful
 * build.
 */
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "BuildRunner.h"
#include "SetupTestSupport.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;
using recomp::test::ReadFile;

// The lock is needed because the cancellation test polls percents from a second thread while the
// build is still reporting.
struct Recorder : IInstallReporter {
    std::mutex lock;
    std::vector<int> percents;
    std::vector<std::string> diagnostics;
    void Progress(const std::string&, const std::string&, int percent) override {
        std::lock_guard guard(lock);
        percents.push_back(percent);
    }
    void Diagnostic(const std::string& line) override {
        std::lock_guard guard(lock);
        diagnostics.push_back(line);
    }
};

struct BuildFixture : ::testing::Test {
    // Order matters: workspace is derived from dir, and script from workspace, in their
    // initialisers.
    recomp::test::TempDir dir;
    fs::path workspace = dir.Path() / "ws";
    fs::path script = workspace / "launcher" / "local-build-linux.sh";
    Recorder reporter;
    CancellationSignal cancellation;

    void Run(const BuildTools& tools = {}, bool forceClean = false) {
        BuildRunner::RunAsync(workspace, dir.Path() / "out", workspace / "build" / "icon", forceClean, tools, reporter,
                              cancellation);
    }
};

TEST_F(BuildFixture, ArgumentsFollowTheScriptContract) {
    const std::string ws = workspace.string();
    const std::string out = (dir.Path() / "out").string();
    const std::string icon = (workspace / "build" / "icon").string();
    EXPECT_EQ(BuildRunner::Arguments(workspace, dir.Path() / "out", workspace / "build" / "icon", false, {}),
              (std::vector<std::string>{script.string(), "--workspace", ws, "--output-dir", out, "--icon-dir", icon,
                                        "--setup-version", "0.9.5"}));
    BuildTools tools;
    tools.TranslatorBin = "/t";
    // An empty tool path counts as unset: no --cmake argument appears below. Cc and Sysroot are
    // set too, yet add nothing to the command line.
    tools.Cmake = "";
    tools.Ninja = "/n";
    tools.Cc = "/cc";
    tools.Sysroot = "/s";
    EXPECT_EQ(BuildRunner::Arguments(workspace, dir.Path() / "out", workspace / "build" / "icon", true, tools),
              (std::vector<std::string>{script.string(), "--workspace", ws, "--output-dir", out, "--icon-dir", icon,
                                        "--force-clean-build", "--translator-bin", "/t", "--ninja", "/n",
                                        "--setup-version", "0.9.5"}));
}

TEST_F(BuildFixture, StepsAndCountersBecomeProgressAndTheRestDiagnostics) {
    test::WriteScript(script,
                      "#!/bin/bash\npwd\necho 'KVSEBUILD: STEP:translate'\necho 'warning: x' >&2\n"
                      "echo 'KVSEBUILD: STEP:compile'\necho '[1/2] cc a.o'\necho '[2/2] link'\n");
    // The script's pwd shows that it runs in the workspace. With two link steps, [1/2] lands
    // halfway between 59 and 93, at 76, and [2/2] at 93.
    Run();
    EXPECT_EQ(reporter.percents, (std::vector<int>{15, 59, 76, 93}));
    // The warning comes through stderr and the rest through stdout, so their relative order is not
    // fixed; sorting makes the comparison independent of it.
    std::sort(reporter.diagnostics.begin(), reporter.diagnostics.end());
    EXPECT_EQ(reporter.diagnostics,
              (std::vector<std::string>{workspace.string(), "[1/2] cc a.o", "[2/2] link", "warning: x"}));
}

TEST_F(BuildFixture, FailuresNameTheScript) {
    try {
        // No script has been written yet, so this run must fail on the missing file and carry its
        // path in the error.
        Run();
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::MissingFile);
        EXPECT_EQ(std::string(error.what()), "local-build-linux.sh is missing");
        EXPECT_EQ(error.Path(), script);
    }
    test::WriteScript(script, "#!/bin/bash\nexit 3\n");
    try {
        Run();
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(std::string(error.what()), "local-build-linux.sh failed (exit 3). See the diagnostics above.");
    }
}

TEST_F(BuildFixture, CancellationKillsTheWholeProcessTree) {
    const fs::path pids = dir.Path() / "pids";
    // A background job, one in a session of its own, and a daemon whose parent has gone.
    test::WriteScript(script, "#!/bin/bash\n(sleep 60; echo late) &\necho $! > '" + pids.string() +
                                  "'\nsetsid sleep 61 &\necho $! >> '" + pids.string() +
                                  "'\n(setsid bash -c 'echo $$ >> \"" + pids.string() + "\"; exec sleep 63' &)\n"
                                  "until [ \"$(wc -l < '" + pids.string() + "')\" -ge 3 ]; do sleep 0.01; done\n"
                                  "echo 'KVSEBUILD: STEP:translate'\nsleep 62\n");
    // The script prints its step marker only after three process ids are in the file, so the first
    // percentage means that all three background processes exist. The wait is bounded at 500 times
    // 10 ms, about five seconds, after which the build is cancelled anyway.
    std::thread canceller([&] {
        for (int i = 0; i < 500; ++i) {
            {
                std::lock_guard guard(reporter.lock);
                if (!reporter.percents.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        cancellation.Cancel();
    });
    auto started = std::chrono::steady_clock::now();
    try {
        Run();
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::Cancelled);
    }
    canceller.join();
    // The sleeps last 60 seconds or more, so finishing within 20 proves that the run was cut short
    // and did not wait for them.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    std::vector<int> started3 = test::WaitForPids(pids, 3);
    ASSERT_EQ(started3.size(), 3u);
    // The recorded ids include the two processes in sessions of their own, which a signal to the
    // script's process group alone would miss.
    for (int pid : started3) EXPECT_TRUE(test::ProcessEnds(pid)) << pid;
}

TEST_F(BuildFixture, AProcessLeftBehindDoesNotHoldASuccessfulBuild) {
    const fs::path pids = dir.Path() / "pids";
    // The daemon keeps the script's output open for a minute after the script has exited.
    test::WriteScript(script, "#!/bin/bash\n(setsid bash -c 'echo $$ > \"" + pids.string() +
                                  "\"; exec sleep 60' &)\necho 'KVSEBUILD: STEP:translate'\necho done\n");
    auto started = std::chrono::steady_clock::now();
    Run();
    // Waiting for the end of the output would take the daemon's full 60 seconds; the run has to
    // end with the script itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    EXPECT_EQ(reporter.percents, std::vector<int>{15});
    EXPECT_EQ(reporter.diagnostics, std::vector<std::string>{"done"});
    // A successful build leaves the daemon running, so the test ends it here.
    for (int pid : test::WaitForPids(pids, 1)) kill(pid, SIGKILL);
}

}  // namespace
}  // namespace recomp::setup
