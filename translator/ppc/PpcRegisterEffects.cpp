#include "ppc/PpcRegisterEffects.h"

#include "ppc/PpcDecoder.h"

namespace recomp {

namespace {

uint32_t RowWriteMask(uint32_t word, uint32_t d, uint32_t a) noexcept {
    const PpcDecoderRow* row = PpcDecoder::FindRow(word);
    if (row == nullptr) return 0;
    switch (row->Writes) {
        case PpcGprWrites::None: return 0;
        case PpcGprWrites::D: return 1u << d;
        case PpcGprWrites::A: return 1u << a;
        case PpcGprWrites::DA: return (1u << d) | (1u << a);
        case PpcGprWrites::DThrough31: return ~0u << d;
        case PpcGprWrites::StringRun: {
            uint32_t bytes = (word >> 11) & 31;
            if (bytes == 0) bytes = 32;
            uint32_t count = (bytes + 3) / 4;
            uint32_t mask = 0;
            for (uint32_t i = 0; i < count; ++i) mask |= 1u << ((d + i) & 31);
            return mask;
        }
        case PpcGprWrites::All: return ~0u;
    }
    return 0;
}

}  // namespace

uint32_t PpcRegisterEffects::GprWriteMask(uint32_t word) noexcept {
    uint32_t d = (word >> 21) & 31;
    uint32_t a = (word >> 16) & 31;
    uint32_t mask = RowWriteMask(word, d, a);
    // Every extended form of primary 31 (stores, compares and special-register moves too,
    // and words without a rule) counts as writing its D and A fields; the string loads
    // also write the registers after D.
    if ((word >> 26) == 31) mask |= (1u << d) | (1u << a);
    return mask;
}

bool PpcRegisterEffects::MayWriteGpr(uint32_t word, int32_t gpr) noexcept {
    if (gpr < 0 || gpr > 31) return false;
    return (GprWriteMask(word) >> gpr) & 1u;
}

}  // namespace recomp
