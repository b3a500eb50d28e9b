/*
 * Checks which files the pruner deletes from an output folder and what it reports. With metadata
 * of the previous run, the listed paths are the candidates, whatever they contain; without it, a
 * file must prove by name and marker that it was generated. Candidates accepted by the keep
 * predicate stay, the others are deleted and counted. Paths outside the root and failed deletions
 * become warnings and do not stop the run.
 */
#include <filesystem>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "output/GeneratedOutputPruner.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// The marker carries the address as eight upper-case hex digits, twice; the pruner compares it
// with the address in the file name.
std::string Generated(uint32_t address) {
    return "// RECOMP_REGISTRATION base 0x" + fmt::format("{:08X}", address) + " func_" + fmt::format("{:08X}", address) +
           " preserves=true fpr_mask=0x00000000\nextern \"C\" void f() {}\n";
}

// Only the relative path is filled in, since the listing serves here just to name candidates.
BaseTranslationOutputMetadata Listing(std::vector<std::string> paths) {
    BaseTranslationOutputMetadata metadata;
    for (std::string& path : paths) {
        BaseTranslationFunctionMetadata entry;
        entry.RelativePath = std::move(path);
        metadata.Functions.push_back(std::move(entry));
    }
    return metadata;
}

TEST(GeneratedOutputPruner, PreviousMetadataNamesTheCandidates) {
    test::TempDir dir;
    std::string root = (dir.Path() / "out").string();
    std::string kept = dir.Write("out/func_80000010.cpp", Generated(0x80000010));
    // No marker here: being listed is enough to make the file a candidate.
    std::string stale = dir.Write("out/sub/func_80000020.cpp", "anything: the metadata says the run wrote it\n");
    std::string outside = dir.Write("elsewhere.cpp", "user\n");
    std::string unlisted = dir.Write("out/func_80000030.cpp", Generated(0x80000030));
    auto keep = [&](const std::string& path) { return path == kept; };

    // Five entries give one deletion. The first is kept, the repeated one is removed once,
    // "gone.cpp" is already absent and passes silently, and "../elsewhere.cpp" leaves the root and
    // is refused with a warning.
    GeneratedOutputPruneResult result = GeneratedOutputPruner::Prune(
        root + "/", keep,
        Listing({"func_80000010.cpp", "sub/func_80000020.cpp", "sub/func_80000020.cpp", "gone.cpp", "../elsewhere.cpp"}));
    EXPECT_EQ(result.RemovedFiles, 1);
    EXPECT_EQ(result.Warnings,
              std::vector<std::string>{"refused to prune generated path outside output root: " +
                                       fs::absolute(outside).lexically_normal().string()});
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(unlisted));  // not listed: not this rule's to judge

    EXPECT_EQ(GeneratedOutputPruner::Prune((dir.Path() / "missing").string(), keep, std::nullopt),
              GeneratedOutputPruneResult{});
}

// Without metadata the folder may hold anything a user or another command put there; only
// files the translator provably generated are candidates.
TEST(GeneratedOutputPruner, WithoutMetadataDeletesOnlyGeneratedFunctionFiles) {
    test::TempDir dir;
    std::string root = (dir.Path() / "out").string();
    std::string emitted = dir.Write("out/func_80000010.cpp", Generated(0x80000010));
    // The name has lower-case digits and the marker upper-case ones, yet they count as the same
    // address. The file also lies in a subfolder, so the search goes below the root.
    std::string stale = dir.Write("out/nested/func_8000abcd.cpp", Generated(0x8000ABCD));
    std::vector<std::string> survivors = {
        dir.Write("out/data_sections_init.cpp", "// data\n"),
        dir.Write("out/guest_symbol_table.cpp", "// symbols\n"),
        dir.Write("out/build_shards/shard_00.cpp", Generated(0x80000040)),
        dir.Write("out/func_80000050.cpp", "// hand-written, no marker\n"),
        dir.Write("out/func_80000060.cpp", Generated(0x80000070)),  // marker of another address
        dir.Write("out/func_80000080.h", Generated(0x80000080)),
        dir.Write("out/func_8000008G.cpp", Generated(0x80000080)),
    };
    // The predicate keeps only `emitted`, so the survivors stay because they never became
    // candidates, not because they were kept.
    GeneratedOutputPruneResult result =
        GeneratedOutputPruner::Prune(root, [&](const std::string& path) { return path == emitted; }, std::nullopt);
    EXPECT_EQ(result.RemovedFiles, 1);
    EXPECT_TRUE(result.Warnings.empty());
    EXPECT_TRUE(fs::exists(emitted));
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& path : survivors) EXPECT_TRUE(fs::exists(path)) << path;
}

TEST(GeneratedOutputPruner, FailedDeletionWarnsAndGoesOn) {
    test::TempDir dir;
    std::string root = (dir.Path() / "out").string();
    // A listed name that is now a folder with contents cannot be removed as a file.
    dir.Write("out/func_80000010.cpp/inner.txt", "x");
    std::string blocked = (dir.Path() / "out" / "func_80000010.cpp").string();
    std::string free = dir.Write("out/func_80000020.cpp", Generated(0x80000020));
    // With an empty predicate nothing is kept, so both listed names are to be deleted. The blocked
    // one comes first, which shows that its failure does not end the loop.
    GeneratedOutputPruneResult result =
        GeneratedOutputPruner::Prune(root, {}, Listing({"func_80000010.cpp", "func_80000020.cpp"}));
    EXPECT_EQ(result.RemovedFiles, 1);
    // Asserted because the next check indexes the first warning.
    ASSERT_EQ(result.Warnings.size(), 1u);
    EXPECT_TRUE(result.Warnings[0].starts_with("failed to prune stale generated file " + blocked + ": "))
        << result.Warnings[0];
    EXPECT_TRUE(fs::exists(blocked));
    EXPECT_FALSE(fs::exists(free));
}

}  // namespace
}  // namespace recomp
