#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lift/PpcIrEmit.h"

// Address forming shared by every memory-access arm. The lifter never evaluates an
// address: it emits a base name plus offset, computing anything else into a temporary.
namespace recomp {

class PpcLiftContext;

struct PpcDisplacement {
    std::string base;
    int32_t offset = 0;
};

// "d(rA)" (d truncated to 16 bits and sign-extended), "(rA)", a bare register, or a bare
// number (an absolute address on base "0", kept at its full 32 bits).
PpcDisplacement ParseDisplacement(std::string_view text);
class PpcLiftContext;
// Operand k as ParseDisplacement reads its text, taken from the decoded operand where it is
// a displacement: most loads and stores have one, and printing it to parse it back was
// most of lifting them.
PpcDisplacement DisplacementOperand(const PpcLiftContext& c, size_t k);

// Base register 0 ("r0" or "0") means the constant 0: the offset goes to destination + "_ea".
void DFormLoad(PpcIrList& out, std::string_view destination, std::string_view base, int32_t offset, int32_t sizeBytes);
// As DFormLoad; the temporary is the source's register name + "_ea", or "addr_ea" for a constant.
void DFormStore(PpcIrList& out, std::string_view base, int32_t offset, const IrValue& source, int32_t sizeBytes);

// temporary := rA + rB (just rB when rA is register 0); the caller then emits its access
// through the temporary.
void BuildIndexedAddress(PpcIrList& out, std::string_view rA, std::string_view rB, std::string_view temporary);

// When the destination names the source (ignoring case), copies the source to
// source + "_" + suffix first and returns that name; else returns the source.
std::string PreserveIfAliased(PpcIrList& out, std::string_view destination, std::string_view source,
                              std::string_view suffix);

// "addr_" + mnemonic + "_" + X8 + "_loc" (or "addr_" + X8 + "_loc" for an empty mnemonic).
std::string AddressTemporary(const PpcLiftContext& context, std::string_view mnemonic);

// The invalid-operation error of an update form whose base is register 0:
// "<mnemonic> with rA=0 is invalid @ 0x<X8>".
[[noreturn]] void FailUpdateWithR0(const PpcLiftContext& context, std::string_view mnemonic);

// "r" + n / "f" + n for a register field of the raw word.
std::string GprName(uint32_t n);
std::string FprName(uint32_t n);

}  // namespace recomp
