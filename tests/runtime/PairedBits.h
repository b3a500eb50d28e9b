#pragma once

// Bit-level views of paired values for the paired-single and quantization tests: a paired
// register is written and compared as its two single bit patterns (ps0 the high word).

#include <cstdint>

#include "guest_abi/guest_abi.h"

namespace PairedBits {

inline double Pair(uint32_t ps0, uint32_t ps1) {
    return PpcBitCastToDoubleInline((static_cast<uint64_t>(ps0) << 32) | ps1);
}
inline uint32_t Bits(float value) { return PpcBitCastToU32Inline(value); }
inline uint64_t Raw(double value) { return PpcBitCastToU64Inline(value); }

}  // namespace PairedBits
