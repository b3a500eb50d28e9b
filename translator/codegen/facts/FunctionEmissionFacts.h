#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/statefree/StateFreeCalls.h"

namespace recomp {

class IGuestFunctionAbiProvider;

using StateFreeCallSiteVariantMap = std::unordered_map<GuestStateFreeCallSiteKey, GuestStateFreeCallVariant>;

// The facts of one function that every instruction of its body is emitted against. The
// pointed-to facts outlive the emission; absent maps are empty.
struct FunctionEmissionFacts {
    const RepresentationEnvironment* Representations = nullptr;
    const IGuestFunctionAbiProvider* AbiProvider = nullptr;
    const KnownUIntConstants* KnownValues = nullptr;
    const StackAddressFacts* StackFacts = nullptr;
    // The names whose word loads walk a pointer chain (PointerChainLoads); none when null.
    const IgnoreCaseSet* ChainedNames = nullptr;
    const GuestAbiContractMap* GuestAbiContracts = nullptr;
    const GuestAbiContractMap* StateFreeContracts = nullptr;
    const StateFreeSymbolMap* StateFreeSymbols = nullptr;
    const StateFreeCallSiteVariantMap* StateFreeCallSiteVariants = nullptr;
};

// Where one instruction stands in the body being emitted.
struct InstructionSite {
    std::string_view BlockLabel;
    // For a call: the number of earlier calls of the block with the same target text;
    // -1 for every other instruction.
    int32_t CallOrdinal = -1;
    // Position of the body's text in the finished file; unique local names derive from it.
    int32_t BodyOffset = 0;
    int32_t IndentLevel = 1;
    bool FrameBaseProven = false;
    std::optional<uint32_t> FallthroughLinkValue;
    // For a call: the return address the instruction before it wrote into LR, when that
    // write is emitted. After a normal return LR still holds it, so the call checks LR
    // for a non-local return afterwards.
    std::optional<uint32_t> CheckedReturnAddress;
};

}  // namespace recomp
