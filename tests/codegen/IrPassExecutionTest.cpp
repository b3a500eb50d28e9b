// Straight-line guest code emitted before and after the IR-to-IR passes, compiled together
// against the runtime headers and run on the same prepared guest state: the two forms must
// leave equal registers, RAM and device writes. The RAM window ends where the hardware
// window begins, so ranges resolved at its last bytes, ranges that run into the hardware
// registers (which must not resolve, each access taking its checked path) and ranges wholly
// inside them all run.

#include <filesystem>
#include <functional>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "IrPassTestSupport.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/emit/InstructionEmitter.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/leaf/LeafStackFprSaveRestore.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/stack_slots/OverwrittenPsqStackLoads.h"
#include "core/TranslatorError.h"
#include "ir/IrRegisterDataFlow.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

using namespace test;

// One comparison: Function is emitted as it stands and again after Pass, and both forms run once
// for each pair in Bases.
struct PassCase {
    std::string Name;
    IrFunction Function;
    // The environment handed in is the one the result is emitted with, so a type the pass records
    // there for a temporary reaches the declarations written by EmitBody.
    std::function<IrFunction(const IrFunction&, RepresentationEnvironment&)> Pass;
    // Guest addresses for r3 and r4 to run with; r1 is always a RAM stack pointer.
    std::vector<std::pair<uint32_t, uint32_t>> Bases;
    // Stack bytes [r1 + begin, r1 + end) that the pass may leave unwritten: slots of a
    // frame that is dead once the function returns.
    std::pair<int32_t, int32_t> DeadFrame{0, 0};
};

// The generated program spells out this base, the window size and r1 as literals, so a change here
// has to be made there as well.
constexpr uint32_t kRamBase = 0xCBF00000u;  // window of 1 MiB ending at the hardware window; r1 = 0xCBF80000

// Reads 4 * count + 4 bytes from r3 and then writes them through r4. For a count of 8 the words go
// to r5 to r12 and two halfwords at offsets 32 and 34 go to r20 and r21. A count above 15 would
// run the word registers into r20. Every load comes before the first store, so overlapping source
// and destination have one defined result.
std::vector<IrInstructionPtr> WordCopy(int count) {
    std::vector<IrInstructionPtr> block;
    for (int i = 0; i < count; ++i) block.push_back(Load(fmt::format("r{}_1", 5 + i), "r3_0", 4 * i));
    block.push_back(Load("r20_1", "r3_0", 2 * count * 2, 2));
    block.push_back(Load("r21_1", "r3_0", 2 * count * 2 + 2, 2));
    // The words are stored in reverse, the first one at the highest offset, so the lowest address
    // of the range is not that of its first access.
    for (int i = 0; i < count; ++i) block.push_back(Store("r4_0", 4 * (count - 1 - i), R(fmt::format("r{}_1", 5 + i))));
    // Only one byte of the halfword is stored, which leaves the destination byte at 4 * count + 1
    // untouched; a pass must not write it.
    block.push_back(Store("r4_0", 4 * count, R("r20_1"), 1));
    block.push_back(Store("r4_0", 4 * count + 2, R("r21_1"), 2));
    return block;
}

// Gives the lowering the signature that PassCase::Pass needs. The environment stays as it was, so
// temporaries get their default types.
IrFunction Lowered(const IrFunction& f, RepresentationEnvironment&) { return GuestMemoryRangeLowering::Lower(f, 2, true, false); }

std::vector<PassCase> Cases() {
    // For the 36-byte word copy, the fourth pair reads 16 bytes of RAM from 0xCBFFFFF0 and the
    // other 20 from 0xCC000000 on. In the last pair the destination starts one word into the
    // source, so a store moved ahead of a load would change the result.
    const std::vector<std::pair<uint32_t, uint32_t>> edges = {
        {kRamBase + 0x40000, kRamBase + 0x80100},  // inside RAM
        {kRamBase, kRamBase + 0x40},                // at the window's first byte
        {0xCBFFFFC0u, 0xCBFFFFC0u},                 // the same bytes, ending at the last byte
        {0xCBFFFFF0u, 0xCBFFFFF8u},                 // running into the hardware registers
        {0xCC002000u, 0xCC003000u},                 // inside the hardware window
        {kRamBase + 0x100, kRamBase + 0x104},       // overlapping source and destination
    };
    std::vector<PassCase> cases;
    cases.push_back({"word and halfword copy", FunctionOf(WordCopy(8)), Lowered, edges});
    // t is r3 + 16, so the accesses at t - 16 and t - 8 are really at r3 + 0 and r3 + 8 and join
    // the one at r3 + 12 in a single run of bytes. r7_1 is not stored, but it is still compared as
    // a register.
    cases.push_back({"floats and an address temporary",
                     FunctionOf({Binary("t", R("r3_0"), C(16)), Load("f1_1", "t", -16, 8), Load("f2_1", "t", -8, 4), Load("f3_1", "r3_0", 12, 4),
                      Load("r5_1", "t", 0), Binary("r6_1", R("r5_1"), C(3)), Load("r7_1", "t", 4), Store("r4_0", 0, R("f1_1"), 8),
                      Store("r4_0", 8, R("f3_1"), 4), Store("r4_0", 12, R("f2_1"), 4), Store("r4_0", 16, R("r6_1"))}),
                     Lowered, edges});
    cases.push_back({"quantized accesses",
                     FunctionOf({Binary("t", R("r3_0"), C(8)), PsqLoad("f1_1", "r3_0", 0, 2), PsqLoad("f2_1", "t", 1, 3),
                      Binary("u", R("r4_0"), C(8)), PsqStore("r4_0", "f1_1", 0, 3), PsqStore("u", "f2_1", 0, 2)}),
                     Lowered, edges});
    // r3_0 and r3_1 are both ctx->gpr[3], with different values: the mask turns 0xCBF40040 into
    // 0xCBF40000. The later loads must use the new one. The shared edges are not used here because
    // several are already multiples of 0x100, which the mask would leave as they are.
    cases.push_back({"a redefined base inside the block",
                     FunctionOf({Load("r5_1", "r3_0", 0), Load("r8_1", "r3_0", 8), Binary("r3_1", R("r3_0"), C(0xFFFFFF00ll), "and"),
                      Load("r6_1", "r3_1", 0), Load("r7_1", "r3_1", 4), Store("r4_0", 0, R("r6_1")), Store("r4_0", 4, R("r7_1"))}),
                     Lowered,
                     {{kRamBase + 0x40040, kRamBase + 0x80100}}});
    // Ranges across blocks: a loop that moves the base must not be served from the range
    // resolved before it, one that leaves the base alone may be.
    auto loop = [](IrInstructionPtr inLoop) {
        // The counter r8 goes from 0 to 4, so the body runs four times, adding the word at r3 + 8
        // to r7. No phis are needed, since all versions of a guest register share one ctx field
        // and the new value is simply there on the next round.
        return FunctionOf({
            BlockOf("0x80000000", {Load("r5_1", "r3_0", 0), Load("r6_1", "r3_0", 4), Assign("r7_1", C(0)), Assign("r8_1", C(0)),
                                   Jump("0x80000010")}),
            BlockOf("0x80000010", {Load("r9_1", "r3_0", 8), Binary("r7_2", R("r7_1"), R("r9_1")), inLoop,
                                   Binary("r8_2", R("r8_1"), C(1)), SetCr(0, R("r8_2"), C(4)),
                                   Branch("0x80000010", "0x80000020", "cr0", "blt")}),
            BlockOf("0x80000020", {Store("r4_0", 0, R("r7_2")), Store("r4_0", 4, R("r5_1")), Store("r4_0", 8, R("r6_1")), Return()}),
        });
    };
    cases.push_back({"a loop reading through the entry base", loop(Comment("body")), Lowered, edges});
    // The base moves after the load, so the four rounds read r3 + 8, + 12, + 16 and + 20. Serving
    // them from a fixed place would add the first word four times.
    cases.push_back({"a loop that moves the base", loop(Binary("r3_1", R("r3_0"), C(4))), Lowered, edges});
    // Run starts r5 at 0x5000, so beq is not taken and the arm that reads r3 + 8 and r3 + 12 is
    // executed. The arms read different words, which shows whether a range from one was used for
    // the other.
    cases.push_back({"branch arms",
                     FunctionOf({
                         BlockOf("0x80000000", {SetCr(0, R("r5_0"), C(0)), Branch("0x80000010", "0x80000020", "cr0", "beq")}),
                         BlockOf("0x80000010", {Load("r6_1", "r3_0", 0), Load("r7_1", "r3_0", 4), Jump("0x80000030")}),
                         BlockOf("0x80000020", {Load("r6_1", "r3_0", 8), Load("r7_1", "r3_0", 12), Jump("0x80000030")}),
                         BlockOf("0x80000030", {Store("r4_0", 0, R("r7_1")), Store("r4_0", 4, R("r6_1")), Return()}),
                     }),
                     Lowered, edges});
    // One pair inside RAM is enough for the stack passes, whose addresses come from r1.
    const std::vector<std::pair<uint32_t, uint32_t>> anywhere = {{kRamBase + 0x40000, kRamBase + 0x40000}};
    // The second load of f31 replaces what the first one put there, with no use in between, so the
    // first can go. The comment instruction stands between them to show that it does not hinder
    // the match.
    cases.push_back({"overwritten quantized stack reload",
                     FunctionOf({Binary("t", R("r1_0"), C(0x38)), PsqLoad("f31_5", "t"), Comment("restore"), Load("f31_6", "r1_0", 0x30, 8)}),
                     [](const IrFunction& f, RepresentationEnvironment&) {
                         return OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(f);
                     },
                     anywhere});
    // f31 is saved at r1 + 0x28, overwritten with f1 / f2 and reloaded. Without the save those
    // eight stack bytes keep their old content, hence the dead range 0x28 to 0x30; f31 itself must
    // still end with its entry value.
    cases.push_back({"leaf FPR save and restore",
                     FunctionOf({Store("r1_0", 0x28, R("f31_0"), 8), Binary("f31_1", R("f1_0"), R("f2_0"), "fdiv"),
                      Store("r4_0", 0, R("f31_1"), 8), Load("f31_4", "r1_0", 0x28, 8), Return()}),
                     LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore, anywhere, {0x28, 0x30}});
    // The paired store adds eight bytes at r1 + 0x30, so the dead range ends at 0x38.
    cases.push_back({"leaf FPR save and restore, paired form",
                     FunctionOf({Store("r1_0", 0x28, R("f31_0"), 8), Binary("t1", R("r1_0"), C(0x30)), PsqStore("t1", "f31_0"),
                      Binary("f31_1", R("f1_0"), R("f2_0"), "fdiv"), Store("r4_0", 0, R("f31_1"), 8), Binary("t2", R("r1_0"), C(0x30)),
                      PsqLoad("f31_3", "t2"), Load("f31_4", "r1_0", 0x28, 8), Return()}),
                     LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore, anywhere, {0x28, 0x38}});
    return cases;
}

// The C++ of a function body, every temporary and range pointer declared first; blocks
// end in the gotos and returns of their closing instructions.
std::string EmitBody(const IrFunction& function, const RepresentationEnvironment& representations) {
    std::set<std::string> locals;
    std::set<std::string> targets;
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            // Names are collected from uses as well as definitions, so one that is only read is
            // declared too. Guest registers are left out because they live in ctx.
            auto add = [&](std::string_view name) {
                if (!RegisterNames::IsGuestRegister(name)) locals.emplace(name);
            };
            IrRegisterDataFlow::ForEachDefinition(*instruction, add);
            IrRegisterDataFlow::ForEachUse(*instruction, add);
            // Only labels that something jumps to are written out: an unused label is a warning
            // under -Wall, and -Werror would turn it into a failed build.
            if (const auto* jump = instruction->As<IrJump>()) targets.insert(jump->TargetLabel());
            if (const auto* branch = instruction->As<IrBranch>()) {
                targets.insert(branch->TrueLabel());
                targets.insert(branch->FalseLabel());
            }
        }
    }
    std::string body;
    // The declarations have to come before every label, because C++ does not let a goto jump
    // forward over an initialised variable into its scope. Each name starts as zero or a null
    // pointer.
    for (const std::string& name : locals) {
        const char* type = name.starts_with("guest_range_")    ? "uint8_t*"
                           : representations.Get(name).IsFloat ? "double"
                                                               : "uint32_t";
        body += fmt::format("    [[maybe_unused]] {} {} = {{}};\n", type, name);
    }
    // Computed from the function being emitted, so each form gets facts about its own
    // instructions. facts only points at these objects, which must live until the last instruction
    // is written.
    const KnownUIntConstants known = KnownUIntConstantBuilder::BuildKnownUIntConstants(function);
    const StackAddressFacts stack = StackAddressFacts::Build(function);
    FunctionEmissionFacts facts;
    facts.Representations = &representations;
    facts.KnownValues = &known;
    facts.StackFacts = &stack;
    // Block labels such as 0x80000010 start with a digit and cannot be C++ labels. Definitions and
    // gotos both go through here, so that they match.
    auto label = [](const std::string& l) { return CxxIdentifiers::SanitizeLabel(l); };
    for (const IrBasicBlock& block : *function.Blocks()) {
        // The empty statement gives the label something to stand on even if the block emits no
        // text.
        if (targets.contains(block.Label())) body += fmt::format("{}:;\n", label(block.Label()));
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            InstructionSite site;
            site.BlockLabel = block.Label();
            InstructionEmitter::EmitInstruction(site, *instruction, body, facts);
            // EmitInstruction writes nothing for jumps, branches and returns, so their control
            // flow is added here.
            if (const auto* jump = instruction->As<IrJump>()) body += fmt::format("    goto {};\n", label(jump->TargetLabel()));
            // Both outcomes are explicit gotos, so neither relies on which block comes next.
            if (const auto* branch = instruction->As<IrBranch>())
                body += fmt::format("    if ({}) goto {}; else goto {};\n",
                                    CxxRegisterAccess::ToCondition(branch->Condition(), branch->ConditionRegister()),
                                    label(branch->TrueLabel()), label(branch->FalseLabel()));
            if (instruction->Is<IrReturn>()) body += "    return;\n";
        }
    }
    return body;
}

TEST(IrPassExecution, PassesKeepWhatTheCodeDoesAtTheWindowsEdges) {
    const std::vector<PassCase> cases = Cases();
    // The fixed part of the program. Run resets context, RAM and g_writes before each body, so
    // both forms start alike. A device read returns a value mixed from address and size, so
    // reading elsewhere or in another width changes the register. Each device write is folded into
    // a running hash in which order counts as well as address, size and value. Run then zeroes the
    // dead stack bytes in both outcomes, counting from 0x80000, r1's offset in the window, before
    // Same compares them.
    std::string s =
        "#include <cstdint>\n#include <cstdio>\n#include <cstring>\n#include <vector>\n"
        "#include \"guest_abi/guest_abi.h\"\n\n"
        "static uint64_t g_writes = 0;\n"
        "static uint64_t DeviceRead(uint32_t address, uint32_t size) {\n"
        "    return (uint64_t{address} * 0x9E3779B97F4A7C15ull) ^ size;\n}\n"
        "static void DeviceWrite(uint32_t address, uint32_t size, uint64_t value) {\n"
        "    g_writes = g_writes * 1000003u + address * 31u + size * 7u + value;\n}\n"
        "struct Outcome { CpuContext Context; std::vector<uint8_t> Ram; uint64_t Writes; };\n"
        "static Outcome Run(void (*body)(CpuContext*), uint32_t r3, uint32_t r4, int32_t deadBegin, int32_t deadEnd) {\n"
        "    static CpuContext context;\n"
        "    context = CpuContext{};\n"
        "    SetCurrentCpuContext(&context);\n"
        "    Memory::Initialize(0xCBF00000u, 0x100000u);\n"
        "    Memory::SetMmioHandlers(&DeviceRead, &DeviceWrite);\n"
        "    uint8_t* ram = Memory::GetPointer(0xCBF00000u, 0x100000u);\n"
        "    for (uint32_t i = 0; i < 0x100000u; ++i) ram[i] = static_cast<uint8_t>(i * 7u + (i >> 8) + 3u);\n"
        "    for (int n = 0; n < 32; ++n) { context.gpr[n] = 0x1000u * n; context.fpr[n].raw = 0x3FF0000000000000ull + n; }\n"
        "    context.fpr[1].d = 1.5; context.fpr[2].d = -2.25; context.fpr[31].raw = 0x400921FB54442D18ull;\n"
        "    context.gqr[2] = 0x00000000u; context.gqr[3] = 0x00070007u;\n"
        "    context.gpr[1] = 0xCBF80000u; context.gpr[3] = r3; context.gpr[4] = r4;\n"
        "    g_writes = 0;\n"
        "    body(&context);\n"
        "    Outcome outcome{context, std::vector<uint8_t>(ram, ram + 0x100000u), g_writes};\n"
        "    for (int32_t i = deadBegin; i < deadEnd; ++i) outcome.Ram[0x80000u + i] = 0;\n"
        "    return outcome;\n}\n"
        "static bool Same(const Outcome& a, const Outcome& b) {\n"
        "    for (int n = 0; n < 32; ++n)\n"
        "        if (a.Context.gpr[n] != b.Context.gpr[n] || a.Context.fpr[n].raw != b.Context.fpr[n].raw) {\n"
        "            std::printf(\"  register %d differs\\n\", n);\n"
        "            return false;\n"
        "        }\n"
        "    if (a.Ram != b.Ram) { std::printf(\"  RAM differs\\n\"); return false; }\n"
        "    if (a.Writes != b.Writes) { std::printf(\"  device writes differ\\n\"); return false; }\n"
        "    return true;\n}\n\n";

    // The calls are gathered apart from s because they belong inside main, after all the functions
    // they name.
    std::string runs;
    std::vector<std::string> expected;
    // Counts the cases with both forms written. Three of the ten use quantized loads or stores,
    // which leaves the 7 demanded after the loop.
    int emitted = 0;
    for (size_t index = 0; index < cases.size(); ++index) {
        const PassCase& c = cases[index];
        const IrFunction& before = c.Function;
        // Kept apart so that what the pass records cannot change how the untouched form is
        // declared or emitted.
        RepresentationEnvironment beforeRepresentations;
        RepresentationEnvironment afterRepresentations;
        const IrFunction after = c.Pass(before, afterRepresentations);
        // A case that the pass leaves alone proves nothing here.
        EXPECT_NE(after, before) << c.Name;
        std::string beforeBody, afterBody;
        try {
            beforeBody = EmitBody(before, beforeRepresentations);
            afterBody = EmitBody(after, afterRepresentations);
        } catch (const TranslatorError& error) {
            // Statement forms the generator does not write yet (helper calls) wait for it.
            if (error.Kind() != ErrorKind::NotImplemented) throw;
            std::printf("[ waiting ] %s: %s\n", c.Name.c_str(), error.what());
            // Skips before any function or id is added, so a waiting case leaves no half-written
            // code and no expected result behind.
            continue;
        }
        ++emitted;
        // The index keeps the names unique. A case with empty Bases would leave both static
        // functions unused, which -Wall with -Werror rejects.
        s += fmt::format("static void before_{}(CpuContext* ZRQ_RESTRICT ctx) {{\n{}}}\n", index, beforeBody);
        s += fmt::format("static void after_{}(CpuContext* ZRQ_RESTRICT ctx) {{\n{}}}\n\n", index, afterBody);
        for (size_t b = 0; b < c.Bases.size(); ++b) {
            const auto [r3, r4] = c.Bases[b];
            // Case index and base pair: 4.2 is the third pair of the fifth case.
            const std::string id = fmt::format("{}.{}", index, b);
            // Both forms get the same r3, r4 and dead range. A mismatch prints its id and the
            // program goes on, so one run reports every failing pair.
            runs += fmt::format(
                "    if (Same(Run(&before_{0}, 0x{2:08X}u, 0x{3:08X}u, {4}, {5}), Run(&after_{0}, 0x{2:08X}u, 0x{3:08X}u, {4}, {5}))) "
                "std::printf(\"ok {1}\\n\"); else {{ std::printf(\"FAIL {1}\\n\"); ++failures; }}\n",
                index, id, r3, r4, c.DeadFrame.first, c.DeadFrame.second);
            expected.push_back(id);
        }
    }
    // The cases without quantized helper calls always run.
    ASSERT_GE(emitted, 7);
    // RAM is set up first because these checks come before any call of Run. The range 0xCBFFFFE0 +
    // 32 ends exactly at 0xCC000000 and resolves; from 0xCBFFFFE1 it reaches one byte too far. The
    // 8 bytes from 0xCBEFFFFC begin four bytes below the window and must fail although their end
    // lies inside.
    s += "int main() {\n    int failures = 0;\n"
         "    Memory::Initialize(0xCBF00000u, 0x100000u);\n"
         // The resolution itself: the last bytes of RAM resolve, a range one byte past them
         // or below the window does not.
         "    if (ResolveRangeHost(guest_ram, 0xCBFFFFE0u, 0, 32u, true, false) == nullptr) { std::printf(\"FAIL end\\n\"); ++failures; }\n"
         "    if (ResolveRangeHost(guest_ram, 0xCBFFFFE1u, 0, 32u, true, false) != nullptr) { std::printf(\"FAIL past\\n\"); ++failures; }\n"
         "    if (ResolveRangeHost(guest_ram, 0xCBEFFFFCu, 0, 8u, true, true) != nullptr) { std::printf(\"FAIL below\\n\"); ++failures; }\n"
         "    if (ResolveRangeHost(guest_ram, 0xCBF00000u, 0, 4096u, false, true) == nullptr) { std::printf(\"FAIL start\\n\"); ++failures; }\n";
    s += runs;
    // The failure count becomes the exit status. At most 40 comparisons and 4 resolution checks
    // can fail, so it does not wrap round to zero.
    s += "    return failures;\n}\n";

    TempDir dir;
    const std::string source = dir.Write("passes.cpp", s);
    const std::string executable = (dir.Path() / "passes").string();
    // Both forms are built in one program with the same options, and warnings count as errors, so
    // the emitted text must also compile without any.
    const HostCommandResult build = RunHostCommand(fmt::format("'{}' -std=c++17 -O1 -Wall -Wextra -Werror -I'{}' -o '{}' '{}'",
                                                               RECOMP_HOST_CXX, (SourceDir() / "runtime" / "include").string(),
                                                               executable, source));
    // Stops here on a failed build, as there is then nothing to run; the whole source is printed
    // with the messages.
    ASSERT_EQ(build.Status, 0) << build.Output << "\n" << s;
    const HostCommandResult run = RunHostCommand("'" + executable + "'");
    EXPECT_EQ(run.Status, 0) << run.Output;
    // A zero status does not show that each comparison took place, so every id must also have its
    // ok line. The line break in the search text keeps an id from matching a longer one that
    // starts the same.
    for (const std::string& id : expected)
        EXPECT_NE(run.Output.find("ok " + id + "\n"), std::string::npos) << "run " << id << "\n" << run.Output << "\n" << s;
}

}  // namespace
}  // namespace recomp
