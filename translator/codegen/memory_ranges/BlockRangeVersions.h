#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/RepresentationEnvironment.h"
#include "ir/IrBasicBlock.h"

namespace recomp {

// A block whose accesses go through ranges resolved in it tests every access's range for
// null: the fallback of an unresolved range rejoins after each access, so the host
// compiler keeps the test, the call and the access's own guest address (and the
// registers it needs) at every one. When a range's base is a value the block had on
// entry, plus a constant, the range can be resolved as the block begins: the block is
// then written twice, once under the test that every such range resolved (where the
// compiler knows them all non-null and drops the fallbacks) and once as it is. Resolving
// reads no memory and depends only on the base, so resolving early answers as resolving
// in place would; the accesses themselves, their faults and device accesses stay where
// they were.
struct EarlyRangeResolution {
    size_t Instruction = 0;  // the resolution's index in the block
    std::string Range;       // the range's local
    std::string Base;        // the base register's name as the block begins (empty: none)
    int64_t Offset = 0;      // the range's first byte, from that base
    int32_t Length = 0;
    bool NeedsRead = false;
    bool NeedsWrite = false;
};

class BlockRangeVersions {
public:
    // The resolutions to make as a block begins, when it qualifies: its body holds only
    // integer work, helper calls, loads, stores and resolutions (no floating-point
    // register, no guest or indirect call), and at least one resolution's base is a value
    // the block had on entry plus a constant; empty otherwise.
    static std::vector<EarlyRangeResolution> Find(const IrBasicBlock& block, const RepresentationEnvironment& representations);
};

}  // namespace recomp
