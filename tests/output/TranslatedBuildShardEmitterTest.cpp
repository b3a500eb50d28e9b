/*
 * Tests the emission of translated build shards end to end, from a fixture translation written to
 * a temporary folder to the files that land in the output directory. The fixture-based tests add
 * functions in memory, call Write to put sources and metadata on disk, and then run the emitter or
 * one of its steps against those paths. Emissions are compared as whole file trees: against a
 * golden text, against a second run, across thread counts, and between bundled and loose sources.
 * One test goes further and compiles the emitted shards with a small harness, then checks which
 * functions ran. The remaining tests cover records, traits, marker parsing and the errors reported
 * for bad input.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include "GoldenFile.h"
#include "core/TranslatorError.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "output/HostCompile.h"
#include "output/ShardFixture.h"
#include "output/TranslationSourceBundle.h"
#include "output/shards/ShardText.h"
#include "output/shards/TranslatedBuildShardEmitter.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

// A small translation with every kind of callee: base functions that may be called by
// name, one writing non-volatile FPRs, a native winner that keeps its base translation, a
// natively replaced function and a translated override living in the runtime.
class ShardEmission : public ::testing::Test {
protected:
    // Nothing is on disk until a test calls Write, so tests can still add functions first.
    // 0x80005000 is called by 0x80003000 but has no base function here: it exists purely as a
    // native registration. The last flag of a registration is what takes an address out of the
    // translation, as TraitsOfNativeWinnersAndOverrides shows for 0x80004100 and 0x80005000.
    ShardEmission() : translation_(dir_.Path() / "functions", dir_.Path() / "base_translation_output.json") {
        translation_.Add({0x80003000, {0x80003100, 0x80003200, 0x80005000}})
            .Add({0x80003100, {0x80003000}, false, 0xFFFFC000})
            .Add({0x80003200, {0x80004000, 0x80004100}})
            .Add({0x80004000, {}})  // natively registered, base translation kept
            .Add({0x80004100, {}})  // natively replaced: not active
            .Add({0x80004200, {0x80003100}, true, 0, false})  // no build facts: read from its file
            .Add({0x80012000, {0x80003000}})
            .Add({0x81000000, {0x80012000}, false, 0x00000001});
        index_.Registrations = {test::NativeRegistration(0x80004000, "NativeKeep", false, false),
                                test::NativeRegistration(0x80004100, "NativeReplace", false, true),
                                test::NativeRegistration(0x80005000, "func_override_80005000", true, true)};
    }

    // The native source directory does not exist on purpose. It is not needed while NativeIndex is
    // set, and OptionChecks relies on its absence once the index is reset.
    TranslatedBuildShardOptions Options(const fs::path& out, int32_t shards = 3, int32_t buckets = 4) const {
        TranslatedBuildShardOptions options;
        options.BaseMetadataPath = translation_.MetadataPath().string();
        options.BaseFunctionsDirectory = translation_.FunctionsDirectory().string();
        options.OutputDirectory = out.string();
        options.NativeSourceDirectory = (dir_.Path() / "no-runtime").string();
        options.BaseShardCount = shards;
        options.RegistrationShardCount = buckets;
        options.NativeIndex = index_;
        return options;
    }

    // Every file of the emission, the root replaced so the text does not depend on the folder.
    static std::string Dump(const fs::path& out) {
        std::string dump;
        for (const auto& [path, text] : test::ReadTree(out)) {
            std::string body = text;
            // The search restarts at the beginning after each replacement. It ends because the
            // placeholder does not contain the root, which must be a non-empty path.
            for (size_t at; (at = body.find(out.string())) != std::string::npos;) body.replace(at, out.string().size(), "<out>");
            dump += "=== " + path + "\n" + body;
        }
        return dump;
    }

    // Must stay declared before translation_, whose constructor arguments use dir_.Path(); members
    // are initialized in declaration order. The folder also outlives the fixture that points into
    // it, since destruction runs the other way.
    test::TempDir dir_;
    test::FixtureTranslation translation_;
    // Handed to the emitter through Options in place of a scan of runtime sources.
    RuntimeNativeIndex index_;
};

TEST_F(ShardEmission, FixtureTranslationGivesTheGoldenShards) {
    translation_.Write();
    fs::path out = dir_.Path() / "build_shards";
    TranslatedBuildShardResult result = TranslatedBuildShardEmitter::Emit(Options(out));
    EXPECT_EQ(result.BaseFunctionCount, 8);
    // Of the eight functions, 0x80004100 alone is dropped because its native registration replaces
    // the translation. 0x80004000 still counts as active: a native function wins its address, but
    // its base translation is emitted too.
    EXPECT_EQ(result.ActiveBaseFunctionCount, 7);
    EXPECT_EQ(result.BaseShardCount, 3);
    EXPECT_EQ(result.CMakeManifestPath, (out / "shards.cmake").string());
    EXPECT_EQ(result.BaseCommonShardMapPath, (out / "base_common_shard_map.json").string());
    EXPECT_FALSE(result.BaseCommonBoundariesReused);
    // An assertion rather than an expectation, because the next line dereferences the optional.
    ASSERT_TRUE(result.BaseCommonBalance);
    EXPECT_EQ(result.BaseCommonBalance->ShardCount, 3);
    test::ExpectGolden("output/build_shards_fixture.txt", Dump(out));

    // Same inputs: the table is reused and every file keeps its bytes and its time.
    auto times = test::AgeTree(out);
    std::string before = Dump(out);
    result = TranslatedBuildShardEmitter::Emit(Options(out));
    EXPECT_TRUE(result.BaseCommonBoundariesReused);
    EXPECT_EQ(Dump(out), before);
    EXPECT_EQ(test::TreeTimes(out), times);
}

// The shards, registration records and dispatch table compiled against the runtime and run:
// calls by address reach the winner of every address, native registrations included.
TEST(ShardEmissionRun, CompiledShardsCallTheWinnerOfEveryAddress) {
    test::TempDir dir;
    test::FixtureTranslation translation(dir.Path() / "functions", dir.Path() / "base_translation_output.json");
    // Each body increments a register of its own, so the printed registers tell which translations
    // ran and how often. 0x80003200 has no build facts and so goes through the path that parses
    // its source file.
    translation.Add({0x80003000, {0x80003100, 0x80004000, 0x80004100, 0x80005000}, true, 0, true,
                     "    ctx->gpr[20] += 1u;\n"})
        .Add({0x80003100, {}, false, 0xFFFFC000, true, "    ctx->gpr[21] += 1u;\n"})
        .Add({0x80003200, {0x80003100}, true, 0, false, "    ctx->gpr[27] += 1u;\n"})
        .Add({0x80004000, {}, true, 0, true, "    ctx->gpr[22] += 1u;\n"})
        .Add({0x80004100, {}, true, 0, true, "    ctx->gpr[28] += 1u;\n"})
        .Add({0x81000000, {0x80003100}, true, 0, true, "    ctx->gpr[23] += 1u;\n"})
        .Write();
    RuntimeNativeIndex index;
    // Three kinds of winner: 0x80004000 keeps its base translation beside the native function,
    // 0x80004100 has it removed, and 0x80005000 is a translated override that lives outside the
    // base functions.
    index.Registrations = {test::NativeRegistration(0x80004000, "NativeKeep", false, false),
                           test::NativeRegistration(0x80004100, "NativeReplace", false, true),
                           test::NativeRegistration(0x80005000, "func_override_80005000", true, true)};
    TranslatedBuildShardOptions options;
    options.BaseMetadataPath = translation.MetadataPath().string();
    options.BaseFunctionsDirectory = translation.FunctionsDirectory().string();
    options.OutputDirectory = (dir.Path() / "build_shards").string();
    options.BaseShardCount = 3;
    options.RegistrationShardCount = 2;
    options.NativeIndex = index;
    TranslatedBuildShardEmitter::Emit(options);

    // The harness registers the two native functions itself. The override at 0x80005000 is not
    // registered here, since the emitted dispatch table refers to it by symbol; it therefore needs
    // C linkage and exactly this name to link. The three indirect calls enter through addresses,
    // and further calls are made by the translated bodies.
    std::string harness = dir.Write("harness.cpp", R"(#include "guest_abi/guest_abi.h"
#include <cstdio>
extern "C" void NativeKeep(CpuContext* ctx) { ctx->gpr[24] += 1u; }
extern "C" void NativeReplace(CpuContext* ctx) { ctx->gpr[25] += 1u; }
extern "C" void func_override_80005000(CpuContext* ctx) { ctx->gpr[26] += 1u; }
int main() {
    ZrqRegisterNativeFunction(0x80004000u, &NativeKeep, "NativeKeep");
    ZrqRegisterNativeFunction(0x80004100u, &NativeReplace, "NativeReplace");
    static CpuContext ctx{};
    InvokeIndirectCpu(0x80003000u, &ctx);
    InvokeIndirectCpu(0x81000000u, &ctx);
    InvokeIndirectCpu(0x80003200u, &ctx);
    for (int r : {3, 20, 21, 22, 23, 24, 25, 26, 27, 28}) std::printf("r%d=%u\n", r, ctx.gpr[r]);
    return 0;
}
)");
    std::vector<std::string> sources = {harness};
    // Headers are left out because the shards include their own traits header; the .cpp files
    // alone are compiled.
    for (const auto& [path, text] : test::ReadTree(dir.Path() / "build_shards"))
        if (path.ends_with(".cpp")) sources.push_back((dir.Path() / "build_shards" / path).string());
    // A lower bound, since a registration bucket that receives no function writes no file: two
    // buckets are asked for, but one file is enough.
    ASSERT_GE(sources.size(), 1u + 3 + 1 + 1);  // harness, shards, registrations, dispatch table
    std::string executable = (dir.Path() / "shards").string();
    test::HostCommandResult build = test::CompileForHost(sources, executable);
    ASSERT_EQ(build.Status, 0) << build.Output;
    test::HostCommandResult run = test::RunHostCommand("'" + executable + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    // Each function adds 1 to r3 and to its own register; the native winner at 0x80004000
    // runs instead of its base translation, and 0x80004100 has no translation at all.
    EXPECT_EQ(run.Output, "r3=6\nr20=1\nr21=3\nr22=0\nr23=1\nr24=1\nr25=1\nr26=1\nr27=1\nr28=0\n");
}

TEST_F(ShardEmission, OutputDoesNotDependOnTheThreadCount) {
    // Sixty more functions give the 24 shards enough to share out, with calls spread over three
    // callees of the fixture.
    for (uint32_t i = 0; i < 60; ++i) translation_.Add({0x80020000 + 0x100 * i, {0x80003000 + 0x100 * (i % 3)}});
    translation_.Write();
    fs::path serial = dir_.Path() / "one" / "build_shards";
    fs::path parallel = dir_.Path() / "many" / "build_shards";
    {
        // The limit lasts as long as this object, hence the block. Were it still alive below, the
        // second run would be held to one thread as well, because TBB applies the smallest active
        // limit.
        tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
        TranslatedBuildShardEmitter::Emit(Options(serial, 24, 16));
    }
    {
        tbb::global_control many(tbb::global_control::max_allowed_parallelism, 8);
        TranslatedBuildShardEmitter::Emit(Options(parallel, 24, 16));
    }
    EXPECT_EQ(Dump(serial), Dump(parallel));
    // Guards against two equal but nearly empty trees: 24 shards with a traits header apiece, plus
    // the manifest, the shard map, the dispatch table and at least one registration file.
    EXPECT_GE(test::ReadTree(serial).size(), 24u * 2 + 4);
}

TEST_F(ShardEmission, OneAddedFunctionChangesFewShards) {
    // Bodies of zero to six semicolons make the sources differ in size, so the shards are not
    // balanced over identical functions.
    for (uint32_t i = 0; i < 100; ++i) translation_.Add({0x80020000 + 0x100 * i, {}, true, 0, true, std::string(i % 7, ';')});
    translation_.Write();
    fs::path out = dir_.Path() / "build_shards";
    TranslatedBuildShardEmitter::Emit(Options(out, 12, 16));
    auto before = test::ReadTree(out);

    // Falls between 0x80020500 (i = 5) and 0x80020600 (i = 6), inside the address range the first
    // emission already divided.
    translation_.Add({0x80020580, {}});  // between two existing functions
    translation_.Write();
    // Emits into the same folder, where the boundaries of the first run are found and kept. Fresh
    // boundaries could move functions between shards and rename many of them.
    TranslatedBuildShardResult result = TranslatedBuildShardEmitter::Emit(Options(out, 12, 16));
    EXPECT_TRUE(result.BaseCommonBoundariesReused);
    auto after = test::ReadTree(out);
    size_t gone = 0, added = 0;
    // Files are compared by path. A file named after its content counts once as gone under its old
    // name and once as added under its new one, while the manifest keeps its name and is compared
    // by text below.
    for (const auto& [path, text] : before) gone += !after.contains(path);
    for (const auto& [path, text] : after) added += !before.contains(path);
    // One function shard with its traits header, one registration bucket, the dispatch table.
    EXPECT_EQ(gone, 4u);
    EXPECT_EQ(added, 4u);
    EXPECT_NE(after.at("shards.cmake"), before.at("shards.cmake"));
}

// Bit n of a mask stands for register n, so this reads r1 and r3 to r13 and writes r3, all below
// r14. The closing newline lets the text serve as a function body as well.
constexpr std::string_view kVolatileOnlyMarker =
    "// RECOMP_GUEST_ABI gpr_read=0x00003FFA gpr_write=0x00000008 gpr_return=0x00000008 fpr_read=0x00000000 "
    "fpr_write=0x00000000 fpr_return=0x00000000 cr_read=0x00 cr_write=0x01 xer_read=1 xer_write=1 fence=0\n";

TEST_F(ShardEmission, RecordsFromBuildFactsOrFromTheSource) {
    translation_.Add({0x80004300, {}, true, 0, false, std::string(kVolatileOnlyMarker)});
    translation_.Write();
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadataFile::Read(translation_.MetadataPath().string());
    // Files of functions with build facts are not read while the records are made.
    fs::remove(translation_.FileOf(0x80003000));
    auto records = TranslatedBuildShardEmitter::ReadBaseFunctions(metadata, translation_.FunctionsDirectory().string(), nullptr);
    // The eight fixture functions and the one added above. The natively replaced 0x80004100 is
    // still among them, so exclusion happens after this step. The indices below follow address
    // order, in which 0x80004200 is 5 and the added 0x80004300 is 6.
    ASSERT_EQ(records.size(), 9u);
    EXPECT_TRUE(records[6].VolatileGprsOnly) << "its marker, read from its file";
    EXPECT_FALSE(records[5].VolatileGprsOnly) << "no marker says nothing";
    // The source stays unset for a function with build facts; its call targets come from the
    // metadata instead.
    EXPECT_FALSE(records[0].Source);
    EXPECT_EQ(records[0].DirectCallTargets, (std::vector<uint32_t>{0x80003100u, 0x80003200u, 0x80005000u}));
    const BaseFunctionRecord& parsed = records[5];
    EXPECT_EQ(parsed.Address, 0x80004200u);
    ASSERT_TRUE(parsed.Source);
    EXPECT_EQ(parsed.Symbol, "func_80004200");
    EXPECT_EQ(parsed.DirectCallTargets, (std::vector<uint32_t>{0x80003100u}));

    // Compile cost: bytes + 24 per IR instruction (";" without build facts) + 96 per call
    // - 16 per call into the same 64 KiB region.
    BaseFunctionRecord weighed = TranslatedBuildShardEmitter::CreateRecord(
        0x80003000, "f", "f", "/x.cpp", "s", 300, true, 0,
        std::string(10, ';') + "InvokeDirectCpu<0x80003100u>(ctx)InvokeDirectCpu<0x80001000u>(ctx)"
                               "InvokeDirectCpu<0x80100000u>(ctx)InvokeDirectCpu<0x80003100u>(ctx)",
        std::nullopt, std::nullopt);
    // The four call sites name three distinct targets, so calls cost 3 * 96 = 288. 0x80003100 and
    // 0x80001000 share the upper half 0x8000 with the caller, which takes off 2 * 16 = 32, while
    // 0x80100000 does not. The total is 796.
    EXPECT_EQ(weighed.CompileCostWeight, 300 + 240 + 288 - 32);
    // With no bytes, no calls and an instruction count of 0, the cost is still 24, the price of
    // one instruction.
    EXPECT_EQ(TranslatedBuildShardEmitter::CreateRecord(1, "f", "f", "/x.cpp", "s", 0, true, 0, "", std::vector<uint32_t>{},
                                                        0)
                  .CompileCostWeight,
              24);
    // Targets supplied as build facts are sorted and freed of duplicates, just like those found in
    // source text.
    EXPECT_EQ(TranslatedBuildShardEmitter::CreateRecord(1, "f", "f", "/x.cpp", "s", 0, true, 0, "",
                                                        std::vector<uint32_t>{9, 3, 9}, 1)
                  .DirectCallTargets,
              (std::vector<uint32_t>{3u, 9u}));
}

// Whether an indirect call may leave r14 to r31 and the FPRs in the caller's locals.
TEST(ShardText, AGuestAbiMarkerSaysWhetherOnlyTheVolatileGprsAreTouched) {
    // CR and XER are marked as fully used in each case, so a true result also shows that they do
    // not count against the function.
    auto marker = [](uint32_t gprRead, uint32_t gprWrite, uint32_t fprRead, uint32_t fprWrite, int fence) {
        return fmt::format("// RECOMP_GUEST_ABI gpr_read=0x{:08X} gpr_write=0x{:08X} gpr_return=0x00000008 "
                           "fpr_read=0x{:08X} fpr_write=0x{:08X} fpr_return=0x00000000 cr_read=0xFF cr_write=0xFF "
                           "xer_read=1 xer_write=1 fence={}",
                           gprRead, gprWrite, fprRead, fprWrite, fence);
    };
    EXPECT_TRUE(ShardText::TouchesOnlyVolatileGprs(kVolatileOnlyMarker));
    EXPECT_TRUE(ShardText::TouchesOnlyVolatileGprs(marker(0x00003FFF, 0x00003FFF, 0, 0, 0))) << "r0 to r13, CR, XER";
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs(marker(0x00007FFF, 0x8, 0, 0, 0))) << "reads r14";
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs(marker(0x18, 0x80000008u, 0, 0, 0))) << "writes r31";
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs(marker(0x18, 0x8, 0x2, 0, 0))) << "reads f1";
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs(marker(0x18, 0x8, 0, 0x1, 0))) << "writes f0";
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs(marker(0x18, 0x8, 0, 0, 1))) << "needs the whole context";
    // Without a guest ABI marker nothing is known about the registers, so the answer must be the
    // cautious one.
    EXPECT_FALSE(ShardText::TouchesOnlyVolatileGprs("// RECOMP_REGISTRATION base 0x80003000 func_80003000"));
}

TEST_F(ShardEmission, RegistrationLineErrors) {
    auto parse = [](const std::string& text) { return TranslatedBuildShardEmitter::ParseBaseRegistration(text, "/f.cpp"); };
    // With two registration lines the first one counts. Its lowercase hex digits are accepted for
    // both the address and the mask.
    auto two = parse("// RECOMP_REGISTRATION base 0x8000300a a_1 preserves=false fpr_mask=0xc000\n"
                     "// RECOMP_REGISTRATION base 0x80003000 b preserves=true fpr_mask=0x0\n");
    EXPECT_EQ(two.Address, 0x8000300Au);
    EXPECT_EQ(two.Symbol, "a_1");
    EXPECT_EQ(two.NonvolatileFprWriteMask, 0xC000u);
    EXPECT_FALSE(two.PreservesNonvolatileFprs);
    try {
        // The address has seven hex digits instead of eight, so the line is not recognized and the
        // source counts as having no registration.
        parse("// RECOMP_REGISTRATION base 0x8000300 f preserves=true fpr_mask=0x0");
        ADD_FAILURE();
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidData));
        EXPECT_STREQ(error.what(), "Missing base registration metadata in '/f.cpp'.");
    }
    // A mask of 0x100000000 needs 33 bits; it must be rejected rather than cut down to 0.
    EXPECT_THROW(parse("// RECOMP_REGISTRATION base 0x80003000 f preserves=true fpr_mask=0x100000000"), TranslatorError);

    // Added without build facts, so that ReadBaseFunctions has to parse the registration line in
    // the file.
    translation_.Add({0x80006000, {}, true, 0, false});
    translation_.Write();
    // The file's registration names another address than the metadata.
    std::string file = translation_.FileOf(0x80006000).string();
    std::string text = test::ReadFile(file);
    // Both texts are 15 characters long, so the file keeps its length and the address is what
    // differs.
    text.replace(text.find("base 0x80006000"), 15, "base 0x80006004");
    // Write takes a path below the temporary folder, while FileOf returns the full one.
    dir_.Write(fs::relative(file, dir_.Path()).string(), text);
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadataFile::Read(translation_.MetadataPath().string());
    try {
        TranslatedBuildShardEmitter::ReadBaseFunctions(metadata, translation_.FunctionsDirectory().string(), nullptr);
        ADD_FAILURE();
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidData));
        EXPECT_EQ(std::string(error.what()), "Base registration address mismatch in '" + file + "'.");
    }
}

TEST_F(ShardEmission, TraitsOfNativeWinnersAndOverrides) {
    // The directory need not exist, because the index is supplied.
    NativeOverrideSets overrides = TranslatedBuildShardEmitter::ReadNativeOverrides("/none", index_);
    EXPECT_EQ(overrides.Winners, (std::set<uint32_t>{0x80004000u, 0x80004100u, 0x80005000u}));
    EXPECT_EQ(overrides.TranslationExclusions, (std::set<uint32_t>{0x80004100u, 0x80005000u}));
    BaseFunctionRecord kept;
    kept.Address = 0x80004000;
    kept.Symbol = "func_80004000";
    kept.NonvolatileFprWriteMask = 0x4000;
    // The native winner loses its callable symbol but keeps the mask of its base record. The
    // override gets a trait without having a base record, with a full mask since its FPR writes
    // are unknown to the table. 0x80004100 has neither a base record here nor a translated
    // override, so it gets no entry.
    TraitTable traits = TranslatedBuildShardEmitter::BuildTraitTable({kept}, overrides);
    EXPECT_EQ(traits.at(0x80004000), (Trait{false, false, 0x4000, true, std::nullopt, "native"}));
    EXPECT_EQ(traits.at(0x80005000), (Trait{true, false, 0xFFFFFFFFu, false, "func_override_80005000", "base"}));
    EXPECT_EQ(traits.size(), 2u);
    try {
        // Two records for one address are refused instead of letting the later one win silently.
        TranslatedBuildShardEmitter::BuildTraitTable({kept, kept}, overrides);
        ADD_FAILURE();
    } catch (const TranslatorError& error) {
        EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument));
    }
}

TEST_F(ShardEmission, SourcesFromTheBundle) {
    translation_.Write("sources.bundle");
    // With a bundle, the absence of this directory is not an error; OptionChecks shows that it is
    // one without.
    fs::remove_all(translation_.FunctionsDirectory());  // the bundle supplies every source
    fs::path out = dir_.Path() / "build_shards";
    TranslatedBuildShardResult result = TranslatedBuildShardEmitter::Emit(Options(out));
    EXPECT_EQ(result.ActiveBaseFunctionCount, 7);

    fs::path fromFiles = dir_.Path() / "from_files";
    // Puts the source files back for an emission without the bundle. The bundle file itself stays
    // on disk and is read again below.
    translation_.Write();
    TranslatedBuildShardEmitter::Emit(Options(fromFiles));
    EXPECT_EQ(Dump(out), Dump(fromFiles));

    // The bundle must hold every function with the metadata's length and digest.
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadataFile::Read(translation_.MetadataPath().string());
    TranslationSourceBundle bundle = TranslationSourceBundle::Read((dir_.Path() / "sources.bundle").string());
    // Index 2 is 0x80003200, the address the first message names.
    metadata.Functions[2].Sha256 = std::string(64, '0');
    auto message = [&](const BaseTranslationOutputMetadata& m) {
        try {
            TranslatedBuildShardEmitter::ReadBaseFunctions(m, "/none", &bundle);
        } catch (const TranslatorError& error) {
            EXPECT_TRUE(error.Is(ErrorKind::InvalidData));
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(message(metadata), "Source bundle metadata mismatch for 0x80003200.");
    // The wrong digest is still in place, so this message also shows that the lookup by address
    // comes before the comparison of digests.
    metadata.Functions[2].EntryPoint = 0x80007000;
    EXPECT_EQ(message(metadata), "Source bundle is missing base function 0x80007000.");
}

TEST_F(ShardEmission, OptionChecks) {
    fs::path out = dir_.Path() / "build_shards";
    // Joins kind, message and subject into one string, so a single comparison checks all three.
    auto failure = [&](const TranslatedBuildShardOptions& options) {
        try {
            TranslatedBuildShardEmitter::Emit(options);
        } catch (const TranslatorError& error) {
            return fmt::format("{}|{}|{}", ToString(error.Kind()), error.what(), error.Subject());
        }
        return std::string("no error");
    };
    // Nothing has been written yet, so the metadata file is the first input found missing.
    TranslatedBuildShardOptions options = Options(out);
    EXPECT_EQ(failure(options), fmt::format("{}|Required shard input is missing.|{}", ToString(ErrorKind::MissingFile),
                                            options.BaseMetadataPath));
    translation_.Write();
    options.BaseFunctionsDirectory = (dir_.Path() / "absent").string();
    EXPECT_EQ(failure(options), fmt::format("{0}|{1}|{1}", ToString(ErrorKind::MissingDirectory), options.BaseFunctionsDirectory));
    options = Options(out);
    // Without an index the emitter has to read the native sources, and their directory does not
    // exist.
    options.NativeIndex.reset();
    EXPECT_EQ(failure(options), fmt::format("{0}|{1}|{1}", ToString(ErrorKind::MissingDirectory), options.NativeSourceDirectory));
    options = Options(out, 0);
    EXPECT_EQ(failure(options), fmt::format("{}|Shard counts must be positive.|options", ToString(ErrorKind::InvalidArgument)));
    // The failures so far must leave no output directory behind.
    EXPECT_FALSE(fs::exists(out));

    // Two unsupported instructions make the translation unfit for release although its files are
    // complete. The expected text ends in a bar because this error carries no subject.
    translation_.Write(std::nullopt, TranslationQualityMetadata{2, 0});
    EXPECT_EQ(failure(Options(out)),
              fmt::format("{}|Release translation quality failure in '{}': 2 unsupported instruction(s), 0 invalid SSA "
                          "function(s).|",
                          ToString(ErrorKind::InvalidData), translation_.MetadataPath().string()));
}

TEST_F(ShardEmission, NoActiveFunctionLeavesOnlyTheDispatchTable) {
    // Uses the same paths as translation_, which is not written here, so Options leads the emitter
    // to this one-function translation.
    test::FixtureTranslation replaced(dir_.Path() / "functions", dir_.Path() / "base_translation_output.json");
    replaced.Add({0x80004100, {}});
    replaced.Write();
    fs::path out = dir_.Path() / "build_shards";
    TranslatedBuildShardResult result = TranslatedBuildShardEmitter::Emit(Options(out));
    // One base function was read, none is active and no shard is written; hence there is no shard
    // map path and no balance either.
    EXPECT_EQ(result, (TranslatedBuildShardResult{1, 0, 0, (out / "shards.cmake").string(), std::nullopt, false, std::nullopt}));
    auto tree = test::ReadTree(out);
    // The manifest and the dispatch table. The table still has an entry, the override at
    // 0x80005000; with no entry at all, writing it would be an error.
    ASSERT_EQ(tree.size(), 2u);
    std::string cmake = tree.at("shards.cmake");
    // The manifest counts active functions, so it says 0 although the result reports one base
    // function.
    EXPECT_NE(cmake.find("set(ZRQ_BASE_FUNCTION_COUNT 0)\n"), std::string::npos);
    EXPECT_NE(cmake.find("set(ZRQ_BASE_COMMON_SHARDS\n)\n"), std::string::npos);
    EXPECT_NE(cmake.find("set(ZRQ_BASE_REGISTRATION_SOURCES\n  \"" + out.string() + "/base_dispatch/indirect_dispatch_"),
              std::string::npos);
}

}  // namespace
}  // namespace recomp
