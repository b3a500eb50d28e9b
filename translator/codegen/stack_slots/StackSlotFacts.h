#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/StackAddressFacts.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// A quantized load or store of a stack slot. A save/restore candidate moves a whole
// non-volatile FPR (Fpr, 14..31; -1 otherwise) with W = 0 and I = 0.
struct PsqStackAccess {
    bool IsStore = false;
    bool IsSaveRestoreCandidate = false;
    int32_t Fpr = -1;
    int32_t Offset = 0;
    int32_t SizeBytes = 0;  // 4 when W is the constant 1, else 8

    bool operator==(const PsqStackAccess&) const = default;
};

// Facts about the stack slots of one function that the stack peepholes share. They run
// before GQR specialisation, so quantized accesses are still the generic helper calls.
class StackSlotFacts {
public:
    // An instruction by its block's label (exact text) and its position in the block.
    struct InstructionKey {
        std::string BlockLabel;
        int32_t Index = 0;

        bool operator==(const InstructionKey&) const = default;
        auto operator<=>(const InstructionKey&) const = default;
    };

    // An instruction's place, with Order counting every instruction of the function from 0
    // in block order.
    struct InstructionSite {
        std::string BlockLabel;
        int32_t Index = 0;
        int32_t Order = 0;

        InstructionKey Key() const { return {BlockLabel, Index}; }
        bool operator==(const InstructionSite&) const = default;
    };

    struct StackAccess {
        InstructionSite Site;
        int32_t Offset = 0;  // from the stack pointer
        int32_t SizeBytes = 0;

        bool operator==(const StackAccess&) const = default;
    };

    using RegisterUseCounts = IgnoreCaseMap<int32_t>;
    using StackAddressTemporaryDefinitions = IgnoreCaseMap<InstructionSite>;

    static bool TryGetPsqStackAccess(const IrCall& call, const StackAddressFacts& facts, PsqStackAccess& access);
    // A constant whose 64-bit value fits in a signed 32-bit integer.
    static bool TryGetIntConstant(const IrValue& value, int32_t& result);
    // A name whose base is f14..f31; -1 otherwise.
    static bool TryParseNonvolatileFpr(const std::string& name, int32_t& number);

    // Some name the instruction reads (defines) has the register's base, ignoring case, so
    // every SSA version counts.
    static bool InstructionUsesRegister(const IrInstruction& instruction, const std::string& registerName);
    static bool InstructionDefinesRegister(const IrInstruction& instruction, const std::string& registerName);

    static RegisterUseCounts CountRegisterUses(const IrFunction& function);
    // Destination of every assign or binary the facts know as a stack address -> its site;
    // a later definition replaces an earlier one.
    static StackAddressTemporaryDefinitions CollectStackAddressTemporaryDefinitions(const IrFunction& function,
                                                                                   const StackAddressFacts& facts);
    static bool HasOverlappingStackAccess(const std::vector<StackAccess>& accesses, const std::set<InstructionKey>& excluded,
                                          int32_t offset, int32_t size);

    // The function with the instructions of `removed` dropped and those of `replacements`
    // replaced, and `entryPrologue` put at the start of the entry block. Blocks without a
    // change keep their own instruction lists.
    static IrFunction Rewrite(const IrFunction& function, const std::set<InstructionKey>& removed,
                              const std::map<InstructionKey, IrInstructionPtr>& replacements,
                              const std::vector<IrInstructionPtr>& entryPrologue);

    // The name of a register value, blank for anything else.
    static std::string_view RegisterOf(const IrValue& value) noexcept;
};

}  // namespace recomp
