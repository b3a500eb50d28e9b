/*
 * Tests the path from a disc image to a checked set of extracted files, and how the disc tool
 * itself is obtained. DiscFixture builds a workspace with a fake disc tool that logs its calls, so
 * tests can tell a fresh extraction from a reused one and can alter the disc content between runs.
 * ProviderFixture writes a settings file that pins a digest, then resolves the tool through a real
 * or substitute downloader. Most failures are checked by their exact message, and the cancellation
 * test follows real processes.
 */
#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "DiscTool.h"
#include "SetupTestSupport.h"
#include "common/NodToolInfoParser.h"
#include "common/NodToolProvider.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;
using recomp::test::ReadFile;

struct Recorder : IInstallReporter {
    std::vector<std::pair<std::string, int>> progress;
    void Progress(const std::string&, const std::string& message, int percent) override {
        progress.emplace_back(message, percent);
    }
    void Diagnostic(const std::string&) override {}
};

// Members are initialised in declaration order: the workspace needs dir, and the manifests and
// assets need the workspace root.
struct DiscFixture : ::testing::Test {
    recomp::test::TempDir dir;
    test::FakeWorkspace workspace = test::MakeWorkspace(dir.Path(), "#!/bin/bash\n");
    std::vector<ProjectManifest> manifests = ProjectManifest::LoadAll(workspace.Root);
    fs::path assets = workspace.Root / "Assets";
    Recorder reporter;
    CancellationSignal cancellation;

    ProjectManifest Extract() {
        return DiscTool::ValidateAndExtractAsync(workspace.DiscImage, manifests, assets, workspace.Root,
                                                 workspace.DiscTool, reporter, cancellation);
    }
    // Returns the message of the SetupError, or an empty string if nothing was thrown. FAIL()
    // cannot be used here, because it returns without a value; callers notice a missing error when
    // the comparison fails.
    std::string ExtractError() {
        try {
            Extract();
        } catch (const SetupError& error) {
            return error.what();
        }
        return "";
    }
    std::string SelectError() {
        try {
            DiscTool::SelectExtracted(manifests, assets);
        } catch (const SetupError& error) {
            return error.what();
        }
        return "";
    }
    // Counts how often the tool was asked to extract by searching its log for the word and a
    // blank. Info calls are logged as well but do not match, as long as no logged path contains
    // that text.
    size_t ExtractRuns() const {
        std::string log = ReadFile(workspace.ToolLog);
        size_t count = 0;
        for (size_t at = 0; (at = log.find("extract ", at)) != std::string::npos; ++at) ++count;
        return count;
    }
};

TEST_F(DiscFixture, ExtractsValidatesCopiesAndRecords) {
    EXPECT_EQ(Extract(), manifests.front());
    EXPECT_EQ(reporter.progress, (std::vector<std::pair<std::string, int>>{{"Reading the disc header", 2},
                                                                           {"Extracting the disc image", 4},
                                                                           {"Disc validated and extracted", 6}}));
    // The executable is also copied out of the extracted tree to the top of the assets folder,
    // where SelectExtracted later checks it.
    EXPECT_EQ(ReadFile(assets / "main.dol"), workspace.MainDol);
    const size_t bannerSize = test::SampleBanner().size();
    // The record starts with the digest of main.dol, followed by one line per extracted file with
    // its size and relative path, in sorted order. A later run uses it to decide whether the
    // extraction can be reused.
    EXPECT_EQ(ReadFile(assets / ".disc-extracted"),
              workspace.Sha256 + "\n" + std::to_string(bannerSize) + " files/memcard/banner_ql1.en.tpl\n15 sys/boot.bin\n3 sys/fst.bin\n" +
                  std::to_string(workspace.MainDol.size()) + " sys/main.dol\n");
    EXPECT_EQ(ReadFile(workspace.ToolLog),
              "info " + workspace.DiscImage.string() + "\nextract " + workspace.DiscImage.string() + " " +
                  (assets / "DATA").string() + " -q\n");
}

TEST_F(DiscFixture, SecondRunReusesUntilAFileChanges) {
    Extract();
    // Drops the first run's messages, so that the comparison below sees the second run alone.
    reporter.progress.clear();
    Extract();
    EXPECT_EQ(reporter.progress, (std::vector<std::pair<std::string, int>>{{"Reading the disc header", 2},
                                                                           {"Reusing the verified extracted disc", 6}}));
    EXPECT_EQ(ExtractRuns(), 1u);
    // One appended byte takes fst.bin from 3 to 4 bytes, so the tree no longer agrees with the
    // record and the next run must extract again.
    std::ofstream(assets / "DATA" / "sys" / "fst.bin", std::ios::app) << "x";
    Extract();
    EXPECT_EQ(ExtractRuns(), 2u);
}

TEST_F(DiscFixture, RecordSortsByCodeUnits) {
    recomp::test::TempDir root;
    root.Write("sys/a", "1");
    root.Write("files/b", "22");
    root.Write("Name", "");
    root.Write("name", "333");
    // Upper case sorts before lower case by code unit, so Name comes before files/b; a
    // locale-aware sort could put it next to name. Empty files are listed too, with size 0, and
    // the digest is written as passed in.
    EXPECT_EQ(DiscTool::ExtractionRecord("abc", root.Path()), "abc\n0 Name\n2 files/b\n3 name\n1 sys/a\n");
}

TEST_F(DiscFixture, RefusesOtherDiscsAndModifiedCode) {
    // The fake tool reports this id instead of its usual one, so the disc is refused by its
    // header.
    setenv("FAKE_GAME_ID", "RKVEXQ", 1);
    EXPECT_EQ(ExtractError(),
              "This disc is 'RKVEXQ'. Only the PAL release of Kestrava Velliant Sailgrove Quillan 1 (RKVPXQ) is supported. "
              "Use your own dump of that disc.");
    // Must be cleared before the next steps, or they would stop at the same header check and never
    // reach the file checks.
    unsetenv("FAKE_GAME_ID");
    std::ofstream(workspace.DiscContent / "sys" / "main.dol") << "patched";
    EXPECT_EQ(ExtractError(), "main.dol sha256 mismatch: expected " + workspace.Sha256 + ", got " +
                                  test::Sha256Text("patched") +
                                  ". Patched or otherwise modified game code cannot be installed.");
    // A refused extraction leaves no record behind, so a later run cannot reuse the rejected
    // files.
    EXPECT_FALSE(fs::exists(assets / ".disc-extracted"));
    // Three bytes are too short for a six-character id, so it reads as empty and the message has
    // nothing after "names". main.dol is still the patched one, which shows that boot.bin is
    // checked before the digest.
    std::ofstream(workspace.DiscContent / "sys" / "boot.bin") << "RKV";
    EXPECT_EQ(ExtractError(), "sys/boot.bin names , not RKVPXQ; extract the disc again.");
    EXPECT_EQ(DiscTool::ReadGameId(workspace.DiscContent / "sys" / "boot.bin"), "");
    // A byte outside ASCII is read as a question mark, so the id is still printable. The escape
    // ends after C9 because P is not a hexadecimal digit.
    std::ofstream(workspace.DiscContent / "sys" / "boot.bin") << "RK\xC9PXQ";
    EXPECT_EQ(DiscTool::ReadGameId(workspace.DiscContent / "sys" / "boot.bin"), "RK?PXQ");
}

TEST_F(DiscFixture, RefusesAnImageInsideTheFolderTheExtractionReplaces) {
    Extract();
    const fs::path inside = assets / "DATA" / "files" / "disc.iso";
    fs::copy_file(workspace.DiscImage, inside);
    fs::create_directory_symlink(assets / "DATA" / "files", dir.Path() / "link");
    // The second path reaches the same file through a symbolic link outside the folder, so
    // comparing the path text alone would not catch it.
    for (const fs::path& image : {inside, dir.Path() / "link" / "disc.iso"}) {
        try {
            DiscTool::ValidateAndExtractAsync(image, manifests, assets, workspace.Root, workspace.DiscTool, reporter,
                                              cancellation);
            FAIL() << image;
        } catch (const SetupError& error) {
            EXPECT_EQ(error.Kind(), SetupErrorKind::InvalidArgument);
            EXPECT_EQ(std::string(error.what()), "The disc image " + image.string() + " lies inside " +
                                                     (assets / "DATA").string() +
                                                     ", which the extraction replaces. Move it elsewhere first.");
        }
        // The refusal has to come before anything is deleted: the image, the earlier record and
        // the count of one extraction all stay as they were.
        EXPECT_EQ(ReadFile(inside), "disc");
        EXPECT_TRUE(fs::exists(assets / ".disc-extracted"));
    }
    EXPECT_EQ(ExtractRuns(), 1u);
}

TEST_F(DiscFixture, SelectExtractedChecksDigestAndRequiredFiles) {
    Extract();
    EXPECT_EQ(DiscTool::SelectExtracted(manifests, assets), manifests.front());
    fs::remove(assets / "DATA" / "files" / "memcard" / "banner_ql1.en.tpl");
    EXPECT_EQ(SelectError(),
              "The disc extraction is missing required Kestrava Velliant Sailgrove Quillan 1 files: "
              "files/memcard/banner_ql1.en.tpl.");
    // The banner is still missing at this point, yet the digest message is expected, so main.dol
    // is checked before the required files.
    std::ofstream(assets / "main.dol") << "other";
    EXPECT_EQ(SelectError(), "Assets/main.dol (sha256 " + test::Sha256Text("other") +
                                 ") is not the clean RKVPXQ main.dol (RKVPXQ).");
}

TEST_F(DiscFixture, ToolFailuresCarryStatusAndOutput) {
    std::string tool = test::WriteScript(dir.Path() / "bin" / "failing", "#!/bin/bash\necho ' out'\necho 'err ' >&2\nexit 1\n");
    try {
        DiscTool::RunAsync(tool, {"info", "x"}, cancellation, std::nullopt);
        FAIL();
    } catch (const SetupError& error) {
        // The message takes the subcommand from the first argument and joins stdout and stderr,
        // without the blank before "out" and the one after "err".
        EXPECT_EQ(std::string(error.what()), "nodtool info failed (exit 1): out\nerr");
    }
    try {
        DiscTool::ValidateAndExtractAsync(dir.Path() / "none.iso", manifests, assets, workspace.Root, workspace.DiscTool,
                                          reporter, cancellation);
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::MissingFile);
        EXPECT_EQ(std::string(error.what()), "The disc image does not exist.");
    }
}

TEST_F(DiscFixture, CancellationKillsTheToolAndWaitsForIt) {
    const fs::path pids = dir.Path() / "pids";
    const fs::path written = dir.Path() / "written";
    // The tool and a helper it starts both keep writing until they are killed.
    std::string tool = test::WriteScript(dir.Path() / "bin" / "slow",
                                         "#!/bin/bash\n(while true; do echo x >> '" + written.string() +
                                             "'; sleep 0.01; done) &\necho $! > '" + pids.string() + "'\necho $$ >> '" +
                                             pids.string() + "'\nwhile true; do sleep 0.01; done\n");
    // Cancels only after both the tool and its helper have written their ids, so that there are
    // two processes to end.
    std::thread canceller([&] {
        test::WaitForPids(pids, 2);
        cancellation.Cancel();
    });
    try {
        DiscTool::RunAsync(tool, {"extract"}, cancellation, std::nullopt);
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::Cancelled);
    }
    canceller.join();
    for (int pid : test::WaitForPids(pids, 2)) EXPECT_TRUE(test::ProcessEnds(pid)) << pid;
    // The helper appends a line about every 10 ms, so a size that holds still for 100 ms shows
    // that it has really stopped.
    const auto size = fs::file_size(written);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(fs::file_size(written), size);
}

TEST(NodToolInfoParserTest, ParsesFirstMatchOfEachLine) {
    // The first Title line wins over the later one, and the revision is found in the middle of its
    // line.
    EXPECT_EQ(NodToolInfoParser::Parse("Loading...\nGame ID: RKVPXQ (PAL)\nTitle: Kestrava Q1\nDisc 1, Revision 3\nTitle: x\n"),
              (NodToolDiscInfo{"RKVPXQ", "Kestrava Q1", 3}));
    // Title and revision may be absent and then default to an empty string and 0. The id is
    // required and must start its line: with a blank before it, parsing throws.
    EXPECT_EQ(NodToolInfoParser::Parse("Game ID: AB\n"), (NodToolDiscInfo{"AB", "", 0}));
    EXPECT_THROW(NodToolInfoParser::Parse(" Game ID: AB\n"), SetupError);
}

// A workspace whose disc tool setting pins the digest of the given tool bytes.
struct ProviderFixture : ::testing::Test {
    recomp::test::TempDir dir;
    const fs::path cached = dir.Path() / "launcher" / "artifacts" / "nodtool";
    const fs::path settings = dir.Path() / "launcher" / "nodtool.toml";
    const std::string tool = "#!/bin/sh\necho tool\n";
    CancellationSignal cancellation;

    // Writes settings that pin one digest under the asset name for the machine running the tests,
    // the name the provider looks up.
    void Pin(const std::string& baseUrl, const std::string& digest) {
        dir.Write("launcher/nodtool.toml", "base_url = \"" + baseUrl + "\"\n[sha256]\n" + NodToolProvider::AssetName() +
                                               " = \"" + digest + "\"\n");
    }
    // Each test starts with settings that accept the bytes in tool; tests that need a bad setting
    // call Pin again.
    void SetUp() override { Pin("https://example.invalid/nodtool/", test::Sha256Text(tool)); }
    std::string Error(const Downloader& downloader) {
        try {
            NodToolProvider::ResolveAsync(dir.Path(), downloader, cancellation);
        } catch (const SetupError& error) {
            EXPECT_EQ(error.Kind(), SetupErrorKind::InvalidData);
            return error.what();
        }
        return "";
    }
    // Looks for the temporary download as well as the final file, since either would be left over
    // from a failed attempt.
    bool LeftAnything() const { return fs::exists(cached) || fs::exists(cached.string() + ".tmp"); }
};

TEST_F(ProviderFixture, UsesTheCachedToolElseDownloadsWithCurl) {
    const fs::path log = dir.Path() / "curl.log";
    test::WriteScript(dir.Path() / "fakebin" / "curl", "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + log.string() +
                                                           "'\nprintf '#!/bin/sh\\necho tool\\n' > \"$5\"\n");
    const std::string previousPath = std::getenv("PATH");
    setenv("PATH", ((dir.Path() / "fakebin").string() + ":" + previousPath).c_str(), 1);
    EXPECT_EQ(NodToolProvider::ResolveAsync(dir.Path(), DiscTool::DownloadWithCurlAsync, cancellation), cached);
    setenv("PATH", previousPath.c_str(), 1);
    const std::string url = "https://example.invalid/nodtool/" + NodToolProvider::AssetName();
    EXPECT_EQ(ReadFile(log), "-fsSL\n--retry\n3\n-o\n" + cached.string() + ".tmp\n" + url + "\n");
    EXPECT_EQ(ReadFile(cached), tool);
    EXPECT_EQ(fs::status(cached).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
    // A mode different from the 0755 set after a download shows below that using the cached file
    // neither downloads again nor touches its permissions.
    fs::permissions(cached, static_cast<fs::perms>(0700));
    int downloads = 0;
    EXPECT_EQ(NodToolProvider::ResolveAsync(dir.Path(), [&](auto&&...) { ++downloads; }, cancellation), cached);
    EXPECT_EQ(downloads, 0);
    EXPECT_EQ(fs::status(cached).permissions() & fs::perms::all, static_cast<fs::perms>(0700));
}

TEST_F(ProviderFixture, AToolWithAnotherDigestIsNeverRun) {
    const std::string pinned = test::Sha256Text(tool);
    const std::string other = "#!/bin/sh\necho other\n";
    auto serving = [&](const std::string& bytes) {
        // Captures the bytes by value, because the returned function outlives the parameter it was
        // made from.
        return [bytes](const std::string&, const fs::path& destination, const CancellationSignal&) {
            std::ofstream(destination, std::ios::binary) << bytes;
        };
    };
    EXPECT_EQ(Error(serving(other)), "The disc tool downloaded from https://example.invalid/nodtool/" +
                                         NodToolProvider::AssetName() + " has sha256 " + test::Sha256Text(other) +
                                         ", but " + settings.string() + " pins " + pinned + "; it was not run.");
    EXPECT_FALSE(LeftAnything());
    // A cached file replaced after its download is refused at its next use.
    dir.Write("launcher/artifacts/nodtool", other);
    // The downloader would deliver the right bytes this time, but a cached file with another
    // digest is an error, not a reason to download again. The file also stays in place unchanged.
    EXPECT_EQ(Error(serving(tool)), "The disc tool " + cached.string() + " has sha256 " + test::Sha256Text(other) +
                                        ", but " + settings.string() + " pins " + pinned + "; it was not run.");
    EXPECT_EQ(ReadFile(cached), other);
}

TEST_F(ProviderFixture, SettingsMustPinADigestAndAnHttpsLocation) {
    int downloads = 0;
    auto counting = [&](auto&&...) { ++downloads; };
    Pin("http://example.invalid/nodtool/", test::Sha256Text(tool));
    EXPECT_EQ(Error(counting), settings.string() + " gives the disc tool's base_url as 'http://example.invalid/nodtool/'; "
                                                   "only an https:// location is accepted.");
    Pin("https://example.invalid/nodtool/", "");
    EXPECT_EQ(Error(counting),
              settings.string() + " pins no sha256 for " + NodToolProvider::AssetName() + ", so the disc tool cannot be checked.");
    // Both settings are refused before the downloader is called even once.
    EXPECT_EQ(downloads, 0);
    fs::remove(settings);
    EXPECT_THROW(NodToolProvider::ResolveAsync(dir.Path(), counting, cancellation), SetupError);
    // The setting shipped with this workspace is well formed and names an https location.
    NodToolSettings shipped = NodToolSettings::Load(recomp::test::SourceDir());
    EXPECT_TRUE(shipped.BaseUrl.starts_with("https://"));
    // The asset name depends on the machine, so this checks the pin for the architecture the test
    // runs on.
    EXPECT_TRUE(shipped.Sha256.contains(NodToolProvider::AssetName()));
}

TEST_F(ProviderFixture, FailedDownloadLeavesNothing) {
    auto failing = [](const std::string&, const fs::path& destination, const CancellationSignal&) {
        // Writing part of the file before throwing makes the provider clean up a temporary file
        // that really exists.
        std::ofstream(destination) << "partial";
        throw SetupError(SetupErrorKind::InvalidOperation, "curl download of x failed (exit 22): ");
    };
    EXPECT_THROW(NodToolProvider::ResolveAsync(dir.Path(), failing, cancellation), SetupError);
    EXPECT_FALSE(LeftAnything());
}

TEST(NodToolProviderTest, AssetNamesByArchitecture) {
    EXPECT_EQ(NodToolProvider::AssetName("x86_64"), "nodtool-linux-x86_64");
    EXPECT_EQ(NodToolProvider::AssetName("arm64"), "nodtool-linux-arm64");
    try {
        // An architecture with no prebuilt tool throws instead of producing a name that could not
        // be downloaded.
        NodToolProvider::AssetName("riscv64");
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::PlatformNotSupported);
        EXPECT_EQ(std::string(error.what()), "No prebuilt nodtool release for Linux riscv64");
    }
}

}  // namespace
}  // namespace recomp::setup
