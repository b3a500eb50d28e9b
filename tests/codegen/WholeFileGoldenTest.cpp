// Whole generated files of small guest fixtures (tests/codegen/guest), emitted through the
// generator's one entry: their text is the contract the build reads back (golden files),
// and each file is compiled with g++ and clang and run on the register state the fixture
// driver prepared under qemu-ppc. What the emitted code leaves in the registers and the
// buffer must be what the processor left. The quantized loads, which qemu cannot run, are
// checked against hand-computed values.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BodyRunSupport.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/GoldenFile.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/passes/FlagElision.h"
#include "codegen/pipeline/CxxLinearCodeGenerator.h"
#include "native/CompositeGuestFunctionAbiProvider.h"
#include "support/GuestProgramLifting.h"

namespace recomp {
namespace {

#if defined(RECOMP_GUEST_PROGRAMS_DIR) && defined(RECOMP_QEMU_PPC)

using namespace test;

struct Fixture {
    std::string Name;      // symbol in the guest program
    std::string Symbol;    // the name the function is emitted under
    CxxEmissionInputs Inputs;
};

struct EmittedFixture {
    uint32_t Entry = 0;
    std::string Code;
};

LiftableGuestProgram& Program() {
    static LiftableGuestProgram program =
        LoadLiftableGuestProgram(std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/codegen_goldens");
    return program;
}

uint32_t EntryOf(const std::string& name) {
    for (const auto& [address, symbol] : Program().Map.NamesByAddress())
        if (symbol == name) return address;
    ADD_FAILURE() << name << " is not in the fixture program's map";
    return 0;
}

EmittedFixture Emit(const Fixture& fixture) {
    const uint32_t entry = EntryOf(fixture.Name);
    FunctionTranslator translator(Program().Image);
    const SsaResult ssa = SsaTransformer().Convert(*translator.BuildLinearIr(entry, Program().Options).Function);
    const RepresentationEnvironment representations = RepresentationClassifier().Classify(ssa.Function);
    const std::string symbol = fixture.Symbol.empty() ? fmt::format("func_{:08X}", entry) : fixture.Symbol;
    const FunctionAbiClassification classification{
        symbol, FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, representations)};
    const CxxLinearCodeGenerator generator(std::make_shared<EmptyGuestFunctionAbiProvider>());
    return {entry, generator.EmitWithFacts(entry, ssa, classification, representations, fixture.Inputs).Code};
}

// One line of the fixture driver under qemu: the function, the buffer's address, the state
// the call started from, and what follows " : " (the state it left).
struct ReferenceCase {
    uint32_t Function = 0;
    uint32_t Buffer = 0;
    std::vector<uint32_t> Gprs;  // r0, r3 .. r12
    std::vector<uint64_t> Fprs;  // f0 .. f13
    uint32_t Cr = 0, Xer = 0;
    std::vector<uint32_t> Words;  // the buffer's 16 words
    std::string Expected;
};

std::vector<ReferenceCase> RunFixturesUnderQemu() {
    const HostCommandResult run = RunHostCommand(
        fmt::format("'{}' -cpu 750 '{}/codegen_goldens.elf'", RECOMP_QEMU_PPC, RECOMP_GUEST_PROGRAMS_DIR));
    EXPECT_EQ(run.Status, 0) << run.Output;
    std::vector<ReferenceCase> cases;
    std::istringstream lines(run.Output);
    for (std::string line; std::getline(lines, line);) {
        const size_t split = line.find(" : ");
        if (!line.starts_with("case ") || split == std::string::npos) continue;
        std::istringstream in(line.substr(5, split - 5));
        ReferenceCase c;
        std::string word;
        const auto next = [&] {
            in >> word;
            return std::stoull(word, nullptr, 16);
        };
        c.Function = static_cast<uint32_t>(next());
        c.Buffer = static_cast<uint32_t>(next());
        in >> word;  // "in"
        for (int i = 0; i < 11; ++i) c.Gprs.push_back(static_cast<uint32_t>(next()));
        for (int i = 0; i < 14; ++i) c.Fprs.push_back(next());
        c.Cr = static_cast<uint32_t>(next());
        c.Xer = static_cast<uint32_t>(next());
        for (int i = 0; i < 16; ++i) c.Words.push_back(static_cast<uint32_t>(next()));
        c.Expected = line.substr(split + 3);
        cases.push_back(std::move(c));
    }
    return cases;
}

// The host side of the driver: each case on a fresh context and RAM window, printing the
// state it left in the driver's own format, then " | fifo" and the bytes sent to the
// graphics FIFO.
std::string RunCasesProgram(const std::vector<ReferenceCase>& cases) {
    std::string s =
        "static void Print(const CpuContext& c, uint32_t buffer) {\n"
        "    std::printf(\"%08x\", c.gpr[0]);\n"
        "    for (int n = 3; n <= 12; ++n) std::printf(\" %08x\", c.gpr[n]);\n"
        "    for (int n = 0; n <= 13; ++n) std::printf(\" %016llx\", static_cast<unsigned long long>(c.fpr[n].raw));\n"
        "    std::printf(\" %08x %08x %08x\", c.cr, c.xer, c.ctr);\n"
        "    for (uint32_t i = 0; i < 16; ++i) std::printf(\" %08x\", Memory::Read32(buffer + 4 * i));\n"
        "    const std::vector<uint8_t>& fifo = Memory::CapturedGxFifo();\n"
        "    uint32_t port = 0;\n"
        "    for (size_t i = fifo.size() >= 4 ? fifo.size() - 4 : fifo.size(); i < fifo.size(); ++i) port = port << 8 | fifo[i];\n"
        "    std::printf(\" %08x | fifo\", port);\n"
        "    for (uint8_t b : fifo) std::printf(\" %02x\", b);\n"
        "    std::printf(\"\\n\");\n"
        "}\n"
        "int main() {\n    static CpuContext c;\n    Memory::Initialize(0x80000000u, 0x200000u);\n";
    for (const ReferenceCase& k : cases) {
        s += "    {\n        c = CpuContext{};\n        c.gpr[1] = 0x80100000u;\n";
        s += fmt::format("        c.gpr[0] = 0x{:08X}u;\n", k.Gprs[0]);
        for (int n = 3; n <= 12; ++n) s += fmt::format("        c.gpr[{}] = 0x{:08X}u;\n", n, k.Gprs[n - 2]);
        for (int n = 0; n <= 13; ++n) s += fmt::format("        c.fpr[{}].raw = 0x{:016X}ull;\n", n, k.Fprs[n]);
        s += fmt::format("        c.cr = 0x{:08X}u;\n        c.xer = 0x{:08X}u;\n        c.ctr = 0x{:08X}u;\n", k.Cr,
                         k.Xer, k.Function);
        for (size_t i = 0; i < k.Words.size(); ++i)
            s += fmt::format("        Memory::Write32(0x{:08X}u, 0x{:08X}u);\n", k.Buffer + 4 * i, k.Words[i]);
        s += fmt::format(
            "        Memory::ClearCapturedGxFifo();\n        SetCurrentCpuContext(&c);\n        func_{:08X}(&c);\n"
            "        Print(c, 0x{:08X}u);\n    }}\n",
            k.Function, k.Buffer);
    }
    return s + "    return 0;\n}\n";
}

// The quantized loads of golden_gqr from a buffer at 0x80002000, with GQR 2 holding the
// value the function was specialised for and holding another.
std::string RunQuantizedProgram(uint32_t entry) {
    return fmt::format(
        "int main() {{\n"
        "    static CpuContext c;\n"
        "    Memory::Initialize(0x80000000u, 0x200000u);\n"
        "    const uint32_t words[] = {{0x3FC00000u, 0xC0000000u, 0x40490FDBu, 0u, 0x3F800000u, 0x41200000u}};\n"
        "    for (uint32_t i = 0; i < 6; ++i) Memory::Write32(0x80002000u + 4 * i, words[i]);\n"
        "    for (uint32_t gqr : {{0x00040004u, 0u}}) {{\n"
        "        c = CpuContext{{}};\n"
        "        c.gpr[1] = 0x80100000u;\n"
        "        c.gpr[3] = 0x80002000u;\n"
        "        c.gqr[2] = gqr;\n"
        "        SetCurrentCpuContext(&c);\n"
        "        func_{:08X}(&c);\n"
        "        std::printf(\"gqr2=%08x\", gqr);\n"
        "        for (int n = 1; n <= 3; ++n)\n"
        "            std::printf(\" %016llx:%08x\", static_cast<unsigned long long>(c.fpr[n].raw), c.fpr[n].ps1);\n"
        "        std::printf(\"\\n\");\n"
        "    }}\n"
        "    return 0;\n"
        "}}\n",
        entry);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string Before(const std::string& line, std::string_view mark) { return line.substr(0, line.find(mark)); }
std::string After(const std::string& line, std::string_view mark) {
    const size_t at = line.find(mark);
    return at == std::string::npos ? std::string() : line.substr(at + mark.size());
}

TEST(WholeFileGolden, FixturesMatchTheirGoldenFilesAndRunAsUnderQemu) {
    static const GqrEntryConstants gqrConstants = [] {
        GqrEntryConstants values;
        values["gqr2"] = 0x00040004u;
        return values;
    }();
    CxxEmissionInputs guarded;
    guarded.GqrEntryConstantValues = &gqrConstants;
    guarded.GqrConstantsRequireRuntimeGuard = true;
    // The golden file and what each must show of the pass it stands for.
    struct Case {
        Fixture Source;
        std::string Golden;
        std::vector<std::string> Shows;
    };
    const std::vector<Case> cases = {
        {{"golden_straight", "", {}}, "file_straight_line.txt", {}},
        {{"golden_fusion", "", {}}, "file_fusion.txt",
         {"if (static_cast<int32_t>(r3) == ", "if (r3 > ", "SetCRFloatResident(cr, ctx, 1,"}},
        {{"golden_loop", "", {}}, "file_loop.txt", {"if (ctr != 0) {"}},
        {{"golden_fifo", "", {}}, "file_fifo_burst.txt", {"uint8_t zrq_fifo_burst_0[15];", "GX_HLE_FIFO_WriteBurst("}},
        {{"golden_fctiw", "", {}}, "file_fctiw_round_trip.txt", {"fctiwzword0 = PPC_FprLowWordInline("}},
        {{"golden_named", "golden_named", {}}, "file_alias_wrapper.txt", {"  golden_named(ctx);\n"}},
        {{"golden_gqr", "", guarded}, "file_gqr_guarded.txt", {"template <bool gqr_entry_profile>"}},
    };
    std::map<std::string, EmittedFixture> emitted;
    for (const Case& c : cases) {
        EmittedFixture file = Emit(c.Source);
        ExpectGolden("codegen/" + c.Golden, file.Code);
        for (const std::string& shown : c.Shows) EXPECT_NE(file.Code.find(shown), std::string::npos) << c.Golden << ": " << shown;
        emitted[c.Source.Name] = std::move(file);
    }
    // The FIFO stores one by one, as the reference for the burst's bytes.
    Fixture plainFifo{"golden_fifo", "", {}};
    plainFifo.Inputs.EnableGpuFifoBursts = false;
    const EmittedFixture unburst = Emit(plainFifo);
    ASSERT_EQ(unburst.Code.find("GX_HLE_FIFO_WriteBurst("), std::string::npos);

    const std::vector<ReferenceCase> reference = RunFixturesUnderQemu();
    ASSERT_EQ(reference.size(), 16u);
    std::string files;
    for (const auto& [name, file] : emitted) files += file.Code + "\n";
    const std::string program = kBodyProgramPrelude + files + RunCasesProgram(reference);
    std::vector<ReferenceCase> fifoCases;
    for (const ReferenceCase& k : reference)
        if (k.Function == emitted["golden_fifo"].Entry) fifoCases.push_back(k);
    ASSERT_EQ(fifoCases.size(), 1u);
    const std::string unburstProgram = kBodyProgramPrelude + unburst.Code + RunCasesProgram(fifoCases);
    const std::string quantizedProgram =
        kBodyProgramPrelude + emitted["golden_gqr"].Code + RunQuantizedProgram(emitted["golden_gqr"].Entry);

    for (const char* compiler : {RECOMP_HOST_CXX, "clang++"}) {
        const CompiledRun run = CompileAndRun(program, compiler);
        ASSERT_EQ(run.Build.Status, 0) << compiler << "\n" << run.Build.Output.substr(0, 8000);
        ASSERT_EQ(run.Run.Status, 0) << compiler << "\n" << run.Run.Output;
        const std::vector<std::string> lines = Lines(run.Run.Output);
        ASSERT_EQ(lines.size(), reference.size()) << run.Run.Output;
        std::string burstBytes;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(Before(lines[i], " | "), reference[i].Expected)
                << compiler << ": case " << i << " of 0x" << std::hex << reference[i].Function;
            if (reference[i].Function == emitted["golden_fifo"].Entry) burstBytes = After(lines[i], " | fifo");
        }
        // stb, sth, stw, stfs, stw: fifteen bytes, the same as the stores send one by one.
        EXPECT_EQ(burstBytes.size(), 15u * 3u) << burstBytes;
        const CompiledRun plain = CompileAndRun(unburstProgram, compiler);
        ASSERT_EQ(plain.Build.Status, 0) << compiler << "\n" << plain.Build.Output.substr(0, 8000);
        EXPECT_EQ(Lines(plain.Run.Output), std::vector<std::string>{fifoCases[0].Expected + " | fifo" + burstBytes})
            << compiler;

        // GQR 2 = 0x00040004 loads unsigned bytes unscaled, 0 loads singles: each register as
        // ps0's double and ps1's single.
        const CompiledRun quantized = CompileAndRun(quantizedProgram, compiler);
        ASSERT_EQ(quantized.Build.Status, 0) << compiler << "\n" << quantized.Build.Output.substr(0, 8000);
        EXPECT_EQ(Lines(quantized.Run.Output),
                  (std::vector<std::string>{
                      "gqr2=00040004 404f800000000000:43400000 4050000000000000:42920000 404f800000000000:43000000",
                      "gqr2=00000000 3ff8000000000000:c0000000 400921fb60000000:00000000 3ff0000000000000:41200000"}))
            << compiler;
    }
}

// Inputs that switch on a pass with nothing to do in the function: GQR values for a function
// without quantized accesses (specialisation, and memory ranges from two accesses up), the
// leaf FPR spill elision without spills, FIFO bursts off without FIFO stores. Each pass
// hands back the function it was given, so the file is byte for byte the plain one.
TEST(WholeFileGolden, PassesWithNothingToDoLeaveTheFileAsItWas) {
    static const GqrEntryConstants gqrConstants = [] {
        GqrEntryConstants values;
        values["gqr2"] = 0x00040004u;
        return values;
    }();
    for (const char* name : {"golden_loop", "golden_fusion", "golden_fctiw"}) {
        const std::string plain = Emit({name, "", {}}).Code;
        std::vector<Fixture> variants(3, Fixture{name, "", {}});
        variants[0].Inputs.GqrEntryConstantValues = &gqrConstants;
        variants[0].Inputs.GqrConstantsRequireRuntimeGuard = true;
        variants[1].Inputs.EnableLeafAbiSpillElision = true;
        variants[2].Inputs.EnableGpuFifoBursts = false;
        for (size_t v = 0; v < variants.size(); ++v) EXPECT_EQ(Emit(variants[v]).Code, plain) << name << " variant " << v;
    }
    const uint32_t entry = EntryOf("golden_straight");
    const IrFunction f = SsaTransformer()
                             .Convert(*FunctionTranslator(Program().Image).BuildLinearIr(entry, Program().Options).Function)
                             .Function;
    // Specialisation always builds a new function, but of the instructions it was given.
    const IrFunction specialized = GqrConstantPropagation::Specialize(f, &gqrConstants, nullptr, true, false);
    ASSERT_EQ(specialized.Blocks()->size(), f.Blocks()->size());
    for (size_t b = 0; b < f.Blocks()->size(); ++b)
        EXPECT_EQ(*(*specialized.Blocks())[b].Instructions(), *(*f.Blocks())[b].Instructions());
    EXPECT_TRUE(FlagElision::PlanFlagElision(f, *IrCfg::Build(f), RepresentationClassifier().Classify(f), {}).IsEmpty());
}

#endif

}  // namespace
}  // namespace recomp
