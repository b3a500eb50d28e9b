#pragma once

#include <cstdint>
#include <string_view>

#include "lift/PpcIrEmit.h"
#include "ppc/PpcInstruction.h"

// The quantized loads and stores: the effective address in ordinary IR, then one call of
// PPC_PsqL / PPC_PsqSt that accesses memory and converts through GQR I. W and I stay
// constants at fixed argument positions (I is argument 2 of PPC_PsqL and argument 3 of
// PPC_PsqSt): the GQR analysis reads them there to specialise the calls.
namespace recomp {

inline constexpr size_t kPsqLoadGqrArgument = 2;
inline constexpr size_t kPsqStoreGqrArgument = 3;

void EmitPairedSingleLoad(PpcIrList& out, std::string_view frD, std::string_view base, int32_t offset, int32_t w,
                          int32_t i, bool update, uint32_t address);
void EmitPairedSingleStore(PpcIrList& out, std::string_view frS, std::string_view base, int32_t offset, int32_t w,
                           int32_t i, bool update, uint32_t address);
// The indexed forms, decoded from the word: no comment, the sum in "addr_psqx_<A>_loc".
void LiftPairedSingleIndexedLoad(PpcIrList& out, const PpcInstruction& instruction, bool update);
void LiftPairedSingleIndexedStore(PpcIrList& out, const PpcInstruction& instruction, bool update);

}  // namespace recomp
