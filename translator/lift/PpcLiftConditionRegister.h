#pragma once

#include <cstdint>
#include <string_view>

#include "lift/PpcIrEmit.h"

// Condition-register operand parsers and the builders of the CR arms. The parsers never
// fail: text they cannot read answers 0.
namespace recomp {

// "crb<n>", "cr<n>" (read as a bit number), "cr<F><lt|gt|eq|so>", the names "cr0lt" ..
// "cr7so", or a bare number; clamped to 0..31.
int32_t ParseCrBitIndex(std::string_view text) noexcept;
// "crf<n>", "cr<n>" or a bare number; clamped to 0..7.
int32_t ParseCrFieldName(std::string_view text) noexcept;

// call("cr", "PPC_CrLogical", [imm(OP), imm(d), imm(a), imm(b)]), OP numbering the eight
// operations in the order of their extended opcodes (crnor 0 .. cror 7).
void LiftCrLogical(PpcIrList& out, std::string_view mnemonic, std::string_view d, std::string_view a,
                   std::string_view b);
// cr = (cr & ~MASK) | (source & MASK) over the fields CRM selects (bit 7 = field 0).
void LiftMtcrfMasked(PpcIrList& out, int32_t crm, std::string_view source);

}  // namespace recomp
