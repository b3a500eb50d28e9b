/*
 * Checks how a project manifest is read from text: which lines supply the game id and the DOL
 * digest, which shapes are refused, and how the manifests below a workspace are collected and
 * described. Most cases write a recomp.yml into a temporary directory and load it from there,
 * while the line-ending case hands its text straight to Parse. Refusals arrive as SetupError and
 * are compared by their full message.
 */
#include <gtest/gtest.h>

#include "ProjectManifest.h"
#include "common/SetupError.h"
#include "support/TestFiles.h"

namespace recomp::setup {
namespace {

// Has the full digest length and is lowercase already, so it compares equal to the digest a
// manifest reports.
const std::string kSha(64, 'a');

// An accepted file yields an empty string, which differs from the expected messages, so a load
// that wrongly succeeds fails the comparison too.
std::string ErrorOf(const std::filesystem::path& path) {
    try {
        ProjectManifest::Load(path);
    } catch (const SetupError& error) {
        return error.what();
    }
    return "";
}

TEST(ProjectManifestTest, ReadsGameIdAndPinnedDigest) {
    recomp::test::TempDir dir;
    // Both values have decoys: the map digest precedes the DOL one and a second game_id follows
    // under output. The digest goes in as uppercase C and is expected back as lowercase c.
    std::string path = dir.Write("recomp.yml",
                                 "# header comment\nproject:\n  game_id: RKVPXQ   # the PAL disc\n"
                                 "inputs:\n  map:\n    sha256: " + std::string(64, 'b') + "\n"
                                 "  dol:\n    path: x\n    sha256: " + std::string(64, 'C') + "  # pinned\n"
                                 "output:\n  game_id: OTHER\n");
    ProjectManifest manifest = ProjectManifest::Load(path);
    EXPECT_EQ(manifest, (ProjectManifest{path, "RKVPXQ", std::string(64, 'c')}));
}

TEST(ProjectManifestTest, QuotedGameIdKeepsItsQuotes) {
    recomp::test::TempDir dir;
    std::string path = dir.Write("recomp.yml", "project:\n  game_id: \"RKVPXQ\"\ninputs:\n  dol:\n    sha256: " + kSha + "\n");
    EXPECT_EQ(ProjectManifest::Load(path).GameId, "\"RKVPXQ\"");
}

TEST(ProjectManifestTest, ShapesThatDoNotPinFail) {
    recomp::test::TempDir dir;
    const std::string suffix =
        " does not pin project.game_id and inputs.dol.sha256; the project file is not the shape this tool expects.";
    // Each text breaks one rule and leaves the rest intact, so a failure points at that rule.
    for (const std::string& text : {
             "project:\n  game_id: X\ninputs:\n    sha256: " + kSha + "\n  dol:\n",           // sha before dol
             "project:\n  game_id: X\ninputs:\n   dol:\n    sha256: " + kSha + "\n",          // three-blank sub-key
             "project:\n  game_id: X\ninputs:\n  dol:\n    sha256: " + kSha.substr(1) + "\n",  // 63 digits
             "inputs:\n  dol:\n    sha256: " + kSha + "\n",                                    // no game id
         }) {
        std::string path = dir.Write("bad.yml", text);
        EXPECT_EQ(ErrorOf(path), path + suffix) << text;
    }
    // A missing file is reported before any shape check, with a message that does not carry the
    // path.
    EXPECT_EQ(ErrorOf(dir.Path() / "missing.yml"), "Translation project file is missing");
}

TEST(ProjectManifestTest, VeryLongLinesAreReadWithoutExhaustingTheStack) {
    recomp::test::TempDir dir;
    const std::string longText(1'000'000, 'x');
    const std::string pins = "project:\n  game_id: RKVPXQ\ninputs:\n  dol:\n    sha256: " + kSha + "\n";
    struct Case {
        std::string text;
        std::string gameId;
    };
    // The pins come first and a repeated key follows. A later game_id replaces the earlier one,
    // but an all-blank value or a digest with extra characters behind it leaves the earlier pin
    // standing.
    for (const Case& c : std::vector<Case>{
             {"# " + longText + "\n" + pins, "RKVPXQ"},
             {pins + "notes: " + longText + "\n", "RKVPXQ"},
             {pins + "project:\n  game_id: " + longText + " # " + longText + "\n", longText},
             {pins + "project:\n  game_id:" + std::string(1'000'000, ' ') + "\n", "RKVPXQ"},
             {pins + "inputs:\n  dol:\n    sha256: " + kSha + longText + "\n", "RKVPXQ"},
         }) {
        std::string path = dir.Write("recomp.yml", c.text);
        ProjectManifest manifest = ProjectManifest::Load(path);
        EXPECT_EQ(manifest.GameId, c.gameId);
        EXPECT_EQ(manifest.DolSha256, kSha);
    }
}

// The no-break space and the tab together make up the two-column indentation of dol.
TEST(ProjectManifestTest, LineEndsCommentsAndUnicodeWhiteSpace) {
    // A comment is cut from the first "#" also before a carriage return, and a no-break
    // space (U+00A0) or a tab counts as white space like a blank.
    ProjectManifest manifest = ProjectManifest::Parse(
        "project:\r\n  game_id: RKVPXQ # pal\r\ninputs:\r\n\u00A0\tdol:\r\n    sha256:\u3000" + kSha + "\u00A0\r\n",
        "m.yml");
    EXPECT_EQ(manifest, (ProjectManifest{"m.yml", "RKVPXQ", kSha}));
}

TEST(ProjectManifestTest, LoadAllSortsByCodeUnitsAndDescribes) {
    recomp::test::TempDir dir;
    // Starts with a line break because it is appended directly to the game_id value.
    const std::string body = "\ninputs:\n  dol:\n    sha256: " + kSha + "\n";
    dir.Write("projects/a/recomp.yml", "project:\n  game_id: AAAA" + body);
    dir.Write("projects/B/recomp.yml", "project:\n  game_id: BBBB" + body);
    dir.Write("projects/c/other.yml", "project:\n  game_id: CCCC" + body);
    std::vector<ProjectManifest> manifests = ProjectManifest::LoadAll(dir.Path());
    ASSERT_EQ(manifests.size(), 2u);
    // 'B' (0x42) sorts before 'a' (0x61), so BBBB comes first; an order that ignores case would
    // give AAAA first. The project holding just other.yml is not counted.
    EXPECT_EQ(ProjectManifest::Describe(manifests), "BBBB, AAAA");

    recomp::test::TempDir empty;
    std::filesystem::create_directories(empty.Path() / "projects");
    try {
        ProjectManifest::LoadAll(empty.Path());
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(std::string(error.what()), "No projects/*/recomp.yml was found under " + empty.Path().string() + ".");
    }
}

}  // namespace
}  // namespace recomp::setup
