#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ir/IrAddress.h"
#include "ir/IrNode.h"

namespace recomp {

// The operands of a quantized paired-single load or store helper call.
struct PsqAccess {
    bool IsStore = false;
    uint32_t W = 0;  // 0: two singles, 1: one single
    uint32_t I = 0;  // GQR index
    std::optional<uint32_t> KnownGqr;
    bool GuardKnownGqr = false;  // the known value still needs its run-time check

    bool operator==(const PsqAccess&) const = default;
};

// One guest memory access of an instruction list. Address is canonical: the base the
// access was traced back to, and the displacement plus BaseDelta, the constant by which
// the instruction's own base (OriginalBase) exceeds that canonical base.
struct Access {
    int32_t Index = 0;
    IrAddress Address{"", 0};
    int32_t SizeBytes = 0;
    bool IsStore = false;
    std::optional<PsqAccess> Psq;
    std::optional<std::string> OriginalBase;
    int32_t BaseDelta = 0;

    bool operator==(const Access&) const = default;

    // The access of a load, store or quantized helper call at its own address; a quantized
    // access touches 8 bytes with W = 0 and 4 with W = 1, whatever the GQR's quantization.
    static std::optional<Access> TryCreate(const IrInstruction& instruction, int32_t index);
};

// Grouping key: loads and stores through one base are never grouped together. The base
// is compared exactly.
struct AccessClass {
    std::string Base;
    bool IsStore = false;

    bool operator==(const AccessClass&) const = default;
    auto operator<=>(const AccessClass&) const = default;
};

// One range to resolve: Range names the range and its host-pointer local.
struct Plan {
    std::string Range;
    int32_t MinOffset = 0;
    int32_t Length = 0;  // 1 .. 4096
    bool NeedsRead = false;
    bool NeedsWrite = false;

    bool operator==(const Plan&) const = default;
};

}  // namespace recomp
