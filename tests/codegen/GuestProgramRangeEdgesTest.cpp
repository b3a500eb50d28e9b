// The leaf functions of the range-edges guest program, translated whole with the memory-range
// lowering and stack-slot elisions on and with them off, compiled into one host program
// under AddressSanitizer and run on equal prepared states with their pointer arguments at the
// edges of guest RAM. Guest RAM is placed once right below the hardware-register window and
// once right above it, so a range that runs past either edge of RAM reaches device registers:
// its resolution must fail and each access take the checked path to the device handlers, in
// the same order as the code without ranges; so must a counted loop's check of the span of
// its passes, which leaves the passes that reach the devices to the checked code. A range
// resolved or a span passed past the end of RAM would read outside the host buffer, which
// AddressSanitizer reports.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "codegen/context/CxxEmissionResult.h"
#include "core/TranslatorError.h"
#include "driver/FunctionTranslator.h"
#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

#ifdef RECOMP_GUEST_PROGRAMS_DIR

// A pointer argument and the bytes the function touches around it.
struct PointerArgument {
    int Register;
    int32_t Low;   // lowest byte touched, relative to the pointer
    int32_t High;  // one past the highest byte
    int32_t Width = 4;  // of its widest access: a shift by less would split an access across an edge
};

struct Leaf {
    const char* Name;
    std::vector<PointerArgument> Pointers;
    // Registers that hold plain values (counts, identifiers).
    std::vector<std::pair<int, uint32_t>> Values;
};

const std::vector<Leaf>& Leaves() {
    static const std::vector<Leaf> leaves = {
        {"copy_words", {{3, 0, 48}, {4, 0, 48}}, {}},
        {"mix_words", {{3, 0, 40}}, {}},
        {"mix_words_before", {{3, -32, 0}}, {}},
        {"sum_halves", {{3, 0, 24}}, {}},
        {"sum_bytes", {{3, 0, 16}}, {}},
        {"init_object", {{3, 0, 28}}, {{4, 0x89ABCDEFu}}},
        {"interleave", {{3, 0, 32}, {4, 0, 32}, {5, 0, 64}}, {}},
        {"dot8", {{3, 0, 64, 8}, {4, 0, 64, 8}}, {}},
        {"transform", {{3, 0, 48}, {4, 0, 12}, {5, 0, 12}}, {}},
        {"walk_header", {{3, 0, 32}, {4, 0, 12}}, {{5, 3}}},
        {"select_fields", {{3, 0, 44}}, {{4, 1}}},
        {"select_fields", {{3, 0, 44}}, {{4, 2}}},
        {"scan_against", {{3, 0, 32}, {4, 0, 160}}, {{5, 5}}},
        {"walk_records", {{3, 0, 48}}, {{4, 3}}},
        {"walk_records", {{3, 0, 16}}, {{4, 1}}},
        {"fill_words", {{3, 0, 20}}, {{4, 5}, {5, 0xC0FFEEu}}},
        {"fill_words", {{3, 0, 4}}, {{4, 1}, {5, 0xBEEFu}}},
        {"reverse_halves", {{3, -14, 0, 2}, {4, 0, 7, 1}}, {{5, 7}}},
    };
    return leaves;
}

// Guest RAM: 1 MiB ending where the hardware window begins, or starting where it ends.
struct RamLayout {
    const char* Name;
    uint32_t Base;
};
constexpr RamLayout kBelowDevices{"below the devices", 0xCBF00000u};
constexpr RamLayout kAboveDevices{"above the devices", 0xCE000000u};
constexpr uint32_t kRamSize = 0x100000u;

// Where the pointers go. Without a stride only the first is placed and the others stay at
// spots of their own inside RAM; with one, pointer i is placed like the first and moved by
// i strides, so the runs alias.
struct Placement {
    const char* Name;
    const RamLayout* Layout;
    // A pointer's value from the bytes its function touches around it.
    uint32_t (*Place)(const PointerArgument&);
    std::optional<int32_t> AliasStride;
};

const std::vector<Placement>& Placements() {
    static const std::vector<Placement> placements = {
        {"inside RAM", &kBelowDevices, [](const PointerArgument& p) { return 0xCBF40000u - p.Low; }, std::nullopt},
        {"ending on RAM's last byte", &kBelowDevices, [](const PointerArgument& p) { return 0xCC000000u - p.High; }, std::nullopt},
        {"its last access in the devices", &kBelowDevices,
         [](const PointerArgument& p) { return 0xCC000000u - p.High + p.Width; }, std::nullopt},
        {"wholly in the devices", &kBelowDevices, [](const PointerArgument& p) { return 0xCC002000u - p.Low; }, std::nullopt},
        {"every pointer on RAM's last bytes", &kBelowDevices,
         [](const PointerArgument& p) { return 0xCC000000u - p.High; }, 0},
        {"starting on RAM's first byte", &kAboveDevices, [](const PointerArgument& p) { return 0xCE000000u - p.Low; },
         std::nullopt},
        {"its first access in the devices", &kAboveDevices,
         [](const PointerArgument& p) { return 0xCE000000u - p.Low - p.Width; }, std::nullopt},
        {"every pointer with its first access in the devices", &kAboveDevices,
         [](const PointerArgument& p) { return 0xCE000000u - p.Low - p.Width; }, 0},
        {"every pointer one word apart", &kAboveDevices, [](const PointerArgument& p) { return 0xCE040000u - p.Low; }, 4},
    };
    return placements;
}

std::string RegisterSetup(const Leaf& leaf, const Placement& placement) {
    std::string s;
    for (size_t i = 0; i < leaf.Pointers.size(); ++i) {
        const PointerArgument& p = leaf.Pointers[i];
        const uint32_t n = static_cast<uint32_t>(i);
        const uint32_t value = i == 0 || placement.AliasStride
                                   ? placement.Place(p) + n * static_cast<uint32_t>(placement.AliasStride.value_or(0))
                                   : placement.Layout->Base + 0x60000u + 0x1000u * n - p.Low;
        s += fmt::format("ctx->gpr[{}] = 0x{:08X}u; ", p.Register, value);
    }
    for (const auto& [reg, value] : leaf.Values) s += fmt::format("ctx->gpr[{}] = 0x{:08X}u; ", reg, value);
    return s;
}

std::string Rename(std::string code, const std::string& from, const std::string& to) {
    for (size_t at = code.find(from); at != std::string::npos; at = code.find(from, at + to.size()))
        code.replace(at, from.size(), to);
    return code;
}

const char* kHarness = R"(#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>
#include "guest_abi/guest_abi.h"

// A signed compare built from the carry takes the place of its adde's sum, which leaves the
// adde's carry-in set and unread (the host compiler drops it).
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"

// Device registers answer a value of their address and record every access in order, so
// two runs agree only when they touched the same registers in the same order.
static uint64_t g_deviceLog = 0;
static uint64_t DeviceRead(uint32_t address, uint32_t size) {
    g_deviceLog = g_deviceLog * 1000003u + address * 31u + size;
    return (uint64_t{address} * 0x9E3779B97F4A7C15ull) ^ size;
}
static void DeviceWrite(uint32_t address, uint32_t size, uint64_t value) {
    g_deviceLog = g_deviceLog * 1000003u + address * 37u + size * 7u + value;
}
struct Outcome { CpuContext Context; std::vector<uint8_t> Ram; uint64_t DeviceLog; };
static CpuContext g_context;
static void Prepare(uint32_t ramBase) {
    g_context = CpuContext{};
    SetCurrentCpuContext(&g_context);
    Memory::Initialize(ramBase, 0x100000u);
    Memory::SetMmioHandlers(&DeviceRead, &DeviceWrite);
    uint8_t* ram = Memory::GetPointer(ramBase, 0x100000u);
    for (uint32_t i = 0; i < 0x100000u; ++i) ram[i] = static_cast<uint8_t>(i * 7u + (i >> 8) + 3u);
    for (int n = 0; n < 32; ++n) { g_context.gpr[n] = 0x1000u * n; g_context.fpr[n].raw = 0x3FF0000000000000ull + n; }
    g_context.gpr[1] = ramBase + 0x80000u;
    g_deviceLog = 0;
}
static Outcome Finish(uint32_t ramBase) {
    const uint8_t* ram = Memory::GetPointer(ramBase, 0x100000u);
    return Outcome{g_context, std::vector<uint8_t>(ram, ram + 0x100000u), g_deviceLog};
}
static bool Same(const Outcome& a, const Outcome& b) {
    if (std::memcmp(&a.Context, &b.Context, sizeof a.Context) != 0) { std::printf("  registers differ\n"); return false; }
    if (a.Ram != b.Ram) { std::printf("  RAM differs\n"); return false; }
    if (a.DeviceLog != b.DeviceLog) { std::printf("  device accesses differ\n"); return false; }
    return true;
}
)";

TEST(GuestProgramRangeEdges, RangeLoweredLeavesBehaveAlikeAtTheEdgesOfGuestRam) {
    const std::string stem = fmt::format("{}/range_edges", RECOMP_GUEST_PROGRAMS_DIR);
    DolFile dol = DolFile::Load(stem + ".dol");
    auto image = std::make_shared<const ProgramImage>(ProgramImageBuilder::Build(dol, 0x80000000, 0x01800000));
    const FunctionMap map = FunctionMap::Load(stem + ".map");
    FunctionTranslator translator(image);
    TranslationOptions on;
    on.KnownFunctionEntryPoints =
        std::make_shared<const KnownFunctionEntries>(map.Addresses().begin(), map.Addresses().end());
    TranslationOptions off = on;
    off.EnableMemoryRangeLowering = false;
    off.EnableStackSlotElision = false;

    std::string program = kHarness;
    std::string runs;
    std::vector<std::string> expected;
    std::set<std::string> emitted, unranged, counted, versioned, enteredRanges;
    for (const Leaf& leaf : Leaves()) {
        if (emitted.insert(leaf.Name).second) {
            uint32_t entry = 0;
            for (const auto& [address, name] : map.NamesByAddress())
                if (name == leaf.Name) entry = address;
            ASSERT_NE(entry, 0u) << leaf.Name;
            const std::string symbol = fmt::format("func_{:08X}", entry);
            const FunctionTranslationResult withPasses = translator.Translate(entry, &on);
            const FunctionTranslationResult without = translator.Translate(entry, &off);
            ASSERT_TRUE(withPasses.Emission && without.Emission) << leaf.Name;
            EXPECT_EQ(without.Emission->Code.find("ResolveRangeHost"), std::string::npos) << leaf.Name;
            EXPECT_EQ(without.Emission->Code.find("CountedLoopInRam"), std::string::npos) << leaf.Name;
            if (withPasses.Emission->Code.find("ResolveRangeHost") == std::string::npos) unranged.insert(leaf.Name);
            if (withPasses.Emission->Code.find("CountedLoopInRam") != std::string::npos) counted.insert(leaf.Name);
            if (withPasses.Emission->Code.find("if ((guest_range_") != std::string::npos) versioned.insert(leaf.Name);
            if (withPasses.Emission->Code.find("= loop_range") != std::string::npos) enteredRanges.insert(leaf.Name);
            program += Rename(withPasses.Emission->Code, symbol, std::string("ranged_") + leaf.Name);
            program += Rename(without.Emission->Code, symbol, std::string("checked_") + leaf.Name);
        }
        std::string values;
        for (const auto& [reg, value] : leaf.Values) values += fmt::format(" r{}={}", reg, value);
        for (const Placement& placement : Placements()) {
            const std::string id = fmt::format("{}{}, {}", leaf.Name, values, placement.Name);
            runs += fmt::format(
                "    {{\n        CpuContext* ctx = &g_context;\n"
                "        Prepare(0x{0:08X}u); {1}ranged_{2}(ctx); const Outcome a = Finish(0x{0:08X}u);\n"
                "        Prepare(0x{0:08X}u); {1}checked_{2}(ctx); const Outcome b = Finish(0x{0:08X}u);\n"
                "        if (Same(a, b)) std::printf(\"ok {3}\\n\"); else {{ std::printf(\"FAIL {3}\\n\"); ++failures; }}\n"
                "    }}\n",
                placement.Layout->Base, RegisterSetup(leaf, placement), leaf.Name, id);
            expected.push_back(id);
        }
    }
    // A leaf without ranges would only compare the code with itself; the counted loops move
    // their pointers every pass and have none, but check the span of their passes instead
    // (walk_header's loop for its trail; the header's words go through a range).
    EXPECT_EQ(unranged, (std::set<std::string>{"walk_records", "fill_words", "reverse_halves"}));
    EXPECT_EQ(counted, (std::set<std::string>{"walk_header", "walk_records", "fill_words", "reverse_halves"}));
    EXPECT_EQ(versioned, (std::set<std::string>{"copy_words", "init_object", "interleave", "mix_words", "mix_words_before",
                                               "scan_against", "select_fields", "sum_bytes", "sum_halves", "walk_header"}));
    // The fixed record's range is resolved, and its words read, as its loop is entered.
    EXPECT_EQ(enteredRanges, (std::set<std::string>{"scan_against"}));
    program += "\nint main() {\n    int failures = 0;\n" + runs + "    return failures;\n}\n";

    test::TempDir dir;
    const std::string source = dir.Write("range_edges.cpp", program);
    const std::string executable = (dir.Path() / "range_edges").string();
    const test::HostCommandResult build = test::RunHostCommand(fmt::format(
        "'{}' -std=c++20 -O1 -g -fsanitize=address,undefined -fno-sanitize-recover=all -D_GLIBCXX_SANITIZE_VECTOR "
        "-Wall -Wextra -Werror -I'{}' -o '{}' '{}' 2>&1",
        RECOMP_HOST_CXX, (test::SourceDir() / "runtime" / "include").string(), executable, source));
    ASSERT_EQ(build.Status, 0) << build.Output.substr(0, 20000);
    const test::HostCommandResult run = test::RunHostCommand("ASAN_OPTIONS=detect_leaks=0 '" + executable + "' 2>&1");
    EXPECT_EQ(run.Status, 0) << run.Output.substr(0, 20000);
    for (const std::string& id : expected)
        EXPECT_NE(run.Output.find("ok " + id + "\n"), std::string::npos) << id << "\n" << run.Output.substr(0, 20000);
}

#endif

}  // namespace
}  // namespace recomp
