/*
 * Recognises setjmp-like functions, either by name or by what their code saves. The code test
 * decodes from the entry along a single path and tracks which registers still hold the entry's r1,
 * r3 or return address. It succeeds once both the stack pointer and the return address have been
 * stored through the pointer passed in r3, and fails at a call, return or conditional branch
 * reached before that.
 */
#include "ppc/SetjmpLikeFunctions.h"

#include <array>

#include "ppc/PpcDecoder.h"
#include "ppc/PpcRegisterEffects.h"

namespace recomp {

namespace {

// What a register holds of the entry state, as far as the two stores are concerned.
enum class Origin : uint8_t { Unrelated, Buffer, StackPointer, ReturnAddress };

// Null both when the operand is absent and when it is of another kind, so InRange can test either
// case at once.
const PpcRegisterOperand* RegisterAt(const PpcInstruction& instruction, size_t index) {
    const PpcOperand* operand = instruction.Operands().At(index);
    return operand != nullptr ? operand->As<PpcRegisterOperand>() : nullptr;
}

bool InRange(const PpcRegisterOperand* reg) { return reg != nullptr && reg->Number >= 0 && reg->Number < 32; }

}  // namespace

bool SetjmpLikeFunctions::IsSetjmpName(std::string_view name) {
    // The underscore after the alias is required and kept: "__GI__setjmp" becomes "_setjmp", and
    // "__novmx__sigsetjmp" becomes "__sigsetjmp". At most one alias is removed.
    for (std::string_view alias : {"__GI_", "__novmx", "__vmx"})
        if (name.starts_with(alias) && name.size() > alias.size() && name[alias.size()] == '_') {
            name.remove_prefix(alias.size());
            break;
        }
    for (std::string_view family : {"setjmp", "_setjmp", "__setjmp", "sigsetjmp", "__sigsetjmp"})
        if (name == family) return true;
    return false;
}

bool SetjmpLikeFunctions::StoresReturnContext(const ProgramImage& image, uint32_t entry) {
    // Value-initialisation makes every register Unrelated. By the PowerPC calling convention r1 is
    // the stack pointer and r3 the first argument.
    std::array<Origin, 32> origins{};
    origins[1] = Origin::StackPointer;
    origins[3] = Origin::Buffer;
    bool lrIsReturnAddress = true;
    bool storedStackPointer = false;
    bool storedReturnAddress = false;
    uint32_t address = entry;
    for (int32_t step = 0; step < kMaxInstructions; ++step) {
        if (address % 4 != 0 || !image.Contains(address, 4)) return false;
        const PpcInstruction instruction = PpcDecoder::Decode(address, image.ReadWord(address));
        // Following a branch still uses up a step, so a branch to itself ends at kMaxInstructions.
        if (instruction.IsUnconditionalBranch()) {
            address = instruction.BranchTargets().front();
            continue;
        }
        if (!instruction.BranchTargets().empty() || instruction.IsIndirectExit() || instruction.IsLinkBranch())
            return false;
        const std::string_view mnemonic = instruction.Mnemonic();
        const PpcRegisterOperand* first = RegisterAt(instruction, 0);
        if (mnemonic == "stw" && InRange(first)) {
            const PpcOperand* memory = instruction.Operands().At(1);
            const auto* slot = memory != nullptr ? memory->As<PpcDisplacementOperand>() : nullptr;
            if (slot != nullptr && slot->BaseRegisterNumber >= 0 && slot->BaseRegisterNumber < 32 &&
                origins[slot->BaseRegisterNumber] == Origin::Buffer) {
                // The two stores may come in either order and at any offset; the flags persist
                // even if the registers are overwritten later.
                storedStackPointer |= origins[first->Number] == Origin::StackPointer;
                storedReturnAddress |= origins[first->Number] == Origin::ReturnAddress;
                if (storedStackPointer && storedReturnAddress) return true;
            }
        } else if (mnemonic == "mflr" && InRange(first)) {
            origins[first->Number] = lrIsReturnAddress ? Origin::ReturnAddress : Origin::Unrelated;
        } else if (mnemonic == "mr" && InRange(first) && InRange(RegisterAt(instruction, 1))) {
            // Needs its own case: mr is an extended form of primary 31, for which GprWriteMask
            // also reports the source register, so the general case would forget both.
            origins[first->Number] = origins[RegisterAt(instruction, 1)->Number];
        } else if (mnemonic == "xor" && InRange(first) && InRange(RegisterAt(instruction, 1)) &&
                   InRange(RegisterAt(instruction, 2))) {
            // A pointer guard: the value keeps its meaning under a mask that is no entry value.
            const Origin a = origins[RegisterAt(instruction, 1)->Number];
            // Both origins are read before the write because the target may be one of the sources.
            // A return address mixed with an Unrelated mask stays ReturnAddress; two tracked
            // values mixed become Unrelated.
            const Origin b = origins[RegisterAt(instruction, 2)->Number];
            origins[first->Number] = a == Origin::Unrelated ? b : b == Origin::Unrelated ? a : Origin::Unrelated;
            // A masked buffer pointer no longer addresses the buffer, so a store through it must
            // not count.
            if (origins[first->Number] == Origin::Buffer) origins[first->Number] = Origin::Unrelated;
        } else {
            // From here lr holds a value of the function's own, and a later mflr yields Unrelated.
            if (mnemonic == "mtlr") lrIsReturnAddress = false;
            // The mask may name registers the instruction leaves alone. That only drops origins,
            // so it can cost a match but never create one.
            const uint32_t written = PpcRegisterEffects::GprWriteMask(instruction.Word());
            for (int32_t n = 0; n < 32; ++n)
                if ((written >> n) & 1u) origins[n] = Origin::Unrelated;
        }
        address += 4;
    }
    return false;
}

}  // namespace recomp
