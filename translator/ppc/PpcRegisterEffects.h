#pragma once

#include <cstdint>

namespace recomp {

// Which general-purpose registers an instruction may write, decided from the raw word's
// fields alone (through the decoder's table, so named instructions and the placeholders
// that stand for real instructions are covered alike).
class PpcRegisterEffects {
public:
    // Bit n set when the word may write rn.
    static uint32_t GprWriteMask(uint32_t word) noexcept;
    static bool MayWriteGpr(uint32_t word, int32_t gpr) noexcept;
};

}  // namespace recomp
