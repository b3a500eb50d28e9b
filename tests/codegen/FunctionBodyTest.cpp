// Whole function bodies of hand-built SSA functions: their text is the contract of the
// later text passes (golden files), and each is compiled with g++ and clang and run twice
// on the same prepared guest state, once with its registers held in locals and once with
// every access going to the context; both runs must leave equal registers and memory.

#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "BodyRunSupport.h"
#include "CodegenTestSupport.h"
#include "analysis/GoldenFile.h"
#include "codegen/body/FunctionBodyEmitter.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/TranslatorError.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {
namespace {

using namespace test;

IrInstructionPtr Undefined(uint32_t address) {
    return std::make_shared<IrUndefined>(address, 0x00000000u, "illegal", std::nullopt);
}
IrInstructionPtr Table(std::string selector, std::vector<IrJumpTableCase> cases) {
    return std::make_shared<IrJumpTable>(std::move(selector),
                                         std::make_shared<const std::vector<IrJumpTableCase>>(std::move(cases)));
}
IrInstructionPtr GuardedPsqLoad(std::string destination, int32_t offset) {
    return std::make_shared<IrResolvedPsqLoad>(std::move(destination), "range_0", R("r3"), offset, 0u, 2u,
                                               0x00040004u, true);
}

struct BodyCase {
    std::string Name;
    IrFunction Function;
    std::string Setup;  // statements over ctx on the prepared state
    bool Runs = true;   // false: the body traps, so it is only compiled
    bool Golden = true;  // false: another case's body, run from another state
};

std::vector<BodyCase> Cases() {
    std::vector<BodyCase> cases;
    cases.push_back({"single_return",
                     Function({Block("0x80001000", {Binary("r3_1", R("r3"), C(1), "add"), Return(R("r3_1"))})}),
                     "ctx->gpr[3] = 41u;"});
    // r3 is written only on the false arm; the join returns and must store it.
    cases.push_back({"branch_dirty_arm",
                     Function({Block("0x80001000", {SetCr(0, R("r4"), C(0)), Branch("0x80001010", "0x80001008", "cr0_1")}),
                               Block("0x80001008", {Assign("r3_1", C(7)), Jump("0x80001014")}),
                               Block("0x80001010", {Binary("r5_1", R("r4"), C(1), "add")}),
                               Block("0x80001014", {Phi("r3_2", {{"0x80001008", "r3_1"}, {"0x80001010", "r3"}}), Return()})}),
                     "ctx->gpr[3] = 5u; ctx->gpr[4] = 9u;"});
    cases.push_back({"loop",
                     Function({Block("0x80001000", {Assign("ctr_1", R("r4")), Assign("r3_1", C(0))}),
                               Block("0x80001008", {Binary("r3_2", R("r3"), R("r5"), "add"), Binary("ctr_2", R("ctr"), C(1), "sub"),
                                                    Branch("0x80001008", "0x80001014", "ctr_2", "bdnz")}),
                               Block("0x80001014", {Store("r6", 0, R("r3_2")), Return()})}),
                     "ctx->gpr[4] = 5u; ctx->gpr[5] = 3u; ctx->gpr[6] = 0x80002000u;"});
    cases.push_back({"jump_table",
                     Function({Block("0x80001000", {Binary("r12_1", R("r3"), C(0), "add"),
                                                    Table("r12_1", {IrJumpTableCase(0x80001010u, "0x80001010"),
                                                                    IrJumpTableCase(0x80001020u, "0x80001020")})}),
                               Block("0x80001010", {Assign("r4_1", C(1)), Return()}),
                               Block("0x80001020", {Assign("r4_2", C(2)), Return()})}),
                     "ctx->gpr[3] = 0x80001020u;"});
    // Enough sparse cases to be dispatched through the byte table of case numbers.
    cases.push_back({"jump_table_indexed",
                     Function({Block("0x80001000", {Binary("r12_1", R("r3"), C(0), "add"),
                                                    Table("r12_1", {IrJumpTableCase(0x80001040u, "0x80001040"),
                                                                    IrJumpTableCase(0x80001010u, "0x80001010"),
                                                                    IrJumpTableCase(0x80001030u, "0x80001030"),
                                                                    IrJumpTableCase(0x80001020u, "0x80001020")})}),
                               Block("0x80001010", {Assign("r4_1", C(1)), Return()}),
                               Block("0x80001020", {Assign("r4_2", C(2)), Return()}),
                               Block("0x80001030", {Assign("r4_3", C(3)), Return()}),
                               Block("0x80001040", {Assign("r4_4", C(4)), Return()})}),
                     "ctx->gpr[3] = 0x80001030u;"});
    cases.push_back({"gqr_versioned",
                     Function({Block("0x80001000", {std::make_shared<IrResolveGuestMemoryRange>("range_0", R("r3"), 0, 24,
                                                                                                true, false),
                                                    GuardedPsqLoad("f1_1", 0), GuardedPsqLoad("f2_1", 8),
                                                    GuardedPsqLoad("f3_1", 16), Return()})}),
                     "ctx->gpr[3] = 0x80002000u; ctx->gqr[2] = 0x00040004u; Memory::Write32(0x80002000u, 0x80FF0102u);"
                     " Memory::Write32(0x80002008u, 0x10203040u);"});
    // f1 is paired leaving the entry and scalar leaving the other arm, so the join wants it
    // scalar: the direct edge converts it.
    cases.push_back({"paired_edge",
                     Function({Block("0x80001000", {std::make_shared<IrResolveGuestMemoryRange>("range_0", R("r3"), 0, 8,
                                                                                                true, false),
                                                    std::make_shared<IrResolvedPsqLoad>("f1_1", "range_0", R("r3"), 0, 0u,
                                                                                        2u, std::nullopt, false),
                                                    SetCr(0, R("r4"), C(0)), Branch("0x80001010", "0x80001008", "cr0_1")}),
                               Block("0x80001008", {Binary("f1_2", R("f2"), R("f2"), "add")}),
                               Block("0x80001010", {Binary("f3_1", R("f1"), R("f1"), "add"), Return()})}),
                     "ctx->gpr[3] = 0x80002000u; Memory::Write32(0x80002000u, 0x3FC00000u);"
                     " Memory::Write32(0x80002004u, 0x40400000u);"});
    // subfc then adde: the consumer takes the carry just produced, and as adde sets the carry
    // again, subfc's packing into XER goes; adde's own is kept (mtxer follows its reader),
    // after mtxer the reader takes XER again, and a store between producer and consumer does
    // not stop the forwarding (nor keeps the last packing, which the block's end needs).
    cases.push_back({"carry_forwarded",
                     Function({Block("0x80001000",
                                     {Call("xer_1", "PPC_UpdateCarrySub", {R("r4"), R("r3")}),
                                      Binary("r5_1", R("r4"), R("r3"), "sub"), Call("r6_ca", "PPC_GetCarry"),
                                      Binary("r6_1", R("r7"), R("r8"), "add"), Binary("r6_2", R("r6_1"), R("r6_ca"), "add"),
                                      Call("xer_2", "PPC_UpdateCarryAdd", {R("r7"), R("r8"), R("r6_ca")}),
                                      Call("r10_ca", "PPC_GetCarry"), Assign("r10_1", R("r10_ca")),
                                      Assign("xer_3", R("r9")), Call("r11_ca", "PPC_GetCarry"),
                                      Assign("r11_1", R("r11_ca")),
                                      Call("xer_4", "PPC_UpdateCarrySub", {R("r12"), R("r8")}),
                                      Store("r13", 0, R("r5_1")), Call("r14_ca", "PPC_GetCarry"),
                                      Assign("r14_1", R("r14_ca")), Return()})}),
                     "ctx->gpr[3] = 9u; ctx->gpr[4] = 5u; ctx->gpr[7] = 0xFFFFFFFFu; ctx->gpr[8] = 1u;"
                     " ctx->gpr[9] = 0u; ctx->gpr[12] = 7u; ctx->gpr[13] = 0x80002000u;"});
    // Double-precision operations whose results only later ones read before the block ends:
    // one test for the sequence (f0, f6, f1), whose second computation puts the processor's
    // NaNs (an invalid operation's is the positive default NaN, the host's the negative one;
    // of two NaN operands frA's is taken) in every register it left, f3 and f8 too.
    cases.push_back({"float_nan_sequence",
                     Function({Block("0x80001000", {Call("f3_1", "PPC_Fmadd", {R("f2"), R("f4"), R("f2"), R("f3")}),
                                                    Call("f0_1", "PPC_Fsub", {R("f3_1"), R("f5"), R("f0")}),
                                                    Call("f6_1", "PPC_Fadd", {R("f7"), R("f3_1"), R("f6")}),
                                                    Call("f8_1", "PPC_Fdiv", {R("f5"), R("f2"), R("f8")}),
                                                    Call("f1_1", "PPC_Fmul", {R("f8_1"), R("f2"), R("f1")}), Return()})}),
                     "ctx->fpr[4].raw = 0x7FF0000000000000ull; ctx->fpr[5].d = 1.0;"
                     " ctx->fpr[7].raw = 0x7FF0000000000ABCull;"});
    // A loop that writes no memory: the single at 0x80002000 read once on entering it, the
    // word at 0x80200000 (outside RAM) not read ahead, as the passes never reach its load;
    // FPSCR read once for the sequence, ZE set in it, so 5/0 keeps f6 (1.0) in every pass.
    cases.push_back({"loop_invariant_reads",
                     Function({Block("0x80001000", {Assign("r9_1", C(0x80002000ll)), Assign("r10_1", C(0x80200000ll)),
                                                    Assign("ctr_1", R("r4")), Jump("0x80001010")}),
                               Block("0x80001010", {Load("f5_1", "r9_1", 0), Call("f6_1", "PPC_Fdiv", {R("f2"), R("f3"), R("f6")}),
                                                    Call("f1_1", "PPC_Fadd", {R("f1"), R("f5_1"), R("f1")}),
                                                    Call("f1_2", "PPC_Fmul", {R("f1_1"), R("f6_1"), R("f1_1")}),
                                                    SetCr(0, R("r5"), C(0)), Branch("0x80001030", "0x80001020", "cr0_1")}),
                               Block("0x80001020", {Binary("ctr_2", R("ctr"), C(1), "sub"),
                                                    Branch("0x80001010", "0x80001040", "ctr_2", "bdnz")}),
                               Block("0x80001030", {Load("r6_1", "r10_1", 0), Jump("0x80001020")}),
                               Block("0x80001040", {Return()})}),
                     "ctx->gpr[4] = 3u; ctx->gpr[5] = 1u; ctx->fpr[1].d = 1.0; ctx->fpr[2].d = 5.0; ctx->fpr[6].d = 1.0;"
                     " ctx->fpscr = 0x10u; Memory::Write32(0x80002000u, 0x40000000u);"});
    // A counted loop of four blocks walking words through r8 (+4 a pass), leaving early at a
    // zero word; r5 picks the arm that counts; each pass also adds the single at 0x80002000
    // (2.0, read on entry) to f1 and multiplies it by f2/f3. Through the span's host bytes
    // when the loop's one flag holds (RAM for all r4 passes, the constant read, no exception
    // enabled); as written when it fails: the pointer near RAM's end with a count that would
    // take it past (the loop leaves at the zero word before RAM ends), or ZE set, which keeps
    // f6 at 1.0 for 1/0 where the flag's clear enables would give infinity.
    IrFunction spanned = Function(
        {Block("0x80001000", {Assign("ctr_1", R("r4")), Assign("r8_1", R("r3")), Assign("r7_1", C(0)),
                              Assign("r10_1", C(0x80002000ll)), SetCr(0, R("r5"), C(0)), Jump("0x80001010")}),
         Block("0x80001010", {Binary("r8_2", R("r8"), C(4)), Load("r9_1", "r8_2", 0), Binary("r7_2", R("r7"), R("r9_1")),
                              Load("f5_1", "r10_1", 0), Call("f6_1", "PPC_Fdiv", {R("f2"), R("f3"), R("f6")}),
                              Call("f1_1", "PPC_Fadd", {R("f1"), R("f5_1"), R("f1")}),
                              Call("f1_2", "PPC_Fmul", {R("f1_1"), R("f6_1"), R("f1_1")}), SetCr(1, R("r9_1"), C(0)),
                              Branch("0x80001040", "0x80001018", "cr1_1")}),
         Block("0x80001018", {Branch("0x80001020", "0x80001030", "cr0_1")}),
         Block("0x80001020", {Binary("ctr_2", R("ctr"), C(-1)), Branch("0x80001040", "0x80001010", "ctr_2", "bdz")}),
         Block("0x80001030", {Binary("r7_3", R("r7"), C(1)), Binary("ctr_3", R("ctr"), C(-1)),
                              Branch("0x80001010", "0x80001040", "ctr_3", "bdnz")}),
         Block("0x80001040", {Assign("r3_1", R("r7")), Return()})});
    const std::string floats = " ctx->fpr[1].d = 1.0; ctx->fpr[2].d = 1.0; ctx->fpr[6].d = 1.0;"
                               " Memory::Write32(0x80002000u, 0x40000000u);";
    const std::string words = "ctx->gpr[3] = 0x80002000u; ctx->gpr[4] = 4u; for (uint32_t i = 1; i <= 5; ++i)"
                              " Memory::Write32(0x80002000u + 4u * i, i);";
    cases.push_back({"loop_pointer_span", spanned, words + floats + " ctx->fpr[3].d = 1.0;"});
    cases.push_back({"loop_pointer_span_unchecked", spanned,
                     "ctx->gpr[3] = 0x800FFFF0u; ctx->gpr[4] = 1000u; ctx->gpr[5] = 1u; Memory::Write32(0x800FFFF4u, 5u);"
                     " Memory::Write32(0x800FFFF8u, 0u); ctx->fpr[3].d = 1.0;" + floats,
                     true, false});
    cases.push_back({"loop_pointer_span_enabled", spanned, words + floats + " ctx->fpscr = 0x10u;", true, false});
    cases.push_back({"undefined_closing",
                     Function({Block("0x80001000", {Assign("r3_1", C(1)), Undefined(0x80001004u)})}), "", false});
    cases.push_back({"undefined_inside",
                     Function({Block("0x80001000", {Assign("r3_1", C(1)), Undefined(0x80001004u), Assign("r3_2", C(2)),
                                                    Return()})}),
                     "", false});
    return cases;
}

// The prepared analyses of one function, as the pipeline hands them to the body emitter.
struct PreparedBody {
    explicit PreparedBody(const IrFunction& f, std::string symbol)
        : Function(f), Cfg(IrCfg::Build(f)), Labels(FunctionBodyEmitter::BuildLabelMap(f)),
          Next(BlockEdges::BuildNextBlockLabelMap(f)),
          Known(KnownUIntConstantBuilder::BuildKnownUIntConstants(f)), Stack(StackAddressFacts::Build(f)) {
        Inputs.Function = &Function;
        Inputs.Cfg = Cfg.get();
        Inputs.Labels = &Labels;
        Inputs.FunctionSymbol = std::move(symbol);
        Inputs.NonRegisterLocals = RegisterNames::CollectNonRegisterLocals(f);
        Inputs.RangePointers = FunctionBodyEmitter::CollectRangePointers(f);
        Inputs.GqrGuards = GqrEntryGuards::CollectGqrEntryGuards(f);
        Inputs.NextBlocks = &Next;
        Inputs.Facts.Representations = &Representations;
        Inputs.Facts.KnownValues = &Known;
        Inputs.Facts.StackFacts = &Stack;
        Inputs.DirectCallTargets = &CallTargets;
        Inputs.LocalLabelAddresses = &LabelAddresses;
        Inputs.LoopInvariantLoads = true;
        Inputs.LoopPointerSpans = true;
    }

    // The function's file text from its definition line on, versioned when it qualifies.
    std::string Emit(bool residency) {
        std::string signature = CxxIdentifiers::FunctionDefinitionSignature(Inputs.FunctionSymbol) + "\n";
        std::string code =
            signature +
            FunctionBodyEmitter::EmitWithResidency(Inputs, 0x80001000u, static_cast<int32_t>(signature.size()), residency) +
            "\n";
        if (GqrEntryGuards::CanVersionGuardedGqrFunction(Function, Inputs.GqrGuards))
            code = GqrEntryGuards::ApplyGuardedGqrFunctionVersioning(code, Inputs.FunctionSymbol, Inputs.GqrGuards);
        return code;
    }

    IrFunction Function;
    IrCfgPtr Cfg;
    CxxLabelMap Labels;
    NextBlockLabelMap Next;
    RepresentationEnvironment Representations;
    KnownUIntConstants Known;
    StackAddressFacts Stack;
    std::set<uint32_t> CallTargets, LabelAddresses;
    FunctionBodyInputs Inputs;
};

TEST(FunctionBody, GoldenBodiesWithResidency) {
    for (const BodyCase& c : Cases()) {
        if (!c.Golden) continue;
        PreparedBody body(c.Function, "func_80001000");
        ExpectGolden("codegen/body_" + c.Name + ".txt", body.Emit(true));
    }
}

TEST(FunctionBody, ASingleReturnWithoutResidencyReachesTheContext) {
    PreparedBody body(Cases()[0].Function, "func_80001000");
    EXPECT_EQ(body.Emit(false),
              "extern \"C\" void func_80001000(CpuContext* ZRQ_RESTRICT ctx)\n"
              "{\n"
              "    goto loc_80001000;\n"
              "\n"
              "loc_80001000:\n"
              "{\n"
              "    ctx->gpr[3] = (ctx->gpr[3] + 1);\n"
              "    return;\n"
              "}\n"
              "\n"
              "}\n");
    EXPECT_EQ(body.LabelAddresses, (std::set<uint32_t>{0x80001000u}));
}

TEST(FunctionBody, DeclarationsFollowTheRepresentations) {
    IrFunction f = Function({Block("0x80001000", {Assign("abi_saved_lr_0", R("lr")), Assign("abi_saved_lr", R("lr")),
                                                  Assign("half", C(0)), Assign("wide", C(0)), Assign("nothing", C(0)),
                                                  Return()})});
    PreparedBody body(f, "func_80001000");
    body.Representations = RepresentationEnvironment({{"half", ValueRepresentation::Float},
                                                      {"wide", ValueRepresentation::Double},
                                                      {"nothing", ValueRepresentation::Void}});
    std::string text = FunctionBodyEmitter::EmitFunctionBody(body.Inputs, nullptr, 0, false);
    EXPECT_EQ(text.substr(0, text.find("    goto")),
              "{\n"
              "    uint32_t abi_saved_lr = 0;\n"
              "    volatile uint32_t abi_saved_lr_0 = 0;\n"
              "    float half = 0.0f;\n"
              "    void nothing;\n"
              "    double wide = 0.0;\n"
              "\n");
}

TEST(FunctionBody, DiscardedPassesRecordButReturnNothing) {
    PreparedBody body(Cases()[1].Function, "func_80001000");
    RegisterResidency recorder = RegisterResidency::CreateRecorder("0x80001000");
    EXPECT_EQ(FunctionBodyEmitter::EmitFunctionBody(body.Inputs, &recorder, 0, true), "");
    EXPECT_EQ(body.LabelAddresses.size(), 4u);
    ASSERT_NE(recorder.RecordedBlock("0x80001008"), nullptr);
    EXPECT_EQ(recorder.RecordedBlock("0x80001000")->Edges.size(), 2u);
    EXPECT_EQ(EmissionContext::Residency(), nullptr) << "the thread's context is restored";
}

TEST(FunctionBody, ResidencyAndLabelErrorsFailTheEmission) {
    auto message = [](auto emit) -> std::string {
        try {
            emit();
        } catch (const TranslatorError& error) {
            return error.what();
        }
        return "no error";
    };
    // A temporary named like a resident register local.
    IrFunction clash = Function({Block("0x80001000", {Assign("r3_1", R("f1.d")), Return()})});
    PreparedBody body(clash, "func_80001000");
    body.Inputs.NonRegisterLocals = {"r3"};
    EXPECT_EQ(message([&] { body.Emit(true); }),
              "Register residency local name(s) r3 collide with an existing local in 0x80001000.");

    IrFunction missing = Function({Block("0x80001000", {Jump("0x80009999")})});
    PreparedBody jump(missing, "func_80001000");
    EXPECT_EQ(message([&] { jump.Emit(false); }),
              "Block '0x80001000' in 'func_80001000' references missing target '0x80009999'.");
    EXPECT_EQ(EmissionContext::Residency(), nullptr);
    EXPECT_EQ(EmissionContext::TextBuffer(), "") << "the buffer goes back to the cache, cleared";

    // The real pass refuses a register the recording did not localise.
    RegisterResidency empty = RegisterResidency::CreateRecorder("0x80001000").Snapshot();
    PreparedBody single(Cases()[0].Function, "func_80001000");
    EXPECT_EQ(message([&] { FunctionBodyEmitter::EmitFunctionBody(single.Inputs, &empty, 0, false); }),
              "Register residency did not localize r3 for this function body.");
}

class FunctionBodyExecution : public ::testing::TestWithParam<const char*> {};

TEST_P(FunctionBodyExecution, ResidencyOnAndOffLeaveEqualRegistersAndMemory) {
    std::string program = kBodyProgramPrelude;
    std::vector<BodyCase> cases = Cases();
    std::vector<ResidencyRun> runs;
    for (size_t i = 0; i < cases.size(); ++i) {
        ResidencyRun run{fmt::format("func_case{}_resident", i), fmt::format("func_case{}_context", i), cases[i].Setup};
        program += PreparedBody(cases[i].Function, run.ResidentSymbol).Emit(true) + "\n";
        program += PreparedBody(cases[i].Function, run.ContextSymbol).Emit(false) + "\n";
        // Bodies that trap are compiled, not run; the runs stay numbered as the cases.
        if (cases[i].Runs) runs.push_back(std::move(run));
    }
    program += ResidencyComparisonMain(runs);
    CompiledRun result = CompileAndRun(program, GetParam());
    ASSERT_EQ(result.Build.Status, 0) << result.Build.Output << "\n" << program;
    const HostCommandResult& run = result.Run;
    EXPECT_EQ(run.Status, 0) << run.Output;
    // What the functions compute, beside the two runs agreeing.
    EXPECT_NE(run.Output.find("ok 0 r3=0000002A"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ok 1 r3=00000007"), std::string::npos) << run.Output;  // r4 > 0: the writing arm
    EXPECT_NE(run.Output.find("ok 2 r3=0000000F"), std::string::npos) << run.Output;  // 5 rounds of +3
    EXPECT_NE(run.Output.find("ok 3 r3=80001020 r4=00000002"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ok 4 r3=80001030 r4=00000003"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ok 5 "), std::string::npos) << run.Output;
    // ps0 of the loaded pair, 1.5, widened to the scalar double.
    EXPECT_NE(run.Output.find("ok 6 r3=80002000 r4=00000000 f1=3FF8000000000000"), std::string::npos) << run.Output;
    // infinity times zero: the processor's default NaN.
    EXPECT_NE(run.Output.find("ok 8 r3=00000000 r4=00000000 f1=7FF8000000000000"), std::string::npos) << run.Output;
    // (1 + 2) * 1, three times: the constant read on entry, 5/0 suppressed.
    EXPECT_NE(run.Output.find("ok 9 r3=00000000 r4=00000003 f1=401C000000000000"), std::string::npos) << run.Output;
    // 1 + 2 + 3 + 4 in four passes, f1 = 1 + 4 * 2; 5 + 1 (the counting arm), then the zero
    // word, two passes of + 2; four passes again, 1/0 suppressed.
    EXPECT_NE(run.Output.find("ok 10 r3=0000000A r4=00000004 f1=4022000000000000"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ok 11 r3=00000006 r4=000003E8 f1=4014000000000000"), std::string::npos) << run.Output;
    EXPECT_NE(run.Output.find("ok 12 r3=0000000A r4=00000004 f1=4022000000000000"), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(HostCompilers, FunctionBodyExecution, ::testing::Values(RECOMP_HOST_CXX, "clang++"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("Gxx") : std::string("Clang");
                         });

}  // namespace
}  // namespace recomp
