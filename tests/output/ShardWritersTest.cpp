#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "output/ShardFixture.h"
#include "output/shards/FunctionShardWriter.h"
#include "output/shards/RegistrationShardWriter.h"
#include "output/HostCompile.h"
#include "output/shards/ShardCMakeManifest.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

Trait Base(std::string symbol, uint32_t mask = 0, bool preserves = true) {
    return Trait{true, preserves, mask, false, std::move(symbol), "base"};
}

Trait NativeWinner() { return Trait{false, true, 0, true, std::nullopt, "native"}; }

BaseFunctionRecord Record(uint32_t address, std::string source, std::string sha = "ab") {
    BaseFunctionRecord record;
    record.Address = address;
    record.Symbol = fmt::format("func_{:08X}", address);
    record.RegistrationName = record.Symbol;
    record.SourcePath = fmt::format("/fixture/func_{:08X}.cpp", address);
    record.Sha256 = std::move(sha);
    record.Source = std::move(source);
    return record;
}

TEST(FunctionShardWriter, LowersOnlyCallsOfWinnersSafeToCallByName) {
    TraitTable traits = {
        {0x80003000, Base("func_80003000")},
        {0x80003004, Base("func_80003004", 0x4000)},  // writes a non-volatile FPR
        {0x80003008, NativeWinner()},
        {0x8000300C, Trait{true, true, 0, false, "n", "Native"}},
        {0x80003010, Trait{true, true, 0, true, "d", "base"}},
        {0x80003014, Trait{true, false, 0xFFFFFFFF, false, "override_sym", "base"}},  // translated override
    };
    std::string text = "a InvokeDirectCpu<0x8000300au>(ctx); b InvokeDirectCpu<0x80003000u> ( ctx\t);\n"
                       "InvokeDirectCpu<0x80003004u>(ctx);InvokeDirectCpu<0x80003008u>(ctx);"
                       "InvokeDirectCpu<0x8000300Cu>(ctx);InvokeDirectCpu<0x80003010u>(ctx);"
                       "InvokeDirectCpu<0x80003014u>(ctx);InvokeDirectCpu<0x80003018u>(ctx);";
    traits[0x8000300A] = Base("func_8000300A");
    EXPECT_EQ(FunctionShardWriter::LowerStableDirectCalls(text, traits),
              "a ZRQ_STATIC_TRANSLATED_CALL(0x8000300Au, func_8000300A, ctx); b "
              "ZRQ_STATIC_TRANSLATED_CALL(0x80003000u, func_80003000, ctx);\n"
              "InvokeDirectCpu<0x80003004u>(ctx);InvokeDirectCpu<0x80003008u>(ctx);"
              "InvokeDirectCpu<0x8000300Cu>(ctx);InvokeDirectCpu<0x80003010u>(ctx);"
              "InvokeDirectCpu<0x80003014u>(ctx);InvokeDirectCpu<0x80003018u>(ctx);");

    // The override is never lowered but every shard calling it lists it; a native winner is not listed.
    EXPECT_EQ(FunctionShardWriter::BuildTraitsHeader({{0x80003008, NativeWinner()}, {0x80003014, traits[0x80003014]}},
                                                     "label"),
              "#pragma once\n// Translator-owned direct-call traits: label.\n"
              "ZRQ_TRANSLATED_TRAIT(80003014, override_sym, 0xFFFFFFFFu);\n");
}

// The markers and includes the compiler has no use for are left as empty lines, so each
// function's lines keep their numbers under its #line; the same text inside a line stays.
TEST(FunctionShardWriter, AssemblesSourcesWithoutRegistrationLinesOrMarkers) {
    test::TempDir dir;
    BaseFunctionRecord first = Record(0x80003100, "// RECOMP_REGISTRATION base 0x80003100 x preserves=true fpr_mask=0x0\r\n"
                                                  "body1;\n// RECOMP_REGISTRATION again\nend1");
    BaseFunctionRecord second = Record(0x80003000, "body2;\n// RECOMP_REGISTRATION at the end");
    second.SourcePath = "/fixture/we\"ird\\name.cpp";
    // Read from its file, which the record does not hold.
    BaseFunctionRecord third = Record(0x80003200, "");
    third.Source.reset();
    third.SourcePath = dir.Write("func_80003200.cpp",
                                 "#include <cstdint>\n#include \"guest_abi/guest_abi.h\"\n\nbody3; // RECOMP_GUEST_ABI x\n"
                                 "// RECOMP_STATE_FREE_ABI address=0x80003200\n// RECOMP_GUEST_ABI gpr_read=0x0\r\n"
                                 "#include \"other.h\"\n");

    auto shards = FunctionShardWriter::WriteFunctionShards(dir.Path().string(), "base_common", {first, second, third}, 1,
                                                          {}, "L", std::nullopt);
    ASSERT_EQ(shards.size(), 1u);
    std::string stem = "shard_" + shards[0].Fingerprint.substr(0, 24);
    EXPECT_EQ(shards[0].Path, (dir.Path() / "base_common" / (stem + ".cpp")).string());
    EXPECT_EQ(test::ReadFile(shards[0].Path),
              "// Translator-owned content-addressed aggregate shard; do not edit.\n"
              "#include \"guest_abi/guest_abi.h\"\n"
              "#include \"" + stem + "_traits.h\"\n"
              "#define ZRQ_STATIC_TRANSLATED_CALL(Target, Entry, Context) do { Entry(Context); } while (false)\n"
              "#line 1 \"we\\\"ird\\\\name.cpp\"\nbody2;\n"
              "#line 1 \"func_80003100.cpp\"\nbody1;\nend1\n"
              "#line 1 \"func_80003200.cpp\"\n\n\n\nbody3; // RECOMP_GUEST_ABI x\n\n\r\n#include \"other.h\"\n"
              "#undef ZRQ_STATIC_TRANSLATED_CALL\n");
    EXPECT_EQ(test::ReadFile(dir.Path() / "base_common" / (stem + "_traits.h")),
              "#pragma once\n// Translator-owned direct-call traits: L.\n");
    EXPECT_TRUE(FunctionShardWriter::WriteFunctionShards(dir.Path().string(), "empty", {}, 4, {}, "L", std::nullopt).empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "empty"));
}

TEST(FunctionShardWriter, FingerprintFollowsFunctionsAndCalleeTraitsOnly) {
    test::TempDir dir;
    BaseFunctionRecord caller = Record(0x80003000, "InvokeDirectCpu<0x80004000u>(ctx);");
    caller.DirectCallTargets = {0x80004000};
    BaseFunctionRecord other = Record(0x80005000, "x;");
    auto write = [&](const TraitTable& traits, const std::vector<BaseFunctionRecord>& functions) {
        std::vector<std::string> names;
        for (const ShardInfo& shard :
             FunctionShardWriter::WriteFunctionShards(dir.Path().string(), "base_common", functions, 2, traits, "L",
                                                      ShardBoundaryTable{{0x80003000u, 0x80005000u}}))
            names.push_back(fs::path(shard.Path).filename().string());
        return names;
    };
    auto before = write({{0x80004000, Base("func_80004000")}}, {caller, other});
    auto nativeCallee = write({{0x80004000, NativeWinner()}}, {caller, other});
    EXPECT_NE(nativeCallee[0], before[0]);  // the caller's shard follows its callee's trait
    EXPECT_EQ(nativeCallee[1], before[1]);
    other.Sha256 = "cd";
    auto changed = write({{0x80004000, Base("func_80004000")}}, {caller, other});
    EXPECT_EQ(changed[0], before[0]);
    EXPECT_NE(changed[1], before[1]);
    // A frozen bin without functions writes nothing.
    EXPECT_EQ(write({}, {other}).size(), 1u);
}

// A state-free call site names every function of its callee's closure in its condition; the
// shard must know the trait of each, or the call would never take the state-free entry, and a
// native winner among them must stay unknown so the condition fails.
TEST(FunctionShardWriter, TraitsCoverEveryAddressAStateFreeConditionNames) {
    test::TempDir dir;
    const std::string condition =
        "if (ZrqStateFreeAbiEnabled(0x80004000u) && KnownTranslatedCpuCall<0x80004000u>::kAvailable && "
        "KnownTranslatedCpuCall<0x80006000u>::kAvailable && KnownTranslatedCpuCall<0x80007000u>::kAvailable) {";
    BaseFunctionRecord caller = Record(0x80003000, condition + " } else { InvokeDirectCpu<0x80004000u>(ctx); }\n");
    caller.DirectCallTargets = {0x80004000};
    const TraitTable traits{{0x80004000, Base("func_80004000")},
                            {0x80006000, Base("func_80006000", 0x4000)},
                            {0x80007000, NativeWinner()},
                            {0x80008000, Base("func_80008000")}};
    auto shards = FunctionShardWriter::WriteFunctionShards(dir.Path().string(), "base_common", {caller}, 1, traits, "L",
                                                          std::nullopt);
    ASSERT_EQ(shards.size(), 1u);
    EXPECT_EQ(test::ReadFile(FunctionShardWriter::TraitsHeaderPathFor(shards[0].Path)),
              "#pragma once\n// Translator-owned direct-call traits: L.\n"
              "ZRQ_TRANSLATED_TRAIT(80004000, func_80004000, 0x00000000u);\n"
              "ZRQ_TRANSLATED_TRAIT(80006000, func_80006000, 0x00004000u);\n");
    // The closure's traits are part of the shard's name: a winner change deep in the chain renames it.
    TraitTable nativeDeep = traits;
    nativeDeep[0x80006000] = NativeWinner();
    auto renamed = FunctionShardWriter::WriteFunctionShards(dir.Path().string(), "base_common", {caller}, 1, nativeDeep,
                                                           "L", std::nullopt);
    EXPECT_NE(renamed[0].Fingerprint, shards[0].Fingerprint);
}

TEST(RegistrationShardWriter, BucketsByAddressHash) {
    EXPECT_EQ(RegistrationShardWriter::BucketOf(0x80004000, 16), 8u);
    EXPECT_EQ(RegistrationShardWriter::BucketOf(0x80000000, 16), 0u);

    test::TempDir dir;
    // Three functions and 16 buckets asked for: three buckets, here 1, 2 and 0.
    std::vector<BaseFunctionRecord> functions = {Record(0x80000000, ""), Record(0x80000004, ""), Record(0x80000008, "")};
    auto paths = RegistrationShardWriter::WriteRegistrationShards(dir.Path().string(), "base", functions, {}, 16);
    std::vector<std::string> names;
    for (const std::string& path : paths) names.push_back(fs::path(path).filename().string().substr(0, 16));
    EXPECT_EQ(names, (std::vector<std::string>{"registration_00_", "registration_01_", "registration_02_"}));
    EXPECT_NE(test::ReadFile(paths[0]).find("{0x80000008u,"), std::string::npos);
    // Two functions in two buckets, both in bucket 0: the empty bucket writes no file.
    EXPECT_EQ(RegistrationShardWriter::WriteRegistrationShards((dir.Path() / "two").string(), "base",
                                                               {Record(0x80000000, ""), Record(0x80000008, "")}, {}, 16)
                  .size(),
              1u);

    // With more than 100 buckets the index grows to three digits.
    std::vector<BaseFunctionRecord> many;
    for (uint32_t i = 0; i < 128; ++i) many.push_back(Record(0x80000000 + 4 * i, ""));
    auto manyPaths = RegistrationShardWriter::WriteRegistrationShards((dir.Path() / "many").string(), "base", many, {}, 128);
    EXPECT_TRUE(std::any_of(manyPaths.begin(), manyPaths.end(), [](const std::string& path) {
        return fs::path(path).filename().string().starts_with("registration_100_");
    }));
    EXPECT_TRUE(RegistrationShardWriter::WriteRegistrationShards((dir.Path() / "none").string(), "base", {}, {}, 16).empty());
    EXPECT_FALSE(fs::exists(dir.Path() / "none"));
}

TEST(RegistrationShardWriter, OneChangedFunctionRenamesOnlyItsBucket) {
    test::TempDir dir;
    std::vector<BaseFunctionRecord> functions;
    for (uint32_t i = 0; i < 40; ++i) functions.push_back(Record(0x80010000 + 0x40 * i, ""));
    auto names = [&](const std::vector<BaseFunctionRecord>& list) {
        std::vector<std::string> result;
        for (const std::string& path : RegistrationShardWriter::WriteRegistrationShards(dir.Path().string(), "base", list, {}, 16))
            result.push_back(fs::path(path).filename().string());
        return result;
    };
    auto before = names(functions);
    functions[5].Sha256 = "changed";
    auto after = names(functions);
    ASSERT_EQ(before.size(), after.size());
    size_t changed = 0;
    for (size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
    EXPECT_EQ(changed, 1u);
}

TEST(RegistrationShardWriter, DispatchTablePages) {
    test::TempDir dir;
    TraitTable traits = {
        {0x80002000, Base("func_80002000", 0x0000C000, false)},
        {0x80000004, Base("func_80000004", 0x12345678, true)},  // preserving: mask 0
        {0x80000000, Trait{true, false, 0xFFFFFFFF, false, "override_sym", "base"}},
        {0x80001000, NativeWinner()},
        {0x80003000, Trait{true, true, 0, false, "n", "NATIVE"}},
    };
    std::string path = RegistrationShardWriter::WriteIndirectDispatchTable(dir.Path().string(), "ba\"se", traits);
    std::string text = test::ReadFile(path);
    EXPECT_EQ(fs::path(path).parent_path(), dir.Path() / "ba\"se_dispatch");
    std::string expectedHead =
        "// Translator-owned immutable indirect dispatch table; do not edit.\n"
        "#include \"guest_abi/guest_abi.h\"\n"
        "#include <iterator>\n"
        "extern \"C\" void func_80000004(CpuContext* ctx);\n"
        "extern \"C\" void func_80002000(CpuContext* ctx);\n"
        "extern \"C\" void override_sym(CpuContext* ctx);\n"
        "namespace {\n"
        "const RawDispatchRecord kEntries[] = {\n"
        "    {0x80000000u, &override_sym, 0xFFFFC000u, false},\n"
        "    {0x80000004u, &func_80000004, 0x00000000u, false},\n"
        "    {0x80002000u, &func_80002000, 0x0000C000u, false},\n"
        "};\n"
        "const StaticIndirectDispatchPage kPages_80[] = {\n"
        "    {0u, 2u, 0u},\n"
        "    {0u, 0u, 0u},\n"
        "    {2u, 1u, 0u},\n"
        "};\n"
        "const StaticIndirectDispatchSegment kSegments[256] = {\n";
    ASSERT_EQ(text.substr(0, expectedHead.size()), expectedHead);
    std::string segments;
    for (int s = 0; s < 256; ++s) segments += s == 0x80 ? "    {kPages_80, 0x000u, 3u},\n" : "    {nullptr, 0u, 0u},\n";
    EXPECT_EQ(text.substr(expectedHead.size()),
              segments + "};\nconst StaticIndirectDispatchTable kTable{\"ba\\\"se\", kSegments, kEntries, "
                         "std::size(kEntries)};\nconst StaticIndirectDispatchTableRegistrar kRegistrar(&kTable);\n"
                         "} // namespace\n");

    try {
        RegistrationShardWriter::WriteIndirectDispatchTable(dir.Path().string(), "base", {{0x80001000, NativeWinner()}});
        ADD_FAILURE() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidData));
        EXPECT_STREQ(error.what(), "Profile 'base' has no verified translated indirect dispatch entries.");
    }
}

ShardInfo Shard(std::string path, std::string fingerprint, int64_t weight) {
    return ShardInfo{std::move(path), std::move(fingerprint), weight, {}};
}

TEST(ShardCMakeManifest, ListsShardsByWeightAndSourcesByPath) {
    std::string root = "/w/a\"b\\c/build_shards";
    std::string text = ShardCMakeManifest::FormatCMakeManifest(
        root, 3, {Shard("/x/s50.cpp", "ff", 50), Shard("/x/ab.cpp", "ab", 70), Shard("/x/0c.cpp", "0c", 70)},
        {"/r/base_registration/registration_10_a.cpp", "/r/base_registration/registration_02_b.cpp",
         "/r/base_dispatch/indirect_dispatch_c.cpp"});
    EXPECT_EQ(text,
              "# Translator-owned stable shard graph; do not edit.\n"
              "set(ZRQ_TRANSLATED_SHARD_ROOT \"/w/a\\\"b\\\\c/build_shards\")\n"
              "set(ZRQ_BASE_FUNCTION_COUNT 3)\n"
              "set(ZRQ_SHARED_BASE_FUNCTION_COUNT 3)\n"
              "set(ZRQ_PORTABLE_SHARED_BASE_FUNCTION_COUNT 3)\n"
              "set(ZRQ_PROFILE_SENSITIVE_TARGET_COUNT 0)\n"
              "set(ZRQ_PROFILE_SENSITIVE_CALLER_COUNT 0)\n"
              "set(ZRQ_BASE_COMMON_SHARDS\n  \"/x/0c.cpp\"\n  \"/x/ab.cpp\"\n  \"/x/s50.cpp\"\n)\n"
              "set(ZRQ_BASE_PORTABLE_SENSITIVE_SHARDS\n)\n"
              "set(ZRQ_BASE_REGISTRATION_SOURCES\n  \"/r/base_dispatch/indirect_dispatch_c.cpp\"\n"
              "  \"/r/base_registration/registration_02_b.cpp\"\n  \"/r/base_registration/registration_10_a.cpp\"\n)\n");
}

// CMake itself reads the manifest back: every path comes out as it went in, whatever of
// CMake's own syntax it holds, and a list item stays one item. (A "]" without its "[" is
// beyond any CMake list, escaped or not: the build script refuses such a folder.)
TEST(ShardCMakeManifest, CMakeReadsEveryPathBackAsWritten) {
    test::TempDir dir;
    const std::vector<std::string> paths{
        "/w/a\"b/shard.cpp", "/w/back\\slash/shard.cpp", "/w/${HOME}/shard.cpp", "/w/$HOME $(x)/shard.cpp",
        "/w/semi;colon/shard.cpp", "/w/#hash/shard.cpp", "/w/line\nbreak/shard.cpp", "/w/Game [PAL]/shard.cpp",
        "/w/@HOME@ 'q'/shard.cpp"};
    std::vector<ShardInfo> shards;
    for (size_t i = 0; i < paths.size(); ++i) shards.push_back(Shard(paths[i], fmt::format("{:02}", i), 100 - int(i)));
    const std::string root = "/w/${HOME};\"$x\\#";
    const std::string manifest = dir.Write("shards.cmake", ShardCMakeManifest::FormatCMakeManifest(root, 9, shards, {}));
    // Each value between markers, the list item by item.
    const std::string script = dir.Write("read.cmake", fmt::format(R"(include("{}")
message("<root>${{ZRQ_TRANSLATED_SHARD_ROOT}}</root>")
list(LENGTH ZRQ_BASE_COMMON_SHARDS count)
message("<count>${{count}}</count>")
foreach(shard IN LISTS ZRQ_BASE_COMMON_SHARDS)
  message("<item>${{shard}}</item>")
endforeach()
)",
                                                                   manifest));
    test::HostCommandResult read = test::RunHostCommand(fmt::format("'{}' -P '{}' 2>&1", RECOMP_CMAKE, script));
    ASSERT_EQ(read.Status, 0) << read.Output;
    std::string expected = fmt::format("<root>{}</root>\n<count>{}</count>\n", root, paths.size());
    for (const std::string& path : paths) expected += "<item>" + path + "</item>\n";
    EXPECT_EQ(read.Output, expected);
}

TEST(ShardCMakeManifest, PrunesOnlyStaleGeneratedShardsInItsOwnFolders) {
    test::TempDir dir;
    const std::string hex24(24, 'a'), hex16(16, 'b');
    fs::path out = dir.Path();
    std::string keptShard = dir.Write("base_common/shard_" + std::string(24, 'c') + ".cpp", "kept");
    dir.Write("base_common/shard_" + std::string(24, 'c') + "_traits.h", "kept");
    std::string keptRegistration = dir.Write("base_registration/registration_01_" + std::string(16, 'c') + ".cpp", "k");
    std::string keptDispatch = dir.Write("base_dispatch/indirect_dispatch_" + std::string(16, 'c') + ".cpp", "k");
    const std::vector<std::string> stale = {
        "base_common/shard_" + hex24 + ".cpp",
        "base_common/shard_" + hex24 + "_traits.h",
        "base_registration/registration_03_" + hex16 + ".cpp",
        "base_registration/registration_103_" + hex16 + ".cpp",
        "base_dispatch/indirect_dispatch_" + hex16 + ".cpp",
    };
    // Sources of the runtime, translated functions, a user's helpers and notes: none of them
    // is a shard this emitter writes, whatever folder of the output they sit in.
    const std::vector<std::string> foreign = {
        "functions/func_80003000.cpp", "runtime/src/memory.h", "base_common/helper.cpp",
        "base_common/shard_" + hex24 + ".hpp", "base_common/shard_" + hex24 + "_traits.h.bak",
        "base_common/SHARD_" + hex24 + ".CPP", "base_common/notes.txt",
        "base_registration/nested/registration_03_" + hex16 + ".cpp", "base_registration/registration_3_" + hex16 + ".cpp",
        "shards.cmake", "top.cpp", "base_common_shard_map.json",
    };
    for (const std::string& file : stale) dir.Write(file, "old");
    for (const std::string& file : foreign) dir.Write(file, "mine");

    ShardCMakeManifest::PruneStaleShardSources(out.string(), {Shard(keptShard, "c", 1)},
                                               {keptRegistration, keptDispatch});
    for (const std::string& file : stale) EXPECT_FALSE(fs::exists(out / file)) << file;
    for (const std::string& file : foreign) EXPECT_TRUE(fs::exists(out / file)) << file;
    for (const std::string& file : {keptShard, keptRegistration, keptDispatch}) EXPECT_TRUE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(out / ("base_common/shard_" + std::string(24, 'c') + "_traits.h")));
}

}  // namespace
}  // namespace recomp
