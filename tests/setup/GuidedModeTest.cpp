#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "InstallFlow.h"
#include "SetupTestSupport.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> Read(const std::string& input) {
    std::istringstream in(input);
    testing::internal::CaptureStdout();
    std::optional<fs::path> path = InstallFlow::ReadPath("Disc image path: ", in);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Disc image path: ");
    return path;
}

TEST(ReadPathTest, QuotesEscapesAndTilde) {
    test::FakeHome home;
    EXPECT_EQ(Read("  '/games/My Disc.rvz'  \n"), fs::path("/games/My Disc.rvz"));
    EXPECT_EQ(Read("/games/My\\ Disc.rvz\n"), fs::path("/games/My Disc.rvz"));
    EXPECT_EQ(Read("\"/games/a b/../x.iso\"\n"), fs::path("/games/x.iso"));
    EXPECT_EQ(Read("~/disc.iso\n"), home.Path() / "disc.iso");
    EXPECT_EQ(Read("~\n"), home.Path());
    EXPECT_EQ(Read("relative.iso\n"), fs::current_path() / "relative.iso");
    EXPECT_EQ(Read("   \n"), std::nullopt);
    EXPECT_EQ(Read(""), std::nullopt);
}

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

    int Run(const std::string& input) {
        std::istringstream in(input);
        testing::internal::CaptureStdout();
        int status = -1;
        try {
            status = InstallFlow::GuidedAsync(options, cancellation, in);
        } catch (...) {
            output = testing::internal::GetCapturedStdout();
            throw;
        }
        output = testing::internal::GetCapturedStdout();
        return status;
    }
};

TEST_F(GuidedFixture, AsksForDiscAndSysconfThenInstallsAndOffersToStart) {
    const std::string notSysconf = dir.Write("notsysconf", "SCv0");
    EXPECT_EQ(Run("\n/no/such.iso\n" + workspace.DiscImage.string() + "\n" + notSysconf + "\n\nn\n"), 0);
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
    EXPECT_EQ(output,
              "Kestrava: Velliant Recompilation Quillan 1 setup 0.9.5\nThe game is installed and current. Starting it...\n");
}

TEST_F(GuidedFixture, ReusesTheExtractionAndStartsOnAnEmptyAnswer) {
    const std::string sysconf = dir.Write("SYSCONF", test::ValidSysconf());
    EXPECT_EQ(Run(workspace.DiscImage.string() + "\n" + sysconf + "\nn\n"), 0);
    fs::remove(dir.Path() / "install" / "bin" / "kvse1-recomp");
    EXPECT_EQ(Run("\n"), 7);  // empty disc answer reuses the extraction; end of input answers yes
    EXPECT_NE(output.find("The installed game needs an update: the installed executable is missing.\n"), std::string::npos);
    EXPECT_NE(output.find("Disc image path (Enter to reuse the disc already extracted): [  1%]"), std::string::npos);
    EXPECT_EQ(output.find("SYSCONF path"), std::string::npos);
}

TEST_F(GuidedFixture, InstallFailureWaitsForEnterAndEndOfInputEndsTheDiscPrompt) {
    test::WriteScript(workspace.Root / "launcher" / "local-build-linux.sh", "#!/bin/bash\nexit 4\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(workspace.DiscImage.string() + "\n\n"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "error: local-build-linux.sh failed (exit 4). See the diagnostics above.\n");
    EXPECT_TRUE(output.ends_with("Press Enter to close."));

    fs::remove_all(workspace.Root / "Assets");
    try {
        Run("");
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(std::string(error.what()), "A disc image is required.");
    }
}

}  // namespace
}  // namespace recomp::setup
