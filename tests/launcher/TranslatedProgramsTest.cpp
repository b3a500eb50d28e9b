// The whole road on real guest programs: translate-recursive, generate-data-init and
// emit-build-shards through the build script, the native build, and the program run.
// What the translation prints and its exit status must be qemu-ppc's for the same guest
// program; the sample project, installed by the setup from a synthetic disc, must return
// what its C source computes on the host.

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "LocalBuildSupport.h"
#include "guest/DolFile.h"
#include "SetupTestSupport.h"
#include "support/TestFiles.h"

namespace recomp::test {
namespace {

namespace fs = std::filesystem;
using setup::CapturedOutput;

#if defined(RECOMP_GUEST_PROGRAMS_DIR) && defined(RECOMP_QEMU_PPC) && defined(RECOMP_PPC_NM)

// Whether the whole road of this program is left to the main build: under the sanitizers
// a static glibc program (one linked with glibc's start-up) is translated by the
// translate-only tests instead.
bool WholeRoadLeftToTheMainBuild(const fs::path& elf) {
#if defined(RECOMP_WHOLE_ROAD_SKIPS_STATIC_GLIBC)
    return SymbolAddress(elf, "__libc_start_main") != 0;
#else
    (void)elf;
    return false;
#endif
}

// The map without the program's weak functions and those of anonymous namespaces, as a map
// written from a partial symbol list is: an address stays while a strong name holds it.
std::string StrongSymbolMap(const std::string& map, const fs::path& elf) {
    std::set<std::string> dropped;
    for (const NmSymbol& symbol : NmSymbols(elf))
        if (symbol.Kind == "W" || symbol.Kind == "w" || symbol.Name.find("_GLOBAL__N_") != std::string::npos)
            dropped.insert(symbol.Name);
    std::istringstream lines(map);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (!dropped.contains(line.substr(line.find(' ') + 1))) kept += line + "\n";
    return kept;
}

struct GuestProgram {
    std::string Name;
    // Instructions the 750 lacks, behind feature checks that fail on it: the project must
    // allow them to be kept as run-time traps.
    bool KeepsUnsupportedInstructions = false;
    // Translated and compiled in minutes: run only when asked for (RECOMP_LONG_TESTS=1).
    bool Long = false;
    // Built as a user's build is, at the build script's optimised default, instead of at
    // Debug, which compiles fastest.
    bool Optimised = false;
    // Its function map lists only strong symbols: what only data leads to is found there.
    bool StrongSymbolsMapped = false;
    uint32_t RamSize = 0;  // the manifest's memory.size, 0 for its default
};

void PrintTo(const GuestProgram& program, std::ostream* out) {
    *out << program.Name << (program.Optimised ? " (Release)" : "");
}

class TranslatedProgram : public ::testing::TestWithParam<GuestProgram> {};

// Translates the program's DOL and builds it through the build script, as the setup does,
// into the workspace's install folder.
CapturedOutput BuildTranslated(const GuestProgram& program, const Workspace& workspace) {
    const std::string& name = program.Name;
    const fs::path programs = RECOMP_GUEST_PROGRAMS_DIR;
    const std::string dol = ReadFile(programs / (name + ".dol"));
    WriteText(workspace.Root / "projects" / name / (name + ".dol"), dol);
    const fs::path elf = programs / (name + ".elf");
    const std::string map = ReadFile(programs / (name + ".map"));
    WriteText(workspace.Root / "projects" / name / (name + ".map"),
              program.StrongSymbolsMapped ? StrongSymbolMap(map, elf) : map);
    ProjectOptions options{SymbolAddress(elf, "_SDA_BASE_"), SymbolAddress(elf, "_SDA2_BASE_"),
                           fmt::format("projects/{0}/{0}.map", name), program.KeepsUnsupportedInstructions,
                           program.RamSize};
    workspace.AddProject(name, dol, fmt::format("projects/{0}/{0}.dol", name), options);
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");
    ScopedEnvironment buildType("CMAKE_BUILD_TYPE", program.Optimised ? "Release" : "Debug");
    return workspace.Build();
}

// The targets of the "bcl 20,31" reads of the code's own address that objdump lists for
// the program, when it keeps a disassembly.
std::vector<uint32_t> ProgramCounterReadTargets(const std::string& name) {
    std::vector<uint32_t> targets;
    const fs::path listing = fs::path(RECOMP_GUEST_PROGRAMS_DIR) / (name + ".objdump.txt");
    if (!fs::exists(listing)) return targets;
    const std::string text = ReadFile(listing);
    static const std::regex read(R"(\tbcl\s+20,4\*cr7\+so,([0-9a-f]{8}))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), read); it != std::sregex_iterator(); ++it)
        targets.push_back(static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16)));
    return targets;
}

// The entry points of the functions the translation wrote, from its metadata.
std::set<uint32_t> TranslatedEntries(const Workspace& workspace, const std::string& name) {
    const std::string metadata = ReadFile(workspace.Root / "build" / name / "base_translation_output.json");
    static const std::regex entry(R"("entryPoint":([0-9]+))");
    std::set<uint32_t> entries;
    for (auto it = std::sregex_iterator(metadata.begin(), metadata.end(), entry); it != std::sregex_iterator(); ++it)
        entries.insert(static_cast<uint32_t>(std::stoul((*it)[1])));
    return entries;
}

TEST_P(TranslatedProgram, PrintsAndExitsAsUnderQemu) {
    const GuestProgram& program = GetParam();
    const char* optIn = std::getenv("RECOMP_LONG_TESTS");
    if (program.Long && (optIn == nullptr || std::string(optIn) != "1"))
        GTEST_SKIP() << "set RECOMP_LONG_TESTS=1 to translate the static glibc program";
    const fs::path elf = fs::path(RECOMP_GUEST_PROGRAMS_DIR) / (program.Name + ".elf");
    if (WholeRoadLeftToTheMainBuild(elf)) GTEST_SKIP() << "a static glibc program's whole road runs in the main build";
    CapturedOutput reference = RunProcess(RECOMP_QEMU_PPC, {"-cpu", "750", elf.string()});

    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    CapturedOutput build = BuildTranslated(program, workspace);
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    EXPECT_EQ(Steps(build.StandardOutput).front(), "translate");
    // Position-independent code reading its own address calls nothing: no function is
    // translated at such a read's target.
    const std::set<uint32_t> entries = TranslatedEntries(workspace, program.Name);
    EXPECT_FALSE(entries.empty());
    for (uint32_t target : ProgramCounterReadTargets(program.Name))
        EXPECT_FALSE(entries.contains(target)) << fmt::format("a function at 0x{:08X}", target);
    if (program.KeepsUnsupportedInstructions) {
        EXPECT_NE(build.StandardOutput.find("[translator] DEVELOPER OUTPUT: building "), std::string::npos);
    }
    if (program.StrongSymbolsMapped) {
        EXPECT_TRUE(std::regex_search(build.StandardOutput,
                                      std::regex(R"(\[translator\] [1-9][0-9,]* function start\(s\) found in data tables, )")))
            << Described(build);
    }
    CapturedOutput run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, reference.ExitStatus) << Described(run);
    EXPECT_EQ(run.StandardOutput, reference.StandardOutput);

    // Only code is translated: no function starts outside the text sections (a guarded
    // call of an undefined weak function branches to where no section lies).
    const DolFile dol = DolFile::Load((fs::path(RECOMP_GUEST_PROGRAMS_DIR) / (program.Name + ".dol")).string());
    const std::regex file(R"(func_([0-9A-F]{8})\.cpp)");
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(workspace.OutputRoot(program.Name) / "functions")) {
        std::smatch match;
        const std::string name = entry.path().filename().string();
        if (!std::regex_match(name, match, file)) continue;
        const uint32_t address = static_cast<uint32_t>(std::stoul(match[1], nullptr, 16));
        bool inText = false;
        for (const DolSection& section : dol.Sections())
            inText = inText || (section.Kind == DolSectionKind::Text && address >= section.Address &&
                                address - section.Address < section.Size);
        EXPECT_TRUE(inText) << name;
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// The guest programs of the tests that qemu-ppc runs (small holds paired singles, which it
// does not): freestanding ones, a static glibc C one and the static glibc + libstdc++ one.
INSTANTIATE_TEST_SUITE_P(GuestPrograms, TranslatedProgram,
                         ::testing::Values(GuestProgram{"runtime_entry_program"}, GuestProgram{"switch_fixture"},
                                           GuestProgram{"outside_call"},
                                           GuestProgram{"computed_goto"}, GuestProgram{"landing_pads"},
                                           GuestProgram{"landing_pad_encodings"}, GuestProgram{"setjmp_errors", true},
                                           GuestProgram{"unsupported_fixture", true},
                                           GuestProgram{"glibc_dispatch", true},
                                           GuestProgram{"data_tables", true, false, false, true},
                                           GuestProgram{"large", true, true},
                                           GuestProgram{"large_without_refusals", true, true},
                                           GuestProgram{"large", true, true, true}),
                         [](const ::testing::TestParamInfo<GuestProgram>& info) {
                             return info.param.Name + (info.param.Optimised ? "_release" : "");
                         });

// A release project refuses what the lifter cannot translate: the translation stops at the
// first such instruction, and nothing is built.
TEST(TranslatedProgramRefusal, AReleaseProjectStopsAtAnUnsupportedInstruction) {
    const fs::path programs = RECOMP_GUEST_PROGRAMS_DIR;
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    const std::string dol = ReadFile(programs / "unsupported_fixture.dol");
    WriteText(workspace.Root / "projects" / "release" / "main.dol", dol);
    workspace.AddProject("release", dol, "projects/release/main.dol");
    CapturedOutput build = workspace.Build();
    EXPECT_NE(build.ExitStatus, 0);
    EXPECT_EQ(Steps(build.StandardOutput), std::vector<std::string>{"translate"});
    EXPECT_TRUE(std::regex_search(build.StandardOutput,
                                  std::regex(R"(\[translator\] Error: UNIMPLEMENTED 0x[0-9A-F]{8}: xo_654  \(0x7C00051D\))")))
        << Described(build);
    // Then the function whose walk met it, and how the run came to walk that function.
    EXPECT_TRUE(std::regex_search(build.StandardOutput,
                                  std::regex(R"(\n\[translator\] The walk of func_[0-9A-F]{8} reached it; that function )"
                                             R"(was reached by a call from the function at 0x[0-9A-F]{8}\.\n)")))
        << Described(build);
    EXPECT_FALSE(fs::exists(workspace.Program()));
}

// The translation's code takes its RAM window's base and size as constants of its build. A
// project whose RAM is larger than the default window starts its stack above that window's
// end: code built for any other window than the manifest's would fault on the first push,
// or the start-up would refuse it.
TEST(TranslatedProgramRamWindow, TheCodeChecksTheWindowOfItsOwnManifest) {
    const fs::path elf = fs::path(RECOMP_GUEST_PROGRAMS_DIR) / "runtime_entry_program.elf";
    CapturedOutput reference = RunProcess(RECOMP_QEMU_PPC, {"-cpu", "750", elf.string()});
    ASSERT_EQ(reference.ExitStatus, 42) << Described(reference);
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    GuestProgram program{"runtime_entry_program"};
    program.RamSize = 0x02000000u;
    CapturedOutput build = BuildTranslated(program, workspace);
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    CapturedOutput run = RunProcess(workspace.Program().string());
    EXPECT_EQ(run.ExitStatus, reference.ExitStatus) << Described(run);
    EXPECT_EQ(run.StandardOutput, reference.StandardOutput);
}

// A transfer that no translated frame owns (a longjmp into a function without landing pads)
// would return somewhere wrong: the translated program stops, naming the target and the
// stack pointer, where the processor goes on.
TEST(TranslatedProgramNonLocalReturn, ATransferNoFrameOwnsStopsTheProgram) {
    const fs::path elf = fs::path(RECOMP_GUEST_PROGRAMS_DIR) / "landing_pads.elf";
    CapturedOutput reference = RunProcess(RECOMP_QEMU_PPC, {"-cpu", "750", elf.string(), "unowned"});
    ASSERT_EQ(reference.ExitStatus, 51) << Described(reference);
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    CapturedOutput build = BuildTranslated(GuestProgram{"landing_pads"}, workspace);
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    CapturedOutput run = RunProcess(workspace.Program().string(), {"unowned"});
    EXPECT_NE(run.ExitStatus, 0) << Described(run);
    EXPECT_NE(run.ExitStatus, reference.ExitStatus) << Described(run);
    EXPECT_TRUE(std::regex_search(
        run.StandardError,
        std::regex(fmt::format("\\[runtime\\] fatal: non-local return to guest address 0x{:08X} with stack pointer "
                               "0x[0-9A-F]{{8}}, which no translated frame owns",
                               SymbolAddress(elf, "lp_no_guard_resume")))))
        << Described(run);
}

// The runtime's Linux services to a static glibc program, translated once: each case runs
// beside qemu-ppc, both in an empty folder of their own, with the same output and status
// (and for a fault the runtime's message); a case that makes files leaves none behind.
TEST(TranslatedRuntimeServices, EachCaseEndsAsUnderQemu) {
    const fs::path elf = fs::path(RECOMP_GUEST_PROGRAMS_DIR) / "runtime_services.elf";
    if (WholeRoadLeftToTheMainBuild(elf)) GTEST_SKIP() << "a static glibc program's whole road runs in the main build";
    struct Case {
        std::string argument;
        std::string message;  // what the runtime says on standard error, as a pattern
    };
    const Case cases[] = {
        {"files", ""},
        {"heap", ""},
        {"fill", ""},
        {"read", "guest read of 4 bytes at 0x00000010 outside guest memory"},
        {"write", "guest write of 4 bytes at 0xF0000000 outside guest memory"},
        {"call", fmt::format("call to guest address 0x{:08X}, where no function is registered",
                             SymbolAddress(elf, "no_code"))},
        {"call-unmapped", "call to guest address 0x00000100, where no function is registered"},
        {"recursion", fmt::format("the host stack overflowed in translated code \\(runaway guest recursion\\?\\) at "
                                  "guest function 0x{:08X}",
                                  SymbolAddress(elf, "depth"))},
    };
    TempDir dir;
    Workspace workspace(dir.Path() / "workspace");
    CapturedOutput build = BuildTranslated(GuestProgram{"runtime_services", true}, workspace);
    ASSERT_EQ(build.ExitStatus, 0) << Described(build);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const fs::path underQemu = dir.Path() / ("qemu-" + c.argument);
        const fs::path translated = dir.Path() / ("translated-" + c.argument);
        fs::create_directories(underQemu);
        fs::create_directories(translated);
        // The host stack at Linux's default size: an unlimited one would outlast the guest's.
        const auto inFolder = [](const fs::path& folder, std::vector<std::string> command) {
            command.insert(command.begin(), {"-c", "ulimit -s 8192 && cd \"$1\" && shift && exec \"$@\"", "sh",
                                             folder.string()});
            return RunProcess("sh", command);
        };
        CapturedOutput reference =
            inFolder(underQemu, {RECOMP_QEMU_PPC, "-cpu", "750", elf.string(), c.argument});
        CapturedOutput run = inFolder(translated, {workspace.Program().string(), c.argument});
        EXPECT_EQ(run.ExitStatus, reference.ExitStatus) << Described(run) << "\nqemu-ppc: " << Described(reference);
        EXPECT_EQ(run.StandardOutput, reference.StandardOutput);
        if (!c.message.empty()) {
            EXPECT_TRUE(std::regex_search(run.StandardError, std::regex("\\[runtime\\] fatal: " + c.message)))
                << Described(run);
        }
        EXPECT_TRUE(fs::is_empty(translated));
    }
}

// The sample's result, reduced to an exit status, as its C source computes it on the host.
int SampleStatusOnTheHost(const fs::path& work) {
    const fs::path executable = work / "sample-host";
    CapturedOutput compiled =
        RunProcess(RECOMP_HOST_CC, {"-O2", "-o", executable.string(),
                                    (SourceDir() / "projects" / "sample" / "src" / "sample.c").string()});
    EXPECT_EQ(compiled.ExitStatus, 0) << Described(compiled);
    return RunProcess(executable.string()).ExitStatus;
}

TEST(TranslatedSample, TheSetupInstallsItFromADiscImageAndLaunchRunsIt) {
    setup::test::FakeHome home;
    TempDir dir;
    const fs::path sample = SourceDir() / "projects" / "sample";
    const std::string dol = ReadFile(sample / "build" / "sample.dol");
    setup::test::FakeWorkspace disc = setup::test::MakeWorkspace(dir.Path(), "", dol);
    WriteText(disc.DiscContent / "sys" / "boot.bin", "SAMPLE01 header");
    ScopedEnvironment gameId("FAKE_GAME_ID", "SAMPLE");
    fs::remove_all(disc.Root / "projects");
    Workspace workspace(disc.Root);
    // The bundled project as it stands, with the program its build placed beside it.
    for (const char* file : {"recomp.yml", "build/sample.dol", "build/sample.map"})
        WriteText(workspace.Root / "projects" / "sample" / file, ReadFile(sample / file));
    ScopedEnvironment jobs("CMAKE_BUILD_PARALLEL_LEVEL", "4");
    ScopedEnvironment unoptimised("CMAKE_BUILD_TYPE", "Debug");

    const fs::path install = dir.Path() / "install";
    CapturedOutput installed =
        RunProcess(KVSE1_SETUP_BINARY, {"install", "--workspace", disc.Root.string(), "--install-dir", install.string(),
                                        "--disc-tool-bin", disc.DiscTool.string(), "--game", disc.DiscImage.string(),
                                        "--translator-bin", RECOMP_TRANSLATOR});
    ASSERT_EQ(installed.ExitStatus, 0) << Described(installed);
    CapturedOutput launched = RunProcess(KVSE1_SETUP_BINARY, {"launch"});
    EXPECT_EQ(launched.ExitStatus, SampleStatusOnTheHost(dir.Path())) << Described(launched);
}

#endif

}  // namespace
}  // namespace recomp::test
