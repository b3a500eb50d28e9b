/*
 * Checks how the console settings file SYSCONF gets into the NAND folder: what counts as valid,
 * which source is used, and where the folder is. The fixture swaps in a fake home, so the default
 * target and the Dolphin folder both lie in a temporary directory. EnsureSeeded reports through
 * the logger, and the tests compare the collected lines as well as the returned path.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "SetupTestSupport.h"
#include "common/SetupError.h"
#include "common/SysconfSeed.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;

// The logger refers to this fixture's log through this, so lines from several calls in one test
// accumulate in order.
struct SysconfFixture : ::testing::Test {
    test::FakeHome home;
    recomp::test::TempDir dir;
    std::vector<std::string> log;
    std::function<void(const std::string&)> logger = [this](const std::string& line) { log.push_back(line); };
    fs::path DefaultTarget() const { return home.ConfigDirectory() / "NAND" / "shared2" / "sys" / "SYSCONF"; }
};

TEST_F(SysconfFixture, ValidityNeedsExactSizeAndMagic) {
    std::vector<uint8_t> valid = test::ValidSysconf();
    EXPECT_TRUE(SysconfSeed::IsValidSysconf(dir.Write("ok", valid)));
    // One byte below and one byte above 16,384, then the right size with SCv1 at the start: each
    // breaks a single condition.
    std::vector<uint8_t> shorter(valid.begin(), valid.end() - 1);
    std::vector<uint8_t> longer = valid;
    longer.push_back(0);
    std::vector<uint8_t> wrongMagic = valid;
    wrongMagic[3] = '1';
    for (const auto& bytes : {shorter, longer, wrongMagic}) {
        std::string path = dir.Write("bad", bytes);
        EXPECT_FALSE(SysconfSeed::IsValidSysconf(path));
        try {
            // A file named explicitly must be valid; a bad one raises an error and does not lead
            // to a search elsewhere.
            SysconfSeed::EnsureSeeded(std::nullopt, fs::path(path), logger);
            FAIL();
        } catch (const SetupError& error) {
            EXPECT_EQ(std::string(error.what()),
                      path + " is not a Wii SYSCONF (expected a 16,384-byte file starting with SCv0).");
        }
    }
    // The checks come before any write, so none of the refused files left a target behind.
    EXPECT_FALSE(fs::exists(DefaultTarget()));
}

TEST_F(SysconfFixture, SeedsFromGivenFileOnceAndNeverOverwrites) {
    std::string given = dir.Write("SYSCONF", test::ValidSysconf());
    EXPECT_EQ(SysconfSeed::EnsureSeeded(std::nullopt, fs::path(given), logger), DefaultTarget());
    EXPECT_TRUE(SysconfSeed::IsValidSysconf(DefaultTarget()));
    EXPECT_FALSE(fs::exists(DefaultTarget().string() + ".tmp"));
    // The target exists by now, so the missing source causes a log line and no error.
    EXPECT_EQ(SysconfSeed::EnsureSeeded(std::nullopt, fs::path("/no/such/file"), logger), DefaultTarget());
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Seeded the NAND SYSCONF from " + given + ".",
                       "The NAND already has a SYSCONF; /no/such/file was not copied over it (" +
                           DefaultTarget().string() + ")."}));
}

TEST_F(SysconfFixture, FallsBackToDolphinAndLogsWhenNothingIsFound) {
    // The fake home is still empty, so no source exists; that is reported in the log and as an
    // empty result, not as a failure.
    EXPECT_EQ(SysconfSeed::EnsureSeeded(std::nullopt, std::nullopt, logger), std::nullopt);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("No Wii SYSCONF was found in a Dolphin user folder; the game starts without one."));
    const fs::path dolphin = home.Path() / ".dolphin-emu" / "Wii" / "shared2" / "sys" / "SYSCONF";
    fs::create_directories(dolphin.parent_path());
    dir.Write("x", test::ValidSysconf());
    fs::copy_file(dir.Path() / "x", dolphin);
    EXPECT_EQ(SysconfSeed::FindDolphinSysconf(), dolphin);
    EXPECT_EQ(SysconfSeed::EnsureSeeded(std::nullopt, std::nullopt, logger), DefaultTarget());
    EXPECT_EQ(log.back(), "Seeded the NAND SYSCONF from " + dolphin.string() + ".");
}

TEST_F(SysconfFixture, NandRootComesFromConfigurationWhenSet) {
    fs::create_directories(home.ConfigDirectory());
    std::ofstream(home.ConfigDirectory() / "Config.toml") << "[paths]\nnand_root = \"MyNand\"\n";
    // A relative nand_root is resolved against the folder of Config.toml, not the working
    // directory.
    EXPECT_EQ(SysconfSeed::ResolveNandRoot(std::nullopt), home.ConfigDirectory() / "MyNand");
    // The closing quote is missing, so the file does not parse and the default folder applies. The
    // blank value further down counts as unset in the same way.
    std::ofstream(home.ConfigDirectory() / "Config.toml") << "[paths]\nnand_root = \"MyNand\n";
    EXPECT_EQ(SysconfSeed::ResolveNandRoot(std::nullopt), home.ConfigDirectory() / "NAND");
    std::ofstream(home.ConfigDirectory() / "Config.toml") << "[paths]\nnand_root = \"  \"\n";
    EXPECT_EQ(SysconfSeed::ResolveNandRoot(std::nullopt), home.ConfigDirectory() / "NAND");
}

}  // namespace
}  // namespace recomp::setup
