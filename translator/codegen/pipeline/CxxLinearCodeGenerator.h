#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "analysis/FunctionAbiClassifier.h"
#include "analysis/GqrConstantPropagation.h"
#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/SsaResult.h"
#include "codegen/context/CxxEmissionResult.h"
#include "native/IGuestFunctionAbiProvider.h"

namespace recomp {

// What the driver hands the generator besides the function itself; an absent map is empty.
struct CxxEmissionInputs {
    const GuestAbiContractMap* GuestAbiContracts = nullptr;
    bool EmitStateFreeLeafVariant = false;
    const GuestAbiContractMap* StateFreeAbiContracts = nullptr;
    const std::unordered_map<uint32_t, std::string>* StateFreeCallSymbols = nullptr;
    const std::unordered_map<GuestStateFreeCallSiteKey, GuestStateFreeCallVariant>* StateFreeCallSiteVariants = nullptr;
    const std::vector<GuestStateFreeCallVariant>* StateFreeEntryVariants = nullptr;
    const GqrEntryConstants* GqrEntryConstantValues = nullptr;  // absent: nothing known
    const GqrWriteMasks* GqrCalleeWriteMasks = nullptr;
    bool GqrConstantsRequireRuntimeGuard = false;
    bool EnableLeafAbiSpillElision = false;
    bool EnableGpuFifoBursts = true;
    // Off: no guest memory ranges are resolved; every access keeps its own checked path.
    bool EnableMemoryRangeLowering = true;
    // Off: the stack round trips (leaf FPR save/restore, overwritten quantized reloads) stay.
    bool EnableStackSlotElision = true;
    // Off: every register access goes through the context.
    bool EnableRegisterResidency = true;
    // Off: every CR field and carry update is written and no branch is fused with its compare.
    bool EnableFlagElision = true;
    // The landing pads the image's exception tables list for this function (ascending); a
    // function with any gets a guard that resumes non-local returns into its frame, and no
    // state-free variant.
    const std::vector<uint32_t>* LandingPads = nullptr;
};

// The code generator of one function: from its canonical SSA form to the complete text of
// its C++ file, with the facts the build reads back. The only entry into code generation;
// one instance per emission, holding only the ABI provider.
class CxxLinearCodeGenerator {
public:
    explicit CxxLinearCodeGenerator(std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider);

    CxxEmissionResult EmitWithFacts(uint32_t entryPoint, const SsaResult& ssa,
                                    const FunctionAbiClassification& classification,
                                    const RepresentationEnvironment& representations,
                                    const CxxEmissionInputs& inputs) const;

private:
    std::shared_ptr<const IGuestFunctionAbiProvider> abiProvider_;
};

}  // namespace recomp
