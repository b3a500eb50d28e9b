/*
 * Exercises reading, setting and removing path entries in a TOML configuration file, comparing the
 * complete file text so that a change outside the wanted line shows up. The fixture cases work on
 * one Config.toml in a temporary directory: write a starting text, call RuntimeConfiguration, then
 * compare. Later cases cover where the configuration lives, either beside a portable marker or in
 * the user's folder, and the path comparison and atomic write helpers.
 */
#include <gtest/gtest.h>

#include "SetupTestSupport.h"
#include "common/FileSystemUtilities.h"
#include "common/RuntimeConfiguration.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;
using recomp::test::ReadFile;

// The config path is built from dir, so dir has to be declared first. The file and its cfg folder
// do not exist until Write or SetPath creates them.
struct ConfigFixture : ::testing::Test {
    recomp::test::TempDir dir;
    fs::path config = dir.Path() / "cfg" / "Config.toml";
    void Write(const std::string& text) { dir.Write("cfg/Config.toml", text); }
    std::string Text() const { return ReadFile(config); }
};

TEST_F(ConfigFixture, MissingFileBecomesSeedAndPathsTable) {
    RuntimeConfiguration::SetPath(config, "dvd_root", "/data/DATA");
    EXPECT_EQ(Text(), "# Kestrava: Velliant Recompilation Quillan 1 user configuration\n\n[paths]\ndvd_root = \"/data/DATA\"\n");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), "/data/DATA");
}

// Quotes inside the path are escaped in the file and unescaped by GetPath, so the value survives
// the round trip. The blanks before the trailing comment stay as they were.
TEST_F(ConfigFixture, SecondSetChangesOnlyTheValue) {
    Write("# mine\n[paths]\nnand_root = \"N\"\ndvd_root = \"/old\"   # keep me\n\n[video]\nwidth = 640\n");
    RuntimeConfiguration::SetPath(config, "dvd_root", "/new dir/\"q\"");
    EXPECT_EQ(Text(), "# mine\n[paths]\nnand_root = \"N\"\ndvd_root = \"/new dir/\\\"q\\\"\"   # keep me\n\n[video]\nwidth = 640\n");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), "/new dir/\"q\"");
}

// The new key goes directly below nand_root, so the comment about video stays with the table it
// introduces. The last line had no line break and gains none.
TEST_F(ConfigFixture, AppendedKeyGoesAfterTheLastKeyLineOfTheTable) {
    Write("[paths]\nnand_root = 'N'\n# about video\n\n[video]\nwidth = 640");
    RuntimeConfiguration::SetPath(config, "dvd_root", "/d");
    EXPECT_EQ(Text(), "[paths]\nnand_root = 'N'\ndvd_root = \"/d\"\n# about video\n\n[video]\nwidth = 640");
}

TEST_F(ConfigFixture, NewTableSpacingAndLineEnds) {
    struct Case {
        std::string before;
        std::string after;
    };
    // One blank line separates the new table from earlier text, whether that text ended with no
    // line break, one, or a blank line. Line breaks follow the file's own style. An existing empty
    // file gets neither a blank line nor the seed comment that a missing file gets.
    for (const Case& c : std::vector<Case>{
             {"a = 1", "a = 1\n\n[paths]\ndvd_root = \"/d\"\n"},
             {"a = 1\n", "a = 1\n\n[paths]\ndvd_root = \"/d\"\n"},
             {"a = 1\n\n", "a = 1\n\n[paths]\ndvd_root = \"/d\"\n"},
             {"a = 1\r\n", "a = 1\r\n\r\n[paths]\r\ndvd_root = \"/d\"\r\n"},
             {"", "[paths]\ndvd_root = \"/d\"\n"},
         }) {
        Write(c.before);
        RuntimeConfiguration::SetPath(config, "dvd_root", "/d");
        EXPECT_EQ(Text(), c.after) << c.before;
    }
}

// The dotted form names the same entry as a key in a [paths] table, so it is edited in place;
// adding a table as well would define the key twice.
TEST_F(ConfigFixture, TopLevelDottedKeyIsFoundAsPathsEntry) {
    Write("paths.dvd_root = \"/old\" # c\n[other]\nx = 1\n");
    RuntimeConfiguration::SetPath(config, "dvd_root", "/new");
    EXPECT_EQ(Text(), "paths.dvd_root = \"/new\" # c\n[other]\nx = 1\n");
}

TEST_F(ConfigFixture, MultiLineValuesAreSkippedWhole) {
    // The first [paths] is text inside a multi-line string. In the array, the bracket in the
    // comment and the one in quotes must not close it, or the lines after them would be taken for
    // keys. The new key belongs after the date line, the last key of the real table.
    Write("a = \"\"\"\n[paths]\ndvd_root = 'no'\n\"\"\"\n[paths]\nk = [\n  1, # ] c\n  \"]\",\n]\nwhen = 1979-05-27 07:32:00\n");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), std::nullopt);
    RuntimeConfiguration::SetPath(config, "dvd_root", "/d");
    EXPECT_EQ(Text(), "a = \"\"\"\n[paths]\ndvd_root = 'no'\n\"\"\"\n[paths]\nk = [\n  1, # ] c\n  \"]\",\n]\n"
                      "when = 1979-05-27 07:32:00\ndvd_root = \"/d\"\n");
}

TEST_F(ConfigFixture, ByteOrderMarkIsSkippedAndKept) {
    const std::string bom = "\xEF\xBB\xBF";
    struct Case {
        std::string before;
        std::string after;
    };
    // The mark sits directly before the first key, or before the opening of a multi-line string,
    // and must not hide either. A top-level dvd_root is not a paths entry, so the third case gains
    // a table. A file holding just the mark counts as empty and gets no blank line.
    for (const Case& c : std::vector<Case>{
             {bom + "a = 1\n[paths]\ndvd_root = \"/old\"\n", bom + "a = 1\n[paths]\ndvd_root = \"/d\"\n"},
             {bom + "note = \"\"\"\n[paths]\ndvd_root = 'x'\n\"\"\"\n",
              bom + "note = \"\"\"\n[paths]\ndvd_root = 'x'\n\"\"\"\n\n[paths]\ndvd_root = \"/d\"\n"},
             {bom + "dvd_root = 2\n", bom + "dvd_root = 2\n\n[paths]\ndvd_root = \"/d\"\n"},
             {bom, bom + "[paths]\ndvd_root = \"/d\"\n"},
         }) {
        Write(c.before);
        RuntimeConfiguration::SetPath(config, "dvd_root", "/d");
        EXPECT_EQ(Text(), c.after) << c.before;
        EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), "/d") << c.before;
        RuntimeConfiguration::RemovePathIfOwned(config, "dvd_root", "/d");
        EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), std::nullopt) << c.before;
        EXPECT_TRUE(Text().starts_with(bom));
    }
}

// Reading and removing tolerate a broken file and leave it alone, while setting throws, because an
// edit could not be placed reliably in text that does not parse.
TEST_F(ConfigFixture, SyntaxErrorRefusesToWriteButReadsAsAbsent) {
    Write("[paths\ndvd_root = \"/d\"\n");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), std::nullopt);
    RuntimeConfiguration::RemovePathIfOwned(config, "dvd_root", "/d");
    try {
        RuntimeConfiguration::SetPath(config, "dvd_root", "/x");
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::TomlSyntax);
    }
    EXPECT_EQ(Text(), "[paths\ndvd_root = \"/d\"\n");
}

TEST_F(ConfigFixture, RemovePathIfOwnedDeletesOnlyItsOwnLine) {
    Write("[paths]\nnand_root = \"N\"\ndvd_root = \"/WS/Assets/DATA\" # set by setup\n# trailing note\n\n[x]\n");
    // The stored value differs from the given folder, so the entry counts as the user's own and
    // stays.
    RuntimeConfiguration::RemovePathIfOwned(config, "dvd_root", "/elsewhere/DATA");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), "/WS/Assets/DATA");
    // On a case-sensitive file system a folder differing only in case is not ours.
    RuntimeConfiguration::RemovePathIfOwned(config, "dvd_root", "/ws/assets/data");
    EXPECT_EQ(RuntimeConfiguration::GetPath(config, "dvd_root"), "/WS/Assets/DATA");
    // The trailing slash does not stop the match. The whole line goes, including the comment on
    // it, but the comment on the next line remains.
    RuntimeConfiguration::RemovePathIfOwned(config, "dvd_root", "/WS/Assets/DATA/");
    EXPECT_EQ(Text(), "[paths]\nnand_root = \"N\"\n# trailing note\n\n[x]\n");
}

TEST_F(ConfigFixture, PortableTreeStoresRelativePathsInsideIt) {
    const fs::path root = dir.Path() / "portable";
    dir.Write("portable/portable.txt", "");
    const fs::path install = root / "Game";
    fs::create_directories(install);
    const fs::path portableConfig = RuntimeConfiguration::ResolveConfigPath(install);
    EXPECT_EQ(portableConfig, root / "UserData" / "Config.toml");
    // The value is relative to the folder of Config.toml, which is UserData, so it climbs one
    // level before entering Assets.
    EXPECT_EQ(RuntimeConfiguration::FormatPathValue(portableConfig, root / "Assets" / "DATA"), "../Assets/DATA");
    EXPECT_EQ(RuntimeConfiguration::FormatPathValue(portableConfig, dir.Path() / "outside"),
              (dir.Path() / "outside").string());
    // "PORTABLE" is another folder beside the tree here, so its path stays absolute.
    EXPECT_EQ(RuntimeConfiguration::FormatPathValue(portableConfig, dir.Path() / "PORTABLE" / "DATA"),
              (dir.Path() / "PORTABLE" / "DATA").string());
    RuntimeConfiguration::SetPath(portableConfig, "dvd_root", root / "Assets" / "DATA");
    // The file holds ../Assets/DATA while the absolute path is passed here, so the stored value
    // has to be resolved before ownership is decided.
    RuntimeConfiguration::RemovePathIfOwned(portableConfig, "dvd_root", root / "Assets" / "DATA");
    EXPECT_EQ(RuntimeConfiguration::GetPath(portableConfig, "dvd_root"), std::nullopt);
}

TEST(PortableRootTest, MarkerIsSearchedAtMostFourLevelsUp) {
    recomp::test::TempDir dir;
    dir.Write("m/portable.txt", "");
    fs::create_directories(dir.Path() / "m/a/b/c/d/e");
    // Going up from d passes c, b and a and reaches m at the fourth step. Starting from e would
    // take five, so the marker is not found and the user's folder is used.
    EXPECT_EQ(RuntimeConfiguration::ResolveConfigPath(dir.Path() / "m/a/b/c/d"), dir.Path() / "m/UserData/Config.toml");
    // Needed before the next two calls, whose fallback depends on the user's home; a blank install
    // path takes the same fallback.
    test::FakeHome home;
    EXPECT_EQ(RuntimeConfiguration::ResolveConfigPath(dir.Path() / "m/a/b/c/d/e"), home.ConfigDirectory() / "Config.toml");
    EXPECT_EQ(RuntimeConfiguration::ResolveConfigPath(fs::path("  ")), home.ConfigDirectory() / "Config.toml");
}

TEST(FileSystemUtilitiesTest, ContainmentComparesAsTheFileSystemDoesAndNeedsASeparator) {
    // A folder contains itself, and a trailing separator makes no difference.
    EXPECT_TRUE(FileSystemUtilities::PathContains("/a/b/", "/a/b"));
    EXPECT_TRUE(FileSystemUtilities::PathContains("/a/b", "/a/./b/c"));
    // The first path is a plain text prefix of the second, but no separator follows it, so bc is a
    // sibling of b.
    EXPECT_FALSE(FileSystemUtilities::PathContains("/a/b", "/a/bc"));
    EXPECT_TRUE(FileSystemUtilities::PathContains("/", "/a"));
#if defined(__APPLE__) || defined(_WIN32)
    EXPECT_TRUE(FileSystemUtilities::PathContains("/a/B", "/A/b/c"));
    EXPECT_TRUE(FileSystemUtilities::SamePath("/a/B", "/A/b"));
#else
    EXPECT_FALSE(FileSystemUtilities::PathContains("/a/B", "/A/b/c"));
    EXPECT_FALSE(FileSystemUtilities::SamePath("/a/B", "/A/b"));
    EXPECT_TRUE(FileSystemUtilities::SamePath("/a/B/", "/a/B"));
#endif
}

TEST(FileSystemUtilitiesTest, WriteAtomicReplacesAndLeavesNoTemporaryFile) {
    recomp::test::TempDir dir;
    const fs::path target = dir.Path() / "new" / "state.json";
    FileSystemUtilities::WriteAtomic(target, "one");
    FileSystemUtilities::WriteAtomic(target, "two");
    EXPECT_EQ(ReadFile(target), "two");
    // Counts the entries of the folder that the first write created; a leftover temporary file
    // would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace recomp::setup
