// Non-local returns in generated code: the check after each call that wrote its return
// address into LR, and the guard of a function that owns landing pads. The check and the
// guard are text the runtime's interface fixes; the emitted function is also compiled and
// run against native callees that leave through LR the way the guest unwinder does.

#include <gtest/gtest.h>

#include <string>

#include "BodyRunSupport.h"
#include "IrPassTestSupport.h"
#include "analysis/FunctionAbiClassifier.h"
#include "analysis/RepresentationClassifier.h"
#include "analysis/SsaTransformer.h"
#include "codegen/pipeline/CxxLinearCodeGenerator.h"
#include "native/CompositeGuestFunctionAbiProvider.h"

namespace recomp {
namespace {

using namespace test;

// The owner: a leaf call (its LR write is dropped), a call that may leave through LR, an
// indirect call, then r3 += 1. Its landing pads are 0x80000040 and 0x80000060.
std::string EmitOwner(const std::vector<uint32_t>& pads) {
    // Guest addresses as the lifter writes them: 32-bit values, sign-extended.
    const auto address = [](uint32_t value) { return C(static_cast<int32_t>(value)); };
    const IrFunction linear = FunctionOf({Assign("lr", address(0x80000008u)), Call("", "0x80001000"),
                                          Assign("lr", address(0x80000010u)), Call("", "0x80003000"),
                                          Assign("ctr", address(0x80005000u)), Assign("lr", address(0x80000018u)),
                                          IndirectCall("ctr"), Binary("r3", R("r3"), C(1), "add"), Return()});
    const SsaResult ssa = SsaTransformer().Convert(linear);
    const RepresentationEnvironment representations = RepresentationClassifier().Classify(ssa.Function);
    GuestAbiContractMap contracts;
    contracts[0x80001000u] = GuestAbiContract{};
    GuestAbiContract leavesThroughLr;
    leavesThroughLr.MayWriteLr = true;
    contracts[0x80003000u] = leavesThroughLr;
    CxxEmissionInputs inputs;
    inputs.GuestAbiContracts = &contracts;
    inputs.LandingPads = &pads;
    inputs.EmitStateFreeLeafVariant = !pads.empty();  // asked for, but a pad owner gets none
    const FunctionAbiClassification classification{
        "func_80000000", FunctionAbiClassifier::InferReturnRepresentation(ssa.Function, representations)};
    const CxxLinearCodeGenerator generator(std::make_shared<EmptyGuestFunctionAbiProvider>());
    return generator.EmitWithFacts(0x80000000u, ssa, classification, representations, inputs).Code;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(NonLocalReturns, CallsThatWroteLrCheckItAndAPadOwnerIsGuarded) {
    const std::string code = EmitOwner({0x80000040u, 0x80000060u});
    EXPECT_EQ(Count(code, "ZrqNonLocalReturn(ctx)") + Count(code, "ZrqCheckReturn(ctx,"), 2u) << code;
    // After the reloads: a resident register the context does not hold yet goes there
    // first, since the pad reads it from the context.
    EXPECT_NE(code.find("  InvokeDirectCpu<0x80003000u>(ctx);\n"
                        "  if (ctx->lr != 0x80000010u) [[unlikely]] {\n"
                        "    ZrqSyncGpr(ctx->gpr[3], r3);\n"),
              std::string::npos)
        << code;
    // The indirect call reads its registers back on either of its paths (the target's
    // footprint fits the volatile GPRs or it does not) before LR is checked.
    EXPECT_NE(code.find("    InvokeIndirectCpu(ctr, ctx);\n"
                        "    r3 = ctx->gpr[3];\n"
                        "    ctr = ctx->ctr;\n"
                        "  }\n"
                        "  ZrqCheckReturn(ctx, 0x80000018u);\n"),
              std::string::npos)
        << code;
    EXPECT_NE(code.find("ctx->lr = 0x80000010u;"), std::string::npos) << code;
    EXPECT_EQ(code.find("0x80000008u"), std::string::npos) << "the leaf call keeps no LR write and no check\n" << code;
    EXPECT_NE(code.find("static void func_80000000_guarded(CpuContext* ZRQ_RESTRICT ctx)\n{\n"), std::string::npos);
    EXPECT_NE(code.find("extern \"C\" void func_80000000(CpuContext* ZRQ_RESTRICT ctx)\n"
                        "{\n"
                        "  static constexpr uint32_t kLandingPads[] = {0x80000040u, 0x80000060u};\n"
                        "  const uint32_t entryR1 = ctx->gpr[1];\n"
                        "  const uint32_t entryLr = ctx->lr;\n"
                        "  try {\n"
                        "    func_80000000_guarded(ctx);\n"
                        "  } catch (const GuestNonLocalTransfer& transfer) {\n"
                        "    ZrqResumeAtLandingPad(ctx, transfer, entryR1, entryLr, kLandingPads, 2u);\n"
                        "  }\n"
                        "}\n"),
              std::string::npos)
        << code;
    EXPECT_EQ(code.find("state_free"), std::string::npos) << code;
    EXPECT_EQ(EmitOwner({}).find("_guarded"), std::string::npos);
}

// Native callees at the owner's call sites: 0x80003000 returns normally, into the first
// pad (whose code throws into the second, as a try inside a handler does), or to a frame
// above the owner's; the indirect call goes to 0x80005000, which returns normally.
std::string RunProgram(const std::string& owner) {
    return std::string(kBodyProgramPrelude) + owner +
           "static int g_mode = 0;\n"
           "static void Leaf(CpuContext*) {}\n"
           "static void MayLeave(CpuContext* ctx) {\n"
           "    if (g_mode == 0) return;\n"
           "    ctx->gpr[1] -= 32;  // the owner's frame, as its prologue made it\n"
           "    ctx->lr = g_mode == 1 ? 0x80000040u : 0x80009000u;\n"
           "    if (g_mode == 2) ctx->gpr[1] += 64;  // a frame above the owner's\n"
           "}\n"
           "static void FirstPad(CpuContext* ctx) {\n"
           "    ctx->gpr[3] = 0x100u;\n"
           "    ctx->lr = 0x80000060u;\n"
           "    ZrqNonLocalReturn(ctx);\n"
           "}\n"
           "static void SecondPad(CpuContext* ctx) {\n"
           "    ctx->gpr[3] += 0x20u;\n"
           "    ctx->gpr[1] += 32;  // the owner's epilogue\n"
           "}\n"
           "int main() {\n"
           "    Memory::Initialize(0x80000000u, 0x100000u);\n"
           "    ZrqRegisterNativeFunction(0x80001000u, Leaf, \"leaf\");\n"
           "    ZrqRegisterNativeFunction(0x80003000u, MayLeave, \"may_leave\");\n"
           "    ZrqRegisterNativeFunction(0x80005000u, Leaf, \"indirect\");\n"
           "    ZrqRegisterNativeFunction(0x80000040u, FirstPad, \"pad1\");\n"
           "    ZrqRegisterNativeFunction(0x80000060u, SecondPad, \"pad2\");\n"
           "    static CpuContext c;\n"
           "    for (g_mode = 0; g_mode < 3; ++g_mode) {\n"
           "        c = CpuContext{};\n"
           "        c.gpr[1] = 0x80080000u;\n"
           "        c.gpr[3] = 1u;\n"
           "        c.lr = 0x80007777u;\n"
           "        SetCurrentCpuContext(&c);\n"
           "        try {\n"
           "            func_80000000(&c);\n"
           "            std::printf(\"returned r3=%X r1=%08X lr=%08X\\n\", c.gpr[3], c.gpr[1], c.lr);\n"
           "        } catch (const GuestNonLocalTransfer& t) {\n"
           "            std::printf(\"passed on %08X %08X\\n\", t.target, t.stackPointer);\n"
           "        }\n"
           "    }\n"
           "    return 0;\n"
           "}\n";
}

TEST(NonLocalReturns, TheGuardRunsThePadsOfItsFrameAndPassesOnTheRest) {
    const std::string program = RunProgram(EmitOwner({0x80000040u, 0x80000060u}));
    for (const char* compiler : {RECOMP_HOST_CXX, "clang++"}) {
        const CompiledRun run = CompileAndRun(program, compiler);
        ASSERT_EQ(run.Build.Status, 0) << compiler << "\n" << run.Build.Output << program;
        EXPECT_EQ(run.Run.Output,
                  // a normal run (LR as the last call left it, the owner has no epilogue); the
                  // pads' run returns from the owner with its entry LR, skipping the owner's
                  // r3 += 1; a transfer to a frame above the owner's is passed on
                  "returned r3=2 r1=80080000 lr=80000018\n"
                  "returned r3=120 r1=80080000 lr=80007777\n"
                  "passed on 80009000 80080020\n")
            << compiler;
    }
}

}  // namespace
}  // namespace recomp
