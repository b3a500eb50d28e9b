#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "analysis/GuestAbiContract.h"
#include "analysis/GuestStateFreeCalls.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "codegen/memory/KnownUIntConstants.h"
#include "codegen/statefree/StateFreeCalls.h"
#include "ir/IrNode.h"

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

// Writes the C++ statements of one IR instruction of an SSA function into the body text
// and keeps the block's paired-FPR state current. Closing branches, jumps, jump tables and
// returns are the body emitter's; phis and trace records write nothing.
class InstructionEmitter {
public:
    static void EmitInstruction(const InstructionSite& site, const IrInstruction& instruction, std::string& out,
                                PairedFprState& paired, const FunctionEmissionFacts& facts);

    static void EmitAssign(std::string& out, std::string_view pad, const IrAssign& assign, PairedFprState& paired);
    static void EmitBinary(std::string& out, std::string_view pad, const IrBinary& binary, PairedFprState& paired);
    static void EmitSetCrField(std::string& out, std::string_view pad, const IrSetCrField& set,
                               const RepresentationEnvironment& representations, const PairedFprState& paired);
    static void EmitUndefined(std::string& out, std::string_view pad, const IrUndefined& undefined);
    static void EmitComment(std::string& out, std::string_view pad, const IrComment& comment);
};

}  // namespace recomp
