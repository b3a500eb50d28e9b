/*
 * Tests the guided install in two ways. The first part calls InstallFlow directly with a string
 * stream as the keyboard and captures standard output, so a whole dialogue can be compared as
 * text. The second part runs the real setup binary on a pseudo-terminal, where Ctrl-C and Ctrl-D
 * act as they do for a user. Both work on a fake home and workspace whose build script writes a
 * tiny shell script as the game, so a test can tell from an exit status or a marker file whether
 * the game was started.
 */
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "InstallFlow.h"
#include "SetupTestSupport.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;

// Runs one prompt against fresh input and also checks that the prompt is printed exactly once,
// with nothing after it, whatever the answer was.
std::optional<fs::path> Read(const std::string& input) {
    std::istringstream in(input);
    testing::internal::CaptureStdout();
    CancellationSignal cancellation;
    std::optional<fs::path> path = InstallFlow::ReadPath("Disc image path: ", in, cancellation);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disc image path: ");
    return path;
}

TEST(ReadPathTest, QuotesEscapesAndTilde) {
    test::FakeHome home;
    // The outer blanks go first and the quotes after them, while the blank inside the quotes is
    // kept.
    EXPECT_EQ(Read("  '/games/My Disc.rvz'  \n"), fs::path("/games/My Disc.rvz"));
    EXPECT_EQ(Read("/games/My\\ Disc.rvz\n"), fs::path("/games/My Disc.rvz"));
    // The path is also normalised: "a b/.." cancels out, which leaves /games/x.iso.
    EXPECT_EQ(Read("\"/games/a b/../x.iso\"\n"), fs::path("/games/x.iso"));
    EXPECT_EQ(Read("~/disc.iso\n"), home.Path() / "disc.iso");
    EXPECT_EQ(Read("~\n"), home.Path());
    EXPECT_EQ(Read("relative.iso\n"), fs::current_path() / "relative.iso");
    // A blank line and the end of input both read as no path here. The guided dialogue still
    // treats them differently: it asks again after a blank line and throws at the end of input.
    EXPECT_EQ(Read("   \n"), std::nullopt);
    EXPECT_EQ(Read(""), std::nullopt);
}

// The member order matters: dir comes before workspace, and both come before options, because each
// initializer uses the members above it.
struct GuidedFixture : ::testing::Test {
    test::FakeHome home;
    recomp::test::TempDir dir;
    test::FakeWorkspace workspace = test::MakeWorkspace(
        dir.Path(), "#!/bin/bash\nwhile [[ $# -gt 0 ]]; do case \"$1\" in --output-dir) out=\"$2\"; shift 2 ;; *) shift ;; "
                    "esac; done\nmkdir -p \"$out/bin\"\nprintf '#!/bin/bash\\nexit 7\\n' > \"$out/bin/kvse1-recomp\"\n"
                    "chmod +x \"$out/bin/kvse1-recomp\"\n");
    CancellationSignal cancellation;
    OptionMap options{{"workspace", workspace.Root.string()},
                      {"install-dir", (dir.Path() / "install").string()},
                      {"disc-tool-bin", workspace.DiscTool.string()}};
    std::string output;

    // Feeds the given lines to one guided run and keeps what it printed in output, for a run that
    // throws as well. Calling it again in a test continues with the files the earlier run left.
    int Run(const std::string& input) {
        std::istringstream in(input);
        testing::internal::CaptureStdout();
        int status = -1;
        try {
            status = InstallFlow::GuidedAsync(options, cancellation, in);
        } catch (...) {
            // The capture has to end before the exception leaves, since GoogleTest allows one
            // stdout capture at a time and the next Run would otherwise abort.
            output = testing::internal::GetCapturedStdout();
            throw;
        }
        output = testing::internal::GetCapturedStdout();
        return status;
    }
};

TEST_F(GuidedFixture, AsksForDiscAndSysconfThenInstallsAndOffersToStart) {
    // Has the right first four bytes but is far too short, so it must be refused for its size.
    const std::string notSysconf = dir.Write("notsysconf", "SCv0");
    // The answers in order: an empty and a missing disc path, both asked again, the real disc, a
    // bad SYSCONF, an empty line to go on without one, and n to leave the game unstarted, which
    // gives 0.
    EXPECT_EQ(Run("\n/no/such.iso\n" + workspace.DiscImage.string() + "\n" + notSysconf + "\n\nn\n"), 0);
    // Input from a string stream is not echoed, so the reply to each answer follows its prompt on
    // the same line.
    const std::string expectedStart =
        "Kestrava: Velliant Recompilation Quillan 1 setup 0.9.5\n\n"
        "This builds Kestrava Velliant Sailgrove Quillan 1 from your own disc image (PAL, RKVPXQ).\n"
        "ISO, WBFS, RVZ, WIA, GCZ and CISO images are accepted. The first build takes a while.\n"
        "Disc image path: A disc image is required.\nDisc image path: No file at /no/such.iso.\nDisc image path: \n"
        "No Wii SYSCONF was found in a Dolphin user folder. The game starts without one; to give it your\n"
        "console settings, enter the SYSCONF from your Wii (NAND /shared2/sys/SYSCONF) or Dolphin.\n"
        "SYSCONF path (empty to continue without): That is not a Wii SYSCONF (a 16,384-byte file starting with SCv0).\n"
        "SYSCONF path (empty to continue without): [  1%] Checking prerequisites\n";
    EXPECT_EQ(output.substr(0, expectedStart.size()), expectedStart);
    EXPECT_TRUE(output.ends_with("[ 99%] Install complete\n\nInstallation complete. Start the game now? [Y/n] "))
        << output;
    EXPECT_TRUE(fs::exists(home.ConfigDirectory() / "install-state.json"));

    // Installed and current: the game starts without a question.
    EXPECT_EQ(Run(""), 7);
    // The whole output is compared, which also proves that no disc or SYSCONF prompt appeared.
    EXPECT_EQ(output,
              "Kestrava: Velliant Recompilation Quillan 1 setup 0.9.5\nThe game is installed and current. Starting it...\n");
}

TEST_F(GuidedFixture, ReusesTheExtractionAndStartsOnAnEmptyAnswer) {
    const std::string sysconf = dir.Write("SYSCONF", test::ValidSysconf());
    EXPECT_EQ(Run(workspace.DiscImage.string() + "\n" + sysconf + "\nn\n"), 0);
    // The install record stays behind while the executable it describes is gone, so the next run
    // must see an outdated install and not a new one.
    fs::remove(dir.Path() / "install" / "bin" / "kvse1-recomp");
    EXPECT_EQ(Run("\n"), 7);  // empty disc answer reuses the extraction; end of input answers yes
    EXPECT_NE(output.find("The installed game needs an update: the installed executable is missing.\n"), std::string::npos);
    // The first progress line follows the disc prompt directly, so nothing else was asked in
    // between.
    EXPECT_NE(output.find("Disc image path (Enter to reuse the disc already extracted): [  1%]"), std::string::npos);
    EXPECT_EQ(output.find("SYSCONF path"), std::string::npos);
}

TEST_F(GuidedFixture, InstallFailureWaitsForEnterAndEndOfInputEndsTheDiscPrompt) {
    // Replaces the fixture's build script, so that the build step fails after both questions have
    // been answered.
    test::WriteScript(workspace.Root / "launcher" / "local-build-linux.sh", "#!/bin/bash\nexit 4\n");
    testing::internal::CaptureStderr();
    // The first line end finishes the disc path and the second skips the SYSCONF. The wait for
    // Enter then meets the end of input and must return instead of hanging.
    EXPECT_EQ(Run(workspace.DiscImage.string() + "\n\n"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: local-build-linux.sh failed (exit 4). See the diagnostics above.\n");
    EXPECT_TRUE(output.ends_with("Press Enter to close."));

    // Without the extracted files there is nothing to reuse, so the disc is required again and the
    // end of input becomes an error that leaves GuidedAsync as an exception.
    fs::remove_all(workspace.Root / "Assets");
    try {
        Run("");
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(std::string(error.what()), "A disc image is required.");
    }
}

// The real setup binary on a pseudo-terminal, as a user starts it from a terminal: its
// standard streams are the terminal, so it runs guided mode, and keys typed there reach it
// through the terminal's line discipline (Ctrl-C raises SIGINT, Ctrl-D ends the input).
class Terminal {
public:
    // Prepares everything before the fork, so that the child has nothing left to do but execve.
    // The setup gets just HOME and PATH, which keeps the user's own settings out of the test.
    Terminal(const std::string& binary, const std::vector<std::string>& arguments, const fs::path& home) {
        std::vector<std::string> argvText{binary};
        argvText.insert(argvText.end(), arguments.begin(), arguments.end());
        std::vector<std::string> envText{"HOME=" + home.string(), "PATH=" + std::string(std::getenv("PATH"))};
        std::vector<char*> argv;
        std::vector<char*> envp;
        // The pointers are taken once both string vectors are complete, because a vector that
        // grows moves its strings and would leave them dangling.
        for (std::string& text : argvText) argv.push_back(text.data());
        for (std::string& text : envText) envp.push_back(text.data());
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(binary.c_str(), argv.data(), envp.data());
            // Reached when execve fails. _exit ends the child at once, without running the exit
            // handlers it inherited from the test program.
            _exit(127);
        }
    }
    // A failed ASSERT leaves a test early with the setup still running, so it is killed and reaped
    // here. After Finish the pid may belong to another process and must not be signalled.
    ~Terminal() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Reads what the setup writes until text appears; false when it closes the terminal first.
    bool WaitFor(const std::string& text) {
        // Searches everything since the start, so a text that has already appeared matches at
        // once. A timeout also gives false.
        while (Output().find(text) == std::string::npos) {
            if (!ReadSome()) return false;
        }
        return true;
    }
    // The ASSERT returns from Type alone; the calling test carries on.
    void Type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // Everything written to the terminal, with its line ends as "\n".
    std::string Output() const {
        std::string text;
        for (char c : raw_) {
            // The terminal turns each "\n" the setup writes into "\r\n".
            if (c != '\r') text += c;
        }
        return text;
    }
    // Reads to the end and returns the wait status of the setup; a setup that hangs is killed.
    int Finish() {
        // Draining comes before waitpid, since a setup blocked on a full terminal buffer would
        // never exit.
        while (ReadSome()) {
        }
        // Without the kill, waitpid would block on a hung setup. The status then reports a signal,
        // which ExitedWith rejects.
        if (timedOut_) kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }

private:
    bool ReadSome() {
        // The 30,000 ms apply to each wait, so they limit a silence and not the whole run.
        pollfd descriptor{master_, POLLIN, 0};
        // A generous bound: only a hung setup reaches it.
        if (poll(&descriptor, 1, 30000) <= 0) {
            timedOut_ = true;
            return false;
        }
        char buffer[4096];
        ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) return false;  // EIO once the setup has closed the terminal
        raw_.append(buffer, static_cast<size_t>(count));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    bool timedOut_ = false;
    std::string raw_;
};

// WEXITSTATUS has a meaning just for a normal exit, so that is tested first; death by a signal
// gives false.
bool ExitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

struct TerminalFixture : GuidedFixture {
    // The same three settings as options in GuidedFixture, written as command-line flags for the
    // separate process.
    std::vector<std::string> Arguments() const {
        return {"--workspace", workspace.Root.string(), "--install-dir", (dir.Path() / "install").string(),
                "--disc-tool-bin", workspace.DiscTool.string()};
    }
};

TEST_F(TerminalFixture, EndOfInputAtTheDiscPromptIsAnError) {
    Terminal terminal(KVSE1_SETUP_BINARY, Arguments(), home.Path());
    ASSERT_TRUE(terminal.WaitFor("Disc image path: ")) << terminal.Output();
    // On an empty line Ctrl-D makes the pending read return 0 bytes, which the setup sees as the
    // end of input. Waiting for the prompt first makes sure it is this question that gets it.
    terminal.Type("\x04");
    int status = terminal.Finish();
    EXPECT_TRUE(ExitedWith(status, 1)) << status << terminal.Output();
    EXPECT_TRUE(terminal.Output().ends_with("Disc image path: error: A disc image is required.\n")) << terminal.Output();
}

TEST_F(TerminalFixture, NoWorkspaceFoundIsAnError) {
    // A copy of the setup far from any workspace finds none walking up from its own folder.
    const fs::path lone = dir.Path() / "lone" / "kvse1-recomp-setup";
    fs::create_directories(lone.parent_path());
    fs::copy_file(KVSE1_SETUP_BINARY, lone);
    Terminal terminal(lone.string(), {}, home.Path());
    int status = terminal.Finish();
    EXPECT_TRUE(ExitedWith(status, 1)) << status << terminal.Output();
    EXPECT_TRUE(terminal.Output().ends_with("error: Could not find the Kestrava: Velliant Recompilation Quillan 1 "
                                            "workspace (looked for launcher/local-build.sh walking up from " +
                                            lone.parent_path().string() +
                                            "). Pass --workspace <path-to-checkout> explicitly.\n"))
        << terminal.Output();
}

TEST_F(TerminalFixture, InterruptAtAPromptCancelsInsteadOfAnswering) {
    // With a disc already extracted, Enter at the disc prompt would start the install.
    dir.Write("workspace/Assets/main.dol", "x");
    Terminal terminal(KVSE1_SETUP_BINARY, Arguments(), home.Path());
    ASSERT_TRUE(terminal.WaitFor("Disc image path (Enter to reuse the disc already extracted): ")) << terminal.Output();
    terminal.Type("\x03");
    int status = terminal.Finish();
    // 130 is 128 + 2, the shell convention for SIGINT. The setup has to exit with it itself, as
    // ExitedWith refuses a process killed by the signal.
    EXPECT_TRUE(ExitedWith(status, 130)) << status << terminal.Output();
    EXPECT_TRUE(terminal.Output().ends_with("Cancelled.\n")) << terminal.Output();
    // This is the first progress line of an install, so its absence shows that none began.
    EXPECT_EQ(terminal.Output().find("Checking prerequisites"), std::string::npos) << terminal.Output();
}

TEST_F(TerminalFixture, InterruptAtTheStartQuestionDoesNotStartTheGame) {
    // The game this build makes leaves a mark when it starts.
    const fs::path started = dir.Path() / "game-started";
    test::WriteScript(workspace.Root / "launcher" / "local-build-linux.sh",
                      "#!/bin/bash\nwhile [[ $# -gt 0 ]]; do case \"$1\" in --output-dir) out=\"$2\"; shift 2 ;; *) shift ;; "
                      "esac; done\nmkdir -p \"$out/bin\"\nprintf '#!/bin/bash\\ntouch " + started.string() +
                          "\\n' > \"$out/bin/kvse1-recomp\"\nchmod +x \"$out/bin/kvse1-recomp\"\n");
    Terminal terminal(KVSE1_SETUP_BINARY, Arguments(), home.Path());
    ASSERT_TRUE(terminal.WaitFor("Disc image path: ")) << terminal.Output();
    terminal.Type(workspace.DiscImage.string() + "\n");
    ASSERT_TRUE(terminal.WaitFor("SYSCONF path (empty to continue without): ")) << terminal.Output();
    terminal.Type("\n");
    // An empty answer here means yes, so an interrupt mistaken for one would start the game and
    // leave the mark.
    ASSERT_TRUE(terminal.WaitFor("Start the game now? [Y/n] ")) << terminal.Output();
    terminal.Type("\x03");
    int status = terminal.Finish();
    EXPECT_TRUE(ExitedWith(status, 130)) << status << terminal.Output();
    EXPECT_TRUE(terminal.Output().ends_with("Cancelled.\n")) << terminal.Output();
    EXPECT_FALSE(fs::exists(started));
}

}  // namespace
}  // namespace recomp::setup
