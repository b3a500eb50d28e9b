// translate-recursive end to end on the guest programs and the sample project, with a
// stand-in code generator, and its discovery and repair rules on small assembled DOLs.
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "codegen/context/CxxEmissionResult.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "driver/TranslateRecursiveFixture.h"
#include "guest/ChecksumUtilities.h"
#include "guest/DolBuilder.h"
#include "output/BaseTranslationOutputMetadataFile.h"
#include "output/TranslationSourceBundle.h"
#include "ppc/PpcDecoder.h"
#include "ppc/GuestAssembly.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;
using test::FakeLowering;
using test::RunTranslate;

const TranslateRecursiveRunner::Hooks kFake{FakeLowering, {}};

const std::vector<std::string> kPhases = {"discovery",
                                          "boundary repair",
                                          "GQR interprocedural x2",
                                          "canonical decode + local contracts",
                                          "interprocedural guest ABI",
                                          "guest state liveness",
                                          "state-free selection + leaf residency",
                                          "ABI prewarm",
                                          "state-free refinement",
                                          "emission wave + bundle write"};

bool HasLine(const test::TranslateRun& run, const std::string& line) {
    std::vector<std::string> lines = run.OutLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A manifest for a program of the guest program folder, writing below `dir`.
std::string GuestProgramManifest(const test::TempDir& dir, const std::string& dol, const std::string& map,
                                 uint32_t entry, bool allowUnsupported = false, const std::string& translation = "") {
    return dir.Write("recomp.yml", fmt::format("schema_version: 1\n"
                                               "workspace_root: .\n"
                                               "project:\n  id: t\n  display_name: Test\n"
                                               "memory:\n  sda_base: '0x80000000'\n  sda2_base: '0x80000000'\n"
                                               "inputs:\n  dol:\n    path: {}\n"
                                               "translation:\n  allow_unsupported_instructions: {}\n"
                                               "  entry_points: ['0x{:08X}']\n{}{}"
                                               "output:\n  root: generated\n",
                                               dol, allowUnsupported ? "true" : "false", entry,
                                               map.empty() ? "" : "  function_map:\n    path: " + map + "\n",
                                               translation));
}

struct Program {
    std::string Name;
    std::string Manifest;
    uint32_t Start = 0;
};

std::vector<std::string> OutputArguments(const Program& program, const fs::path& out,
                                         std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{fmt::format("0x{:08X}", program.Start),
                                       "--project",
                                       program.Manifest,
                                       "--outdir",
                                       (out / "functions").string(),
                                       "--output-metadata",
                                       (out / "base_translation_output.json").string(),
                                       "--production-source-bundle",
                                       (out / "bundle.bin").string()};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// No translated function holds code it fell into from its own: a known entry among a
// function's instructions that the instruction before it runs on into is the target of one
// of the function's conditional branches or a case of a table, as the function's own
// labels are, never the start of another function copied in. Decoded here from the image.
void ExpectNoFunctionRunsIntoAnother(const test::TranslateRun& run) {
    const TranslationRunState& state = run.Runner->RunState();
    const std::shared_ptr<const ProgramImage> image = run.State->Image();
    ASSERT_NE(image, nullptr);
    std::vector<uint32_t> known(state.KnownEntries->begin(), state.KnownEntries->end());
    std::sort(known.begin(), known.end());
    int64_t checked = 0;
    for (const auto& [function, ranges] : state.Ranges) {
        std::set<uint32_t> ownTargets;
        auto decode = [&](uint32_t address) { return PpcDecoder::Decode(address, image->ReadWord(address)); };
        for (size_t i = 0; i + 1 < ranges.size(); i += 2)
            for (uint32_t address = ranges[i]; address != ranges[i + 1]; address += 4)
                if (PpcInstruction instruction = decode(address); instruction.IsConditional())
                    ownTargets.insert(instruction.BranchTargets().begin(), instruction.BranchTargets().end());
        for (size_t i = 0; i + 1 < ranges.size(); i += 2)
            for (auto e = std::upper_bound(known.begin(), known.end(), ranges[i]);
                 e != known.end() && *e < ranges[i + 1]; ++e) {
                if (*e == function) continue;
                const PpcInstruction before = decode(*e - 4);
                if (before.IsUnconditionalBranch() || before.IsIndirectExit()) continue;
                ++checked;
                EXPECT_TRUE(ownTargets.contains(*e) || state.InnerLabels.contains(*e))
                    << fmt::format("the function at 0x{:08X} runs on into the function at 0x{:08X}", function, *e);
            }
    }
    ::testing::Test::RecordProperty("known entries fallen into", static_cast<int>(checked));
}

// Every phase line in order, the summary, the metadata and the bundle; one thread, the
// default and bounded canonical IR give the same bytes; a second run writes nothing.
void CheckWholeRun(const Program& program, const test::TempDir& dir,
                   const TranslateRecursiveRunner::Hooks& hooks = kFake) {
    SCOPED_TRACE(program.Name);
    fs::path out = dir.Path() / "out";
    auto first = RunTranslate(OutputArguments(program, out), hooks);
    ASSERT_EQ(first->Status, 0) << first->Error << "\n" << first->Out.str();
    EXPECT_EQ(first->Phases(), kPhases);
    ExpectNoFunctionRunsIntoAnother(*first);
    const int32_t count = first->Runner->RunState().CommittedCount;
    ASSERT_GT(count, 3);
    EXPECT_TRUE(HasLine(*first, fmt::format("Recursively translated {} functions.", count)));
    EXPECT_TRUE(HasLine(*first, fmt::format("[translator] File writes: {} updated, 0 unchanged.", count)));
    EXPECT_TRUE(HasLine(*first, "[translator] Canonical IR mode: buffered."));
    EXPECT_TRUE(HasLine(*first, "[translator] Updated base translation metadata: " +
                                    (out / "base_translation_output.json").string()));

    BaseTranslationOutputMetadata metadata =
        BaseTranslationOutputMetadataFile::Read((out / "base_translation_output.json").string());
    ASSERT_EQ(metadata.Functions.size(), static_cast<size_t>(count));
    EXPECT_EQ(metadata.SourceBundlePath, "bundle.bin");
    TranslationSourceBundle bundle = TranslationSourceBundle::Read((out / "bundle.bin").string());
    ASSERT_EQ(bundle.Entries().size(), static_cast<size_t>(count));
    const std::vector<uint32_t>& order = first->Runner->Facts().EmissionOrder;
    for (size_t i = 0; i < order.size(); ++i) {
        const TranslationSourceBundleEntry& entry = bundle.Entries()[i];
        EXPECT_EQ(entry.EntryPoint, order[i]);
        EXPECT_EQ(entry.VirtualPath, fmt::format("func_{:08X}.cpp", order[i]));
        EXPECT_EQ(entry.Source, test::ReadFile(out / "functions" / entry.VirtualPath));
        const BaseTranslationFunctionMetadata* listed = nullptr;
        for (const auto& function : metadata.Functions)
            if (function.EntryPoint == order[i]) listed = &function;
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->RelativePath, entry.VirtualPath);
        EXPECT_EQ(listed->Sha256, ChecksumUtilities::Sha256Hex({reinterpret_cast<const uint8_t*>(entry.Source.data()), entry.Source.size()}));
        EXPECT_EQ(listed->InteriorToOtherTranslation, first->Runner->Facts().InteriorEntryPoints.contains(order[i]));
    }
    std::map<std::string, std::string> expected = test::Snapshot(out);

    for (const std::vector<std::string>& variant :
         {std::vector<std::string>{"--threads", "1"}, std::vector<std::string>{"--bounded-ir"},
          std::vector<std::string>{"--bounded-ir", "--threads", "1"}}) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(variant, " ")));
        test::TempDir other;
        auto run = RunTranslate(OutputArguments(program, other.Path() / "out", variant), hooks);
        ASSERT_EQ(run->Status, 0) << run->Error;
        std::map<std::string, std::string> files = test::Snapshot(other.Path() / "out");
        EXPECT_EQ(files, expected);
    }

    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& [path, bytes] : expected)
        if (path != "bundle.bin") fs::last_write_time(out / path, old);
    auto again = RunTranslate(OutputArguments(program, out), hooks);
    ASSERT_EQ(again->Status, 0) << again->Error;
    EXPECT_TRUE(HasLine(*again, fmt::format("[translator] File writes: 0 updated, {} unchanged.", count)));
    EXPECT_TRUE(HasLine(*again, "[translator] Base translation metadata unchanged: " +
                                    (out / "base_translation_output.json").string()));
    EXPECT_EQ(test::Snapshot(out), expected);
    for (const auto& [path, bytes] : expected) {
        if (path == "bundle.bin") continue;
        EXPECT_EQ(fs::last_write_time(out / path), old) << path;
    }
}

#ifdef RECOMP_GUEST_PROGRAMS_DIR
TEST(TranslateRecursive, GuestProgramsRunWholeAndDeterministically) {
    for (auto [name, entry] : {std::pair{"small", 0x80003100u}, std::pair{"switch_fixture", 0x80003100u}}) {
        test::TempDir dir;
        std::string base = fmt::format("{}/{}", RECOMP_GUEST_PROGRAMS_DIR, name);
        Program program{name, GuestProgramManifest(dir, base + ".dol", base + ".map", entry), entry};
        CheckWholeRun(program, dir);
    }
}
#endif

#ifdef RECOMP_GUEST_PROGRAMS_DIR
// The glibc + libstdc++ program: thousands of functions, most of them seeded by the map,
// starts found in its data tables, boundary repair of thousands, and unsupported instructions
// kept as traps.
TEST(TranslateRecursive, LargeGuestProgramIsTheSameAtOneThreadAndBounded) {
#ifdef RECOMP_SANITIZED_BUILD
    // Three whole runs of thousands of functions take most of an hour under the sanitizers;
    // the small programs cover the same paths there.
    GTEST_SKIP() << "too slow under the sanitizers";
#endif
    test::TempDir dir;
    std::string base = fmt::format("{}/large", RECOMP_GUEST_PROGRAMS_DIR);
    Program program{"large", GuestProgramManifest(dir, base + ".dol", base + ".map", 0x80005450, true), 0x80005450};
    auto reference = RunTranslate(OutputArguments(program, dir.Path() / "default"), kFake);
    ASSERT_EQ(reference->Status, 0) << reference->Error;
    EXPECT_EQ(reference->Phases(), kPhases);
    ASSERT_GT(reference->Runner->RunState().CommittedCount, 5000);
    ExpectNoFunctionRunsIntoAnother(*reference);
    // Its exception tables have landing pads whose code reaches functions nothing else
    // does: counted on a line of their own, not as map seeds. Words of its data that point
    // into code and that nothing else translated are tried too, and counted on theirs.
    {
        const std::string out = reference->Out.str();
        std::smatch starts, data, pads;
        ASSERT_TRUE(std::regex_search(
            out, starts, std::regex(R"(Function starts: ([\d,]+) reached by the call-graph walk, ([\d,]+) added )")));
        ASSERT_TRUE(std::regex_search(
            out, data, std::regex(R"(\n\[translator\] ([\d,]+) function start\(s\) found in data tables, ([\d,]+) dropped\.)")))
            << out;
        ASSERT_TRUE(std::regex_search(
            out, pads, std::regex(R"(Function starts: ([\d,]+) added from landing pads and the code only they reach\.)")))
            << out;
        auto number = [](std::string text) {
            std::erase(text, ',');
            return std::stoi(text);
        };
        // What the data starts reach besides themselves is counted on no line.
        EXPECT_LE(number(starts[1]) + number(starts[2]) + number(data[1]) - number(data[2]) + number(pads[1]),
                  reference->Runner->RunState().CommittedCount);
        EXPECT_GT(number(data[1]), 0);
        EXPECT_GT(number(pads[1]), 0);
        // Its glibc calls setjmp: each translation's worker finds the points after those
        // calls, to which a longjmp returns.
        std::smatch resumes;
        ASSERT_TRUE(std::regex_search(out, resumes, std::regex(R"(Resume points after setjmp calls: ([\d,]+) translated )")))
            << out;
        EXPECT_GT(number(resumes[1]), 0);
    }
    BaseTranslationOutputMetadata metadata =
        BaseTranslationOutputMetadataFile::Read((dir.Path() / "default" / "base_translation_output.json").string());
    ASSERT_GT(metadata.Quality->UnsupportedInstructionCount, 0);
    EXPECT_TRUE(HasLine(*reference, fmt::format("[translator] DEVELOPER OUTPUT: preserved {} unsupported instruction(s) "
                                                "as runtime traps; release metadata will reject this translation.",
                                                FormatCount(metadata.Quality->UnsupportedInstructionCount))));
    std::map<std::string, std::string> expected = test::Snapshot(dir.Path() / "default");
    for (const std::vector<std::string>& variant :
         {std::vector<std::string>{"--threads", "1"}, std::vector<std::string>{"--bounded-ir"}}) {
        SCOPED_TRACE(fmt::format("{}", fmt::join(variant, " ")));
        test::TempDir other;
        auto run = RunTranslate(OutputArguments(program, other.Path() / "out", variant), kFake);
        ASSERT_EQ(run->Status, 0) << run->Error;
        EXPECT_TRUE(test::Snapshot(other.Path() / "out") == expected);
    }
}
#endif

#ifdef RECOMP_GUEST_PROGRAMS_DIR
// The large program with the real code generator and the state-free planning on: the
// refinement emits its functions one at a time on the driver's thread, and the files are
// the same bytes at one thread and at many. Minutes: a long test (ctest -L long sets
// RECOMP_LONG_TESTS=1).
TEST(TranslateRecursive, LargeGuestProgramWithStateFreeInterfacesIsTheSameAtOneThread) {
    const char* optIn = std::getenv("RECOMP_LONG_TESTS");
    if (optIn == nullptr || std::string(optIn) != "1")
        GTEST_SKIP() << "set RECOMP_LONG_TESTS=1 to emit the large program twice";
    test::TempDir dir;
    std::string base = fmt::format("{}/large", RECOMP_GUEST_PROGRAMS_DIR);
    Program program{"large", GuestProgramManifest(dir, base + ".dol", base + ".map", 0x80005450, true), 0x80005450};
    auto many = RunTranslate(OutputArguments(program, dir.Path() / "many", {"--threads", "8"}));
    ASSERT_EQ(many->Status, 0) << many->Error;
    EXPECT_FALSE(many->Runner->Facts().StateFreeFunctions.empty());
    auto one = RunTranslate(OutputArguments(program, dir.Path() / "one", {"--threads", "1"}));
    ASSERT_EQ(one->Status, 0) << one->Error;
    EXPECT_EQ(one->Runner->Facts().StateFreeFunctions, many->Runner->Facts().StateFreeFunctions);
    EXPECT_TRUE(test::Snapshot(dir.Path() / "one") == test::Snapshot(dir.Path() / "many"));
}
#endif

#ifdef RECOMP_SAMPLE_PROJECT
TEST(TranslateRecursive, SampleProjectRunsWholeAndDeterministically) {
    test::TempDir dir;
    CheckWholeRun({"sample", (test::SourceDir() / "projects/sample/recomp.yml").string(), 0x80003100}, dir);
}
#endif

#if defined(RECOMP_SAMPLE_PROJECT) && defined(RECOMP_GUEST_PROGRAMS_DIR)
// The same whole runs with the per-function translator's own code generator.
TEST(TranslateRecursive, RealEmissionRunsWholeAndDeterministically) {
    {
        test::TempDir probe;
        auto run = RunTranslate(OutputArguments({"sample", (test::SourceDir() / "projects/sample/recomp.yml").string(),
                                                 0x80003100},
                                                probe.Path() / "out"));
        if (run->Error.find("no code generator") != std::string::npos) GTEST_SKIP() << run->Error;
    }
    test::TempDir sample;
    CheckWholeRun({"sample", (test::SourceDir() / "projects/sample/recomp.yml").string(), 0x80003100}, sample, {});
    test::TempDir small;
    std::string base = fmt::format("{}/small", RECOMP_GUEST_PROGRAMS_DIR);
    CheckWholeRun({"small", GuestProgramManifest(small, base + ".dol", base + ".map", 0x80003100), 0x80003100}, small,
                  {});
}
#endif

// ---- the rules of names, spans and interior entries ----

TEST(TranslateRecursive, FunctionNamesCarryTheirAddress) {
    struct Case {
        std::optional<std::string> Preferred, Fallback;
        std::string Expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "func_8000ABC0"},
        {"  ", "func_8000ABC0", "func_8000ABC0"},
        {"main_8000abc0", "func_8000ABC0", "main_8000abc0"},  // the digits in any case
        {"main", "func_8000ABC0", "main_8000ABC0"},
        {std::nullopt, "", "func_8000ABC0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TranslateRecursiveRunner::ResolveFunctionName(0x8000ABC0, c.Preferred, c.Fallback), c.Expected);
}

TEST(TranslateRecursive, InteriorBoundariesAndEntries) {
    const std::vector<uint32_t> known{0x100, 0x200, 0x300};
    EXPECT_FALSE(TranslateRecursiveRunner::ContainsInteriorBoundary(0x100, 0x200, known));  // at entry and end
    EXPECT_TRUE(TranslateRecursiveRunner::ContainsInteriorBoundary(0x100, 0x204, known));
    EXPECT_TRUE(TranslateRecursiveRunner::ContainsInteriorBoundary(0x0FC, 0x104, known));
    EXPECT_FALSE(TranslateRecursiveRunner::ContainsInteriorBoundary(0x300, 0x400, known));

    // 0x200 lies inside the first range of 0x100; 0x300 in the gap between its ranges.
    std::map<uint32_t, InstructionRanges> ranges{{0x100, {0x100, 0x210, 0x380, 0x390}},
                                                 {0x200, {0x200, 0x210}},
                                                 {0x300, {0x300, 0x310}}};
    EXPECT_EQ(TranslateRecursiveRunner::ComputeInteriorEntryPoints(ranges), std::set<uint32_t>{0x200});
}

// ---- failures and pruning on the sample project ----

#ifdef RECOMP_SAMPLE_PROJECT
Program SampleProgram() { return {"sample", (test::SourceDir() / "projects/sample/recomp.yml").string(), 0x80003100}; }

TEST(TranslateRecursive, FailedEmissionReportsAndLeavesNoBundle) {
    test::TempDir dir;
    fs::path out = dir.Path() / "out";
    auto failing = [](uint32_t address, const IrFunction& function, const TranslationOptions& options) {
        if (address == 0x80003100) Fail(ErrorKind::InvalidData, "emitter refused the function");
        return FakeLowering(address, function, options);
    };
    auto run = RunTranslate(OutputArguments(SampleProgram(), out), {failing, {}});
    EXPECT_EQ(run->Error, "emitter refused the function");
    std::vector<std::string> lines = run->OutLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[lines.size() - 2],
                                 std::regex(R"(\[translator\] Translation failed at \d\d:\d\d:\d\d, total time: \d+\.\d\d seconds)")))
        << lines[lines.size() - 2];
    EXPECT_EQ(lines.back(), "[translator] Error: emitter refused the function");
    EXPECT_FALSE(HasLine(*run, "Recursively translated 13 functions."));
    for (const auto& [path, bytes] : test::Snapshot(out)) {
        EXPECT_NE(path, "bundle.bin");
        EXPECT_EQ(path.find(".tmp."), std::string::npos) << path;
    }
}

TEST(TranslateRecursive, OptionRefusalsComeBeforeTheRun) {
    std::string manifest = SampleProgram().Manifest;
    auto usage = RunTranslate({"--outdir", "x", "--project", manifest}, kFake);
    EXPECT_EQ(usage->Status, 1);
    EXPECT_EQ(usage->Err.str(), "Usage: translator translate-recursive <start_addr> [--outdir path] [--output-metadata "
                                "path] [--threads N] [--prune-stale]\n");
    EXPECT_EQ(usage->Out.str(), "");

    auto blank = RunTranslate({"0x80003100", "--project", manifest, "--no-function-files",
                               "--production-source-bundle", "  "},
                              kFake);
    EXPECT_EQ(blank->Error, "--no-function-files requires --production-source-bundle.");
    EXPECT_EQ(blank->Out.str().find("Translation failed"), std::string::npos);

    auto threads = RunTranslate({"0x80003100", "--project", manifest, "--threads", "abc"}, kFake);
    EXPECT_EQ(threads->Error, "Invalid value for --threads: 'abc' is not a valid 32-bit integer.");
}

TEST(TranslateRecursive, BundleWithoutFunctionFiles) {
    test::TempDir dir;
    fs::path out = dir.Path() / "out";
    auto run = RunTranslate(OutputArguments(SampleProgram(), out, {"--no-function-files", "--threads", "0x10"}), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error;
    EXPECT_TRUE(HasLine(*run, "[translator] Using up to 16 worker thread(s)."));
    EXPECT_TRUE(HasLine(*run, "[translator] File writes: 0 updated, 0 unchanged."));
    EXPECT_FALSE(fs::exists(out / "functions" / "func_80003100.cpp"));
    EXPECT_EQ(TranslationSourceBundle::Read((out / "bundle.bin").string()).Entries().size(), 13u);
}

// Without previous metadata the run may delete only what it provably generated: never the
// data initialiser, a user's source or anything outside the function folder.
TEST(TranslateRecursive, PruningWithoutMetadataKeepsForeignSources) {
    for (bool brokenMetadata : {false, true}) {
        SCOPED_TRACE(brokenMetadata);
        test::TempDir dir;
        std::string stale = dir.Write("functions/func_DEADBEE0.cpp",
                                      "// RECOMP_REGISTRATION base 0xDEADBEE0 func_DEADBEE0 preserves=true "
                                      "fpr_mask=0x00000000\n");
        std::vector<std::string> foreign = {dir.Write("functions/data_sections_init.cpp", "// data\n"),
                                            dir.Write("functions/mine/user.cpp", "int f();\n"),
                                            dir.Write("functions/func_DEADBEE4.cpp", "// written by hand\n"),
                                            dir.Write("func_DEADBEE8.cpp",
                                                      "// RECOMP_REGISTRATION base 0xDEADBEE8 func_DEADBEE8\n")};
        std::vector<std::string> arguments{"0x80003100", "--project", SampleProgram().Manifest, "--outdir",
                                           (dir.Path() / "functions").string(), "--prune-stale"};
        if (brokenMetadata) {
            arguments.push_back("--output-metadata");
            arguments.push_back(dir.Write("base.json", "{ not json"));
        }
        auto run = RunTranslate(arguments, kFake);
        ASSERT_EQ(run->Status, 0) << run->Error;
        EXPECT_TRUE(HasLine(*run, "[translator] Pruned 1 stale generated file(s)."));
        EXPECT_FALSE(fs::exists(stale));
        for (const std::string& path : foreign) EXPECT_TRUE(fs::exists(path)) << path;
        EXPECT_TRUE(fs::exists(dir.Path() / "functions" / "func_80003100.cpp"));
        EXPECT_EQ(run->Err.str().find("stale pruning will use one-time tree migration: ") != std::string::npos,
                  brokenMetadata);
    }
}
#endif

// ---- discovery and repair on assembled programs ----

constexpr uint32_t kText = 0x80003100;
constexpr uint32_t kData = 0x80040000;

// A DOL of one text section at kText assembled from `source`, a function map of the named
// symbols and a manifest; the run's arguments name the start and an output folder.
struct Fixture {
    test::TempDir Dir;
    test::AssembledCode Code;
    std::string Manifest;

    std::vector<std::string> Arguments(std::vector<std::string> extra = {}) const {
        std::vector<std::string> arguments{"0x80003100", "--project", Manifest, "--outdir",
                                           (Dir.Path() / "out").string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }
};

// With `dataSymbols`, a data section after the text holds their addresses, one word each,
// as a vtable or a table of callbacks holds code addresses.
std::unique_ptr<Fixture> Assemble(const std::string& source, const std::vector<std::string>& mapSymbols,
                                  bool allowUnsupported = false, const std::string& translation = "",
                                  const std::vector<std::string>& dataSymbols = {}) {
    std::optional<test::AssembledCode> code = test::AssembleAt(source, kText);
    if (!code) return nullptr;
    auto fixture = std::make_unique<Fixture>();
    fixture->Code = std::move(*code);
    test::DolBuilder builder;
    builder.Text(0, kText, fixture->Code.Bytes).Entry(kText);
    if (!dataSymbols.empty()) {
        std::vector<uint8_t> words;
        for (const std::string& symbol : dataSymbols)
            for (int shift = 24; shift >= 0; shift -= 8) words.push_back(static_cast<uint8_t>(fixture->Code[symbol] >> shift));
        builder.Data(0, kData, std::move(words));
    }
    std::string dol = fixture->Dir.Write("main.dol", builder.Build());
    std::string map;
    if (!mapSymbols.empty()) {
        std::string lines;
        for (const std::string& symbol : mapSymbols) lines += fmt::format("{:08x} {}\n", fixture->Code[symbol], symbol);
        map = fixture->Dir.Write("main.map", lines);
    }
    fixture->Manifest = GuestProgramManifest(fixture->Dir, dol, map, kText, allowUnsupported, translation);
    return fixture;
}

// A function that saves lr, calls `callee` and returns.
std::string Caller(const std::string& name, const std::string& callee) {
    return fmt::format("{0}:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl {1}\n addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n",
                       name, callee);
}

// `f` and `h` of one wave each end in a branch to a function's prologue that only they
// reach; `m` beside them does not. The wave finds `g` and `k` and translates again just the
// two whose code ran into them, on the pool as on one thread.
TEST(TranslateRecursive, TailBranchIntoSiblingPrologueIsSplitWithinItsWave) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl f\n bl h\n bl m\n"
                            " addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "f:\n cmpwi 3,0\n beq 1f\n li 3,1\n blr\n1: b g\n"
                            "g:\n stwu 1,-16(1)\n addi 1,1,16\n blr\n"
                            "h:\n cmpwi 3,1\n beq 1f\n li 3,2\n blr\n1: b k\n"
                            "k:\n stwu 1,-32(1)\n addi 1,1,32\n blr\n"
                            "m:\n li 3,3\n blr\n",
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        auto run = RunTranslate(fixture->Arguments({"--threads", threads}), kFake);
        ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
        const TranslationRunState& state = run->Runner->RunState();
        uint32_t f = fixture->Code["f"], g = fixture->Code["g"], h = fixture->Code["h"], k = fixture->Code["k"],
                 m = fixture->Code["m"];
        EXPECT_EQ(state.InstructionEnds.at(f), g);
        EXPECT_EQ(state.InstructionEnds.at(g), g + 12);
        EXPECT_EQ(state.InstructionEnds.at(h), k);
        EXPECT_EQ(state.InstructionEnds.at(k), k + 12);
        EXPECT_EQ(state.InstructionEnds.at(m), m + 8);
        EXPECT_EQ(state.Committed, (std::set<uint32_t>{kText, f, g, h, k, m}));
        EXPECT_TRUE(HasLine(*run, "Translating functions on depth 2..."));
        EXPECT_EQ(run->Out.str().find("Reanalyzing"), std::string::npos);
    }
}

// Map seeds are translated ahead on the workers a small wave of the walk leaves idle. `s`,
// which only the map names, runs into `t` while the walk does not know `t` yet; the walk
// then calls `t`, so what was made ahead for `s` is stale and `s` is translated again, to
// end at `t`. What was made ahead for `u` stays valid and is taken. One thread translates
// nothing ahead; both give the same functions.
TEST(TranslateRecursive, SeedsTranslatedAheadAreTakenOnlyWhileWhatTheyFoundUnknownStaysUnknown) {
    auto fixture = Assemble(".globl _start\n" + Caller("_start", "a") + Caller("a", "t") +
                                "s:\n li 3,5\nt:\n li 3,6\n blr\n"
                                "u:\n li 3,7\n blr\n",
                            {"s", "u"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    const uint32_t s = fixture->Code["s"], t = fixture->Code["t"], u = fixture->Code["u"];
    struct Seen {
        std::map<uint32_t, int> Discovered;
        decltype(TranslationRunState::InstructionEnds) Ends;
        decltype(TranslationRunState::Committed) Committed;
        decltype(TranslationRunState::Ranges) Ranges;
        std::string SText;
        bool Reanalyzed = false;
    };
    auto run = [&](const char* threads) {
        Seen seen;
        std::mutex lock;
        std::condition_variable changed;
        auto translated = RunTranslate(fixture->Arguments({"--threads", threads}), [&](const StartupState& state) {
            TranslateRecursiveRunner::Hooks hooks = kFake;
            hooks.Discover = [&, threads](uint32_t address, const TranslationOptions& options) {
                {
                    std::unique_lock guard(lock);
                    ++seen.Discovered[address];
                    changed.notify_all();
                    // The first wave holds its only function until both seeds are being
                    // translated ahead beside it.
                    if (address == kText && std::string(threads) != "1")
                        changed.wait_for(guard, std::chrono::seconds(10), [&] {
                            return seen.Discovered.contains(s) && seen.Discovered.contains(u);
                        });
                }
                return state.Translator()->Discover(address, &options);
            };
            return hooks;
        });
        EXPECT_EQ(translated->Status, 0) << translated->Error << translated->Out.str();
        if (translated->Runner) {
            const TranslationRunState& state = translated->Runner->RunState();
            seen.Ends = state.InstructionEnds;
            seen.Committed = state.Committed;
            seen.Ranges = state.Ranges;
            seen.SText = test::ReadFile(state.PlannedOutputs.at(s).OutputPath);
        }
        seen.Reanalyzed = translated->Out.str().find("Reanalyzing") != std::string::npos;
        return seen;
    };
    const Seen one = run("1");
    const Seen many = run("4");
    EXPECT_EQ(one.Discovered.at(s), 1);
    EXPECT_EQ(many.Discovered.at(s), 2);
    EXPECT_EQ(one.Discovered.at(u), 1);
    EXPECT_EQ(many.Discovered.at(u), 1);
    for (const Seen* seen : {&one, &many}) {
        EXPECT_EQ(seen->Ends.at(s), t);
        EXPECT_EQ(seen->Committed, (std::set<uint32_t>{kText, fixture->Code["a"], s, t, u}));
        EXPECT_FALSE(seen->Reanalyzed);
    }
    EXPECT_EQ(many.Ranges, one.Ranges);
    EXPECT_EQ(many.SText, one.SText);
}

// `a` branches into `fb`, which only a function of the second wave calls: boundary repair
// cuts `a` at `fb`. The unsupported instruction (an AltiVec store) in `fb` counted twice
// in discovery (in `a` and in `fb`) but once in the final functions, and the developer warning tells what the release
// gate will see.
TEST(TranslateRecursive, LaterDiscoveredBoundaryIsRepaired) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl a\n bl c\n"
                            " addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "a:\n li 3,1\n b fb\nfb:\n li 4,2\n .long 0x7C6029CE\n blr\n" +
                                Caller("c", "d") + Caller("d", "fb"),
                            {}, true);
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments({"--output-metadata", (fixture->Dir.Path() / "meta.json").string()}), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    uint32_t a = fixture->Code["a"], b = fixture->Code["fb"];
    const TranslationRunState& state = run->Runner->RunState();
    EXPECT_EQ(state.InstructionEnds.at(a), b);
    EXPECT_EQ(state.InstructionEnds.at(b), b + 12);
    EXPECT_TRUE(HasLine(*run, "[translator] Reanalyzing 1 function(s) affected by later-discovered boundaries..."));
    EXPECT_TRUE(HasLine(*run, "[translator] DEVELOPER OUTPUT: preserved 1 unsupported instruction(s) as runtime traps; "
                              "release metadata will reject this translation."))
        << run->Out.str();
    BaseTranslationOutputMetadata metadata = BaseTranslationOutputMetadataFile::Read((fixture->Dir.Path() / "meta.json").string());
    EXPECT_EQ(metadata.Quality->UnsupportedInstructionCount, 1);
    std::vector<std::string> phases = run->Phases();
    EXPECT_EQ(phases, kPhases);
}

// `a` runs on into `fb` without a branch, and only a function of the second wave calls
// `fb`: repair ends `a` where `fb` starts, as it would a branch into it.
TEST(TranslateRecursive, LaterDiscoveredEntryEndsTheFunctionThatRunsIntoIt) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl a\n bl c\n"
                            " addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "a:\n li 3,1\nfb:\n li 4,2\n blr\n" +
                                Caller("c", "d") + Caller("d", "fb"),
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const uint32_t a = fixture->Code["a"], b = fixture->Code["fb"];
    const TranslationRunState& state = run->Runner->RunState();
    EXPECT_EQ(state.InstructionEnds.at(a), b);
    EXPECT_EQ(state.InstructionEnds.at(b), b + 8);
    EXPECT_TRUE(HasLine(*run, "[translator] Reanalyzing 1 function(s) affected by later-discovered boundaries..."))
        << run->Out.str();
    ExpectNoFunctionRunsIntoAnother(*run);
}

// Repair lists every function whose span holds a known entry, but translates again only
// those with an address they looked up and found unknown that is known now: `a` tail-branches
// to `fb`, which a later wave calls; `e` keeps the map entry `k` as a branch target of its
// own and never asked about it, yet it inlines `l`, whose tail branch into `t` became a call
// when a later wave found `t`; `h` spans the map entry `m` and depends on nothing; `w`
// spans `n`, which `c` of the same wave calls, and is not translated again in its wave
// either.
TEST(TranslateRecursive, RepairTranslatesAgainOnlyWhatALaterEntryChanges) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl a\n bl e\n bl h\n bl w\n"
                            " bl c\n"
                            " addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "a:\n li 3,1\n b fb\nfb:\n li 4,2\n blr\n"
                            "e:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n cmpwi 3,0\n beq k\n bl l\n"
                            "k:\n addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "l:\n li 3,1\n b t\nt:\n li 4,2\n blr\n"
                            "h:\n cmpwi 3,0\n beq m\n li 3,1\nm:\n blr\n"
                            "w:\n cmpwi 3,0\n beq n\n li 3,1\nn:\n blr\n"
                            "c:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl d\n bl n\n addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n"
                            " blr\n"
                            "d:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl fb\n bl t\n addi 1,1,16\n lwz 0,4(1)\n"
                                " mtlr 0\n blr\n",
                            {"_start", "k", "m"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    std::mutex lock;
    std::map<uint32_t, int> translations;
    auto run = RunTranslate(fixture->Arguments(), [&](const StartupState& state) {
        auto discover = [&](uint32_t address, const TranslationOptions& options) {
            {
                std::lock_guard guard(lock);
                ++translations[address];
            }
            return state.Translator()->Discover(address, &options);
        };
        return TranslateRecursiveRunner::Hooks{FakeLowering, discover};
    });
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const uint32_t a = fixture->Code["a"], e = fixture->Code["e"], h = fixture->Code["h"];
    EXPECT_EQ(run->Runner->RunState().InstructionEnds.at(a), fixture->Code["fb"]);
    EXPECT_EQ(translations[a], 2);
    EXPECT_EQ(translations[e], 2);
    EXPECT_EQ(translations[h], 1);
    EXPECT_EQ(translations[fixture->Code["w"]], 1);
    EXPECT_TRUE(HasLine(*run, "[translator] Reanalyzing 4 function(s) affected by later-discovered boundaries..."))
        << run->Out.str();
}

// Each map entry holds an instruction the 750 lacks, which the project does not allow.
TEST(TranslateRecursive, FailingMapEntriesAreListedTwentyAtMost) {
    std::string source = ".globl _start\n_start:\n blr\n";
    std::vector<std::string> map{"_start"};
    for (int i = 0; i < 25; ++i) {
        source += fmt::format("bad{}:\n .long 0x7C6029CE\n", i);
        map.push_back(fmt::format("bad{}", i));
    }
    auto fixture = Assemble(source, map);
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    int details = 0;
    for (const std::string& line : run->OutLines()) details += line.starts_with("[translator]   skipped map entry 0x") ? 1 : 0;
    EXPECT_EQ(details, 20);
    std::vector<SkippedMapEntry> skipped = run->Runner->RunState().Skipped;
    ASSERT_EQ(skipped.size(), 25u);
    auto first = std::min_element(skipped.begin(), skipped.end(),
                                  [](const auto& x, const auto& y) { return x.Address < y.Address; });
    EXPECT_EQ(first->Address, fixture->Code["bad0"]);
    EXPECT_TRUE(HasLine(*run, fmt::format("[translator]   skipped map entry {}: {}", FormatAddress(first->Address),
                                          first->Message)));
    EXPECT_TRUE(HasLine(*run, "[translator] Skipped 25 map entry/entries that did not translate; these are seeded only "
                              "by the map and are never reached by a call."));
    EXPECT_TRUE(HasLine(*run, "[translator] Function starts: 1 reached by the call-graph walk, 0 added speculatively from "
                              "the map."));
}

// `s` comes only from the map and runs into `x`, which a function it reaches calls later;
// when its re-discovery fails it leaves the run as a discovery failure would.
TEST(TranslateRecursive, MapOnlyFunctionFailingInRepairIsDropped) {
    auto fixture = Assemble(".globl _start\n_start:\n blr\n"
                            "s:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl u\n addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n"
                            " li 3,0\nx:\n li 3,1\n blr\n" +
                                Caller("u", "v") + Caller("v", "x"),
                            {"_start", "s"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    uint32_t s = fixture->Code["s"], x = fixture->Code["x"];
    auto run = RunTranslate(fixture->Arguments(), [&](const StartupState& state) {
        // This discoverer reads a known entry that no probe of the translation records, so
        // its results claim no probes: repair must then translate `s` again.
        auto discover = [&state, s, x](uint32_t address, const TranslationOptions& options) {
            if (address == s && options.KnownFunctionEntryPoints->contains(x))
                Fail(ErrorKind::BrokenInvariant, "cannot split here");
            FunctionDiscoveryResult result = state.Translator()->Discover(address, &options);
            result.BoundaryProbes = nullptr;
            return result;
        };
        return TranslateRecursiveRunner::Hooks{FakeLowering, discover};
    });
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const TranslationRunState& state = run->Runner->RunState();
    EXPECT_TRUE(HasLine(*run, "[translator] Reanalyzing 1 function(s) affected by later-discovered boundaries..."));
    EXPECT_TRUE(HasLine(*run, fmt::format("[translator]   skipped map entry {}: cannot split here", FormatAddress(s))));
    EXPECT_FALSE(state.Committed.contains(s));
    EXPECT_FALSE(state.PlannedOutputs.contains(s));
    EXPECT_FALSE(run->State->IrStore().TryGet(s).has_value());
    EXPECT_TRUE(state.Committed.contains(x));
    EXPECT_FALSE(fs::exists(fixture->Dir.Path() / "out" / fmt::format("func_{:08X}.cpp", s)));
    EXPECT_TRUE(fs::exists(fixture->Dir.Path() / "out" / fmt::format("func_{:08X}.cpp", x)));
    EXPECT_TRUE(HasLine(*run, fmt::format("Recursively translated {} functions.", state.Committed.size())));
    EXPECT_EQ(run->Runner->Facts().EmissionOrder, std::vector<uint32_t>(state.Committed.begin(), state.Committed.end()));
}

// `t` does not translate, so nothing describes what `s` hands it: the call needs the
// whole context, in the contracts and in the liveness of `s`.
TEST(TranslateRecursive, CallToUntranslatedFunctionNeedsCompleteContext) {
    auto fixture = Assemble(".globl _start\n_start:\n blr\n" + Caller("s", "t") + "t:\n .long 0\n", {"_start", "s"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    uint32_t s = fixture->Code["s"], t = fixture->Code["t"];
    const WholeProgramFacts& facts = run->Runner->Facts();
    EXPECT_EQ(facts.UnknownDirectCallees, std::set<uint32_t>{t});
    EXPECT_TRUE(facts.Contracts->at(t).HasFullSynchronizationFence());
    EXPECT_TRUE(facts.Contracts->at(s).HasFullSynchronizationFence());
    const std::vector<GuestCallSiteStateContract>& sites = facts.Liveness.at(s).DirectCalls;
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].Target, t);
    EXPECT_EQ(sites[0].Inputs.Gpr, 0xFFFFFFFFu);
}

// `f` and `h` are called directly after gqr2 is set; the address of `f` is handed on as a
// callback, that of `h` stands in a table of data: only `g`, which nothing else can enter,
// may take gqr2 from its caller. The others may, behind a guard.
TEST(TranslateRecursive, AddressTakenFunctionsAreGqrRoots) {
    std::string body = " mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n psq_l 1,0(5),0,2\n bl reg\n addi 1,1,16\n"
                       " lwz 0,4(1)\n mtlr 0\n blr\n";
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n li 4,0x404\n mtspr 914,4\n"
                            " bl f\n bl g\n bl h\n lis 3,f@ha\n addi 3,3,f@l\n bl reg\n addi 1,1,16\n lwz 0,4(1)\n"
                            " mtlr 0\n blr\nf:\n" + body + "g:\n" + body + "h:\n" + body + "reg:\n blr\n",
                            {}, false, "", {"h"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    uint32_t f = fixture->Code["f"], g = fixture->Code["g"], h = fixture->Code["h"];
    const WholeProgramFacts& facts = run->Runner->Facts();
    auto constants = [](const GqrInterproceduralResult& result, uint32_t address) {
        GqrEntryConstantsPtr found = result.EntryConstants->at(address);
        return found ? *found : GqrEntryConstants{};
    };
    const GqrEntryConstants gqr2{{"gqr2", 0x404}};
    for (uint32_t taken : {f, h}) {
        EXPECT_TRUE(facts.GqrRoots.contains(taken));
        EXPECT_TRUE(constants(facts.FirstGqr, taken).empty());
        EXPECT_EQ(constants(facts.SecondGqr, taken), gqr2);
    }
    EXPECT_FALSE(facts.GqrRoots.contains(g));
    EXPECT_EQ(constants(facts.FirstGqr, g), gqr2);
    EXPECT_TRUE(HasLine(*run, "[translator] Runtime-guarded direct-call GQR contexts: 2 function(s)."));
}

// Words of data that point into code are tried as function starts after the map: `v`,
// which only a table names, is translated with what it calls; a table word at `inner`,
// inside the map's `s`, is translated on its own and leaves `s` whole; the word at `bad`
// does not translate and is dropped; the word at `zero` does not look like code; the
// labels of the computed goto in `jump` are its own, and those of `jump2`, which follows
// it, are not. Only what a call names becomes a known entry.
TEST(TranslateRecursive, DataTableStartsAreTriedWithoutCuttingKnownFunctions) {
    auto fixture = Assemble(".globl _start\n" + Caller("_start", "s") +
                                "s:\n li 3,1\ninner:\n addi 3,3,2\n blr\n" + Caller("v", "w") +
                                "w:\n li 3,3\n blr\nbad:\n .long 0x7C00051D\nzero:\n .long 0\n"
                                "jump:\n mtctr 3\n bctr\nl1:\n li 3,1\n blr\nl2:\n li 3,2\n blr\n"
                                "jump2:\n mtctr 3\n bctr\nm1:\n li 3,4\n blr\n",
                            {"_start", "s", "jump", "jump2"}, false, "",
                            {"v", "inner", "bad", "zero", "v", "l1", "l2", "m1"});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const uint32_t s = fixture->Code["s"], inner = fixture->Code["inner"], v = fixture->Code["v"], w = fixture->Code["w"];
    const TranslationRunState& state = run->Runner->RunState();
    EXPECT_EQ(state.Committed,
              (std::set<uint32_t>{kText, s, inner, v, w, fixture->Code["jump"], fixture->Code["jump2"]}));
    EXPECT_EQ(state.InstructionEnds.at(fixture->Code["jump"]), fixture->Code["l2"] + 8);
    EXPECT_EQ(state.InstructionEnds.at(fixture->Code["jump2"]), fixture->Code["m1"] + 8);
    EXPECT_EQ(state.InstructionEnds.at(s), inner + 8);
    EXPECT_TRUE(state.KnownEntries->contains(w));
    EXPECT_FALSE(state.KnownEntries->contains(v));
    EXPECT_FALSE(state.KnownEntries->contains(inner));
    EXPECT_TRUE(HasLine(*run, "[translator] 3 function start(s) found in data tables, 1 dropped.")) << run->Out.str();
    EXPECT_TRUE(state.Skipped.empty());
    EXPECT_TRUE(HasLine(*run, "[translator] Function starts: 2 reached by the call-graph walk, 2 added speculatively from "
                              "the map."));
    EXPECT_TRUE(run->Runner->Facts().InteriorEntryPoints.contains(inner));
    // The same bytes at one thread and at many, buffered and bounded.
    test::TempDir dir;
    CheckWholeRun(Program{"data tables", fixture->Manifest, kText}, dir);
}

// `s` calls `leaf`, too long to be spliced into it; both read and write few registers, so
// the planning gives both a state-free interface, and `s` calls the leaf's under its
// condition. Switched off, nothing is planned and the texts carry no variant.
TEST(TranslateRecursive, StateFreePlanningSelectsACompactChain) {
    std::string leaf = "leaf:\n";
    for (int i = 0; i < 60; ++i) leaf += " addi 3,3,1\n";
    leaf += " xor 3,3,4\n blr\n";
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl s\n bl s\n addi 1,1,16\n"
                            " lwz 0,4(1)\n mtlr 0\n blr\n" + Caller("s", "leaf") + leaf,
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    const uint32_t s = fixture->Code["s"], callee = fixture->Code["leaf"];
    auto run = RunTranslate(fixture->Arguments());
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const WholeProgramFacts& facts = run->Runner->Facts();
    EXPECT_EQ(facts.StateFreeFunctions, (std::set<uint32_t>{s, callee}));
    EXPECT_EQ(facts.StateFreeSymbols->at(callee), fmt::format("func_{:08X}_statefree", callee));
    EXPECT_TRUE(HasLine(*run, "[translator] Automatic state-free region ABI: 2 directly called function(s) across 3 "
                              "closed component(s)."));
    EXPECT_TRUE(HasLine(*run, "[translator] Derived 2 state-free interfaces and 0 compact call-site specialization(s) "
                              "from liveness."));
    const auto text = [&](const test::TranslateRun& r, uint32_t address) {
        return test::ReadFile(r.Runner->RunState().PlannedOutputs.at(address).OutputPath);
    };
    // The leaf's variant takes what its callers pass and returns r3.
    const GuestAbiContract& contract = facts.StateFreeContracts->at(callee);
    EXPECT_EQ(contract.GprReadBeforeWriteMask, (1u << 3) | (1u << 4));
    EXPECT_EQ(contract.GprPossibleWriteMask, 1u << 3);
    EXPECT_NE(text(*run, callee).find(fmt::format("// RECOMP_STATE_FREE_ABI address=0x{:08X} symbol=func_{:08X}_statefree",
                                                  callee, callee)),
              std::string::npos);
    EXPECT_NE(text(*run, s).find(fmt::format("if (ZrqStateFreeAbiEnabled(0x{:08X}u) && ", callee)), std::string::npos);
    // Eligibility is asked on the pool beforehand: one thread and many select the same.
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        auto again = RunTranslate(fixture->Arguments({"--threads", threads}));
        ASSERT_EQ(again->Status, 0) << again->Error;
        EXPECT_EQ(again->Runner->Facts().ClosedComponents, facts.ClosedComponents);
        EXPECT_EQ(again->Runner->Facts().StateFreeFunctions, facts.StateFreeFunctions);
    }

    TranslateRecursiveRunner::Hooks off;
    off.PlanStateFree = false;
    auto plain = RunTranslate(fixture->Arguments(), off);
    ASSERT_EQ(plain->Status, 0) << plain->Error;
    EXPECT_TRUE(plain->Runner->Facts().StateFreeFunctions.empty());
    EXPECT_TRUE(HasLine(*plain, "[translator] Automatic state-free region ABI: 0 directly called function(s) across 0 "
                                "closed component(s)."));
    EXPECT_EQ(text(*plain, callee).find("RECOMP_STATE_FREE_ABI"), std::string::npos);
    EXPECT_EQ(text(*plain, s).find("ZrqStateFreeAbiEnabled"), std::string::npos);
}

// The leaf may write XER (the carry of addic), which the refinement keeps as planned. An
// emission that reports it does not write XER defines a one-output variant; its callers
// must declare that one too, not a two-output one.
TEST(TranslateRecursive, StateFreeSignatureIsTheOneTheEmissionDefines) {
    std::string leaf = "leaf:\n";
    for (int i = 0; i < 60; ++i) leaf += " addi 3,3,1\n";
    leaf += " addic 3,3,1\n blr\n";
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl s\n addi 1,1,16\n"
                            " lwz 0,4(1)\n mtlr 0\n blr\n" + Caller("s", "leaf") + leaf,
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    const uint32_t callee = fixture->Code["leaf"], s = fixture->Code["s"];
    auto run = RunTranslate(fixture->Arguments(), [callee](const StartupState& state) {
        TranslateRecursiveRunner::Hooks hooks;
        hooks.Lower = [&state, callee](uint32_t address, const IrFunction& function, const TranslationOptions& options) {
            FunctionTranslationResult result = state.Translator()->LowerCanonical(address, function, options);
            if (address == callee && result.Emission && result.Emission->StateFree) {
                auto emission = std::make_shared<CxxEmissionResult>(*result.Emission);
                emission->StateFree->Contract.MayWriteXer = false;
                result.Emission = std::move(emission);
            }
            return result;
        };
        return hooks;
    });
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const WholeProgramFacts& facts = run->Runner->Facts();
    ASSERT_TRUE(facts.StateFreeFunctions.contains(callee));
    EXPECT_TRUE(facts.Contracts->at(callee).MayWriteXer);
    EXPECT_FALSE(facts.StateFreeContracts->at(callee).MayWriteXer);
    const std::string caller = test::ReadFile(run->Runner->RunState().PlannedOutputs.at(s).OutputPath);
    EXPECT_NE(caller.find(fmt::format("extern \"C\" uint64_t func_{:08X}_statefree(", callee)), std::string::npos) << caller;
}

// ---- calls outside the code, failed walks and what the run says about them ----

// `_start` calls an address below every section only when a weak hook is set, as glibc's
// _init calls __gmon_start__; `bad` is handed on as a callback but does not translate.
TEST(TranslateRecursive, CallsOutsideTheCodeAndFailingCallbackGuessesAreNoEntries) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n cmpwi 3,0\n beq 1f\n"
                            " bl _start-0x3100\n1: lis 3,bad@ha\n addi 3,3,bad@l\n bl reg\n addi 1,1,16\n lwz 0,4(1)\n"
                            " mtlr 0\n blr\nreg:\n blr\nbad:\n .long 0x7C00051D\n",
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto run = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error << run->Out.str();
    const TranslationRunState& state = run->Runner->RunState();
    const uint32_t bad = fixture->Code["bad"];
    EXPECT_EQ(state.Committed, (std::set<uint32_t>{kText, fixture->Code["reg"]}));
    EXPECT_EQ(state.OutsideCallTargets, std::set<uint32_t>{0x80000000u});
    EXPECT_FALSE(state.KnownEntries->contains(0x80000000u));
    EXPECT_TRUE(HasLine(*run, "[translator] Calls outside the code: 1 direct call target(s) outside every text section "
                              "(0x80000000) are no function entries; their calls go to the runtime dispatch, which "
                              "stops the program if one is ever taken."))
        << run->Out.str();
    ASSERT_EQ(state.DroppedGuesses.size(), 1u);
    EXPECT_EQ(state.DroppedGuesses[0].Address, bad);
    EXPECT_TRUE(HasLine(*run, fmt::format("[translator]   dropped callback guess {}: {}", FormatAddress(bad),
                                          state.DroppedGuesses[0].Message)));
    EXPECT_TRUE(HasLine(*run, "[translator] Skipped 1 callback guess(es) that did not translate; nothing calls them "
                              "directly, so they were dropped."));
    // The call stays a call, to be dispatched at run time; the contracts give it the whole
    // context, as any callee nothing describes.
    EXPECT_TRUE(run->Runner->Facts().UnknownDirectCallees.contains(0x80000000u));
}

// A failing walk names its function and how the run came to walk it; an entry that is no
// code says so before the budget error, and the budget line names the manifest's keys,
// whose budget the walk used.
TEST(TranslateRecursive, FailedWalksSayWhatToFix) {
    auto fixture = Assemble(".globl _start\n" + Caller("_start", "f") + "f:\n .long 0x7C00051D\n blr\n", {}, false,
                            "  disassembly_budget:\n    max_instructions: 64\n");
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto unimplemented = RunTranslate(fixture->Arguments(), kFake);
    ASSERT_NE(unimplemented->Error, "");
    std::vector<std::string> lines = unimplemented->OutLines();
    auto error = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("[translator] Error: UNIMPLEMENTED ");
    });
    ASSERT_NE(error, lines.end()) << unimplemented->Out.str();
    ASSERT_NE(error + 1, lines.end()) << unimplemented->Out.str();
    EXPECT_EQ(*(error + 1), fmt::format("[translator] The walk of func_{:08X} reached it; that function was reached by a "
                                        "call from the function at 0x80003100.",
                                        fixture->Code["f"]));

    struct Case {
        const char* Name;
        uint32_t Start;
        std::string Why;  // empty: the start is code
    };
    const Case cases[] = {
        {"gap below the sections", 0x80000000, "it lies in a gap that no section of the DOL covers"},
        {"misaligned", kText + 2, "it is not word-aligned (text section .init)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::string> arguments = fixture->Arguments();
        arguments[0] = fmt::format("0x{:08X}", c.Start);
        auto run = RunTranslate(arguments, kFake);
        std::vector<std::string> out = run->OutLines();
        auto failed = std::find_if(out.begin(), out.end(), [](const std::string& line) {
            return line.starts_with("[translator] Translation failed at ");
        });
        ASSERT_TRUE(failed != out.end() && out.end() - failed == 4) << run->Out.str();
        EXPECT_EQ(failed[1], fmt::format("[translator] 0x{:08X} is not inside the executable's code: {}.", c.Start, c.Why));
        EXPECT_TRUE(failed[2].starts_with(fmt::format("[translator] Error: Disassembly budget exhausted for 0x{:08X} after "
                                                      "64 reachable instructions; ",
                                                      c.Start)))
            << failed[2];
        EXPECT_TRUE(failed[2].ends_with("(maxInstructions=64, maxBytes=0x10000). Increase the disassembly budget before "
                                        "trusting the generated control flow."))
            << failed[2];
        EXPECT_EQ(failed[3], "[translator] The manifest sets the budget under translation: as disassembly_budget: "
                             "{max_instructions: N, max_bytes: N}; this run used max_instructions 64 and max_bytes "
                             "0x10000.");
    }
}

// Two walks of one wave that fail give one report, the same at any thread count: both
// errors in address order, and for each function how it was reached.
TEST(TranslateRecursive, FailedWalksOfOneWaveReportTheSameAtAnyThreadCount) {
    auto fixture = Assemble(".globl _start\n_start:\n mflr 0\n stw 0,4(1)\n stwu 1,-16(1)\n bl f\n bl g\n"
                            " addi 1,1,16\n lwz 0,4(1)\n mtlr 0\n blr\n"
                            "f:\n .long 0x7C00051D\n blr\ng:\n .long 0x7C00051D\n blr\n",
                            {});
    if (!fixture) GTEST_SKIP() << "no cross assembler";
    auto report = [&](const char* threads) {
        auto run = RunTranslate(fixture->Arguments({"--threads", threads}), kFake);
        std::vector<std::string> lines = run->OutLines();
        auto failed = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.starts_with("[translator] Translation failed at ");
        });
        EXPECT_NE(failed, lines.end()) << run->Out.str();
        std::vector<std::string> after(failed == lines.end() ? lines.end() : failed + 1, lines.end());
        return std::make_pair(run->Error, after);
    };
    const auto one = report("1");
    EXPECT_EQ(one.first.find("2 parallel iterations failed:\nUNIMPLEMENTED "), 0u) << one.first;
    for (uint32_t function : {fixture->Code["f"], fixture->Code["g"]})
        EXPECT_NE(std::find(one.second.begin(), one.second.end(),
                            fmt::format("[translator] The walk of func_{:08X} reached it; that function was reached by a "
                                        "call from the function at 0x80003100.",
                                        function)),
                  one.second.end())
            << FormatAddress(function);
    for (const char* threads : {"2", "8"}) EXPECT_EQ(report(threads), one) << threads;
}

// A run removes what an interrupted run left in the folders it writes, and nothing else.
#ifdef RECOMP_SAMPLE_PROJECT
TEST(TranslateRecursive, AbandonedTemporariesAreRemoved) {
    test::TempDir dir;
    const std::string hex(32, 'b');
    std::string abandoned = dir.Write("out/functions/func_80003100.cpp.tmp." + hex, "partial");
    std::string metadata = dir.Write("out/base_translation_output.json.tmp." + hex, "partial");
    std::string foreign = dir.Write("out/functions/notes.tmp.txt", "mine");
    auto run = RunTranslate(OutputArguments(SampleProgram(), dir.Path() / "out"), kFake);
    ASSERT_EQ(run->Status, 0) << run->Error;
    EXPECT_TRUE(HasLine(*run, "[translator] Removed 2 temporary file(s) that an interrupted run left."));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(fs::exists(metadata));
    EXPECT_TRUE(fs::exists(foreign));
}
#endif

}  // namespace
}  // namespace recomp
