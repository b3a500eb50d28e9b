#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "guest/DolFile.h"

namespace recomp {

// A function of the image's exception tables and the landing pads its call sites unwind to.
struct FunctionLandingPads {
    uint32_t FunctionStart = 0;  // the frame description's first instruction
    uint32_t FunctionEnd = 0;    // one past its last
    std::vector<uint32_t> Pads;  // ascending, distinct, each inside [FunctionStart, FunctionEnd)
    bool operator==(const FunctionLandingPads&) const = default;
};

// "0x80003158-0x80003268 pads 0x80003170 0x80003260"
std::string ToString(const FunctionLandingPads& function);

// Every function of the image's exception tables that has at least one landing pad, ascending by
// FunctionStart. Empty when the image holds no exception tables.
std::vector<FunctionLandingPads> FindLandingPads(const DolFile& dol);

}  // namespace recomp
