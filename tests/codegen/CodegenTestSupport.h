#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/IrTestBuilder.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/emit/InstructionEmitter.h"
#include "codegen/memory/GpuFifoBurstPlan.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/registers/RegisterResidency.h"
#include "codegen/thunks/InlineGuestThunks.h"

namespace recomp {
// Failure messages print the records in their diagnostic form.
inline void PrintTo(const GpuFifoStoreInfo& value, std::ostream* out) { *out << ToString(value); }
inline void PrintTo(const GpuFifoBurstRun& value, std::ostream* out) { *out << ToString(value); }
inline void PrintTo(const GpuFifoBurstSlot& value, std::ostream* out) { *out << ToString(value); }
inline void PrintTo(const InlineGuestThunkSpec& value, std::ostream* out) { *out << ToString(value); }
}  // namespace recomp

namespace recomp::test {

// A save/restore thunk table of the usual shape: four runs for registers 14..31.
constexpr uint32_t kSaveGpr = 0x80010000u;
constexpr uint32_t kRestGpr = 0x80010100u;
constexpr uint32_t kSaveFpr = 0x80010200u;
constexpr uint32_t kRestFpr = 0x80010300u;

inline GuestSaveRestoreThunks TestThunkTable(bool withFpr = true) {
    std::array<std::optional<GuestSaveRestoreThunkRange>, 4> ranges{
        GuestSaveRestoreThunkRange{kSaveGpr, 14, 31}, GuestSaveRestoreThunkRange{kRestGpr, 14, 31}, std::nullopt,
        std::nullopt};
    if (withFpr) {
        ranges[2] = GuestSaveRestoreThunkRange{kSaveFpr, 14, 31};
        ranges[3] = GuestSaveRestoreThunkRange{kRestFpr, 14, 31};
    }
    return GuestSaveRestoreThunks(ranges);
}

// Emits single instructions against hand-made function facts. The stack facts and known
// values come from a small fixture function, so they are the analyses' own results.
struct EmitFixture {
    RepresentationEnvironment Representations;
    KnownUIntConstants Known;
    StackAddressFacts Stack;
    IgnoreCaseSet Chained;

    // Stack temporaries: sp8 = r1 + 8, frame = r1 - 64. Known: fifo = 0xCC008000,
    // hw = 0xCC003000, ram = 0x80001000, edge = 0xCBFFFFFE.
    EmitFixture() {
        IrFunction facts = Function({Block("0x80000000", {
                                                             Binary("sp8", R("r1"), C(8), "add"),
                                                             Binary("frame", R("r1_0"), C(64), "sub"),
                                                             Assign("fifo", C(0xCC008000ll)),
                                                             Assign("hw", C(0xCC003000ll)),
                                                             Assign("ram", C(0x80001000ll)),
                                                             Assign("edge", C(0xCBFFFFFEll)),
                                                         })});
        Stack = StackAddressFacts::Build(facts);
        Known = KnownUIntConstantBuilder::BuildKnownUIntConstants(facts);
    }

    FunctionEmissionFacts Facts() const {
        FunctionEmissionFacts facts;
        facts.Representations = &Representations;
        facts.KnownValues = &Known;
        facts.StackFacts = &Stack;
        facts.ChainedNames = &Chained;
        return facts;
    }

    std::string Emit(const IrInstructionPtr& instruction, int32_t level = 1) {
        std::string out;
        InstructionSite site;
        site.BlockLabel = "0x80000000";
        site.IndentLevel = level;
        InstructionEmitter::EmitInstruction(site, *instruction, out, Facts());
        return out;
    }
};

// A recording residency installed on this thread for the test's lifetime.
class ResidentScope {
public:
    ResidentScope() : residency_(RegisterResidency::CreateRecorder("0x80000000")), scope_(Slots(&residency_)) {}
    RegisterResidency& Residency() { return residency_; }

private:
    static EmissionSlots Slots(RegisterResidency* residency) {
        EmissionSlots slots;
        slots.Residency = residency;
        return slots;
    }
    RegisterResidency residency_;
    EmissionContextScope scope_;
};

}  // namespace recomp::test
