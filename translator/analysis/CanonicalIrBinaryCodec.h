#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "ir/IrFunction.h"

namespace recomp {

// The compact in-memory form of one canonical front-end SSA function ("ZRQSSA01"): every
// string stored once per function and referred to by varuint ids. Encoder and decoder
// agree byte for byte; the decoder checks every count, index and tag.
class CanonicalIrBinaryCodec {
public:
    static constexpr uint32_t kMaxCount = 16'000'000;

    // A fresh array owned by the caller; refuses the memory-range records.
    static std::vector<uint8_t> Encode(const IrFunction& function);
    static IrFunction Decode(std::span<const uint8_t> payload);
};

}  // namespace recomp
