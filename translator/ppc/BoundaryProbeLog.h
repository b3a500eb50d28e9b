#pragma once

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ppc/KnownFunctionEntries.h"

namespace recomp {

// The addresses a function's translation probed as possible entries of other functions
// and found unknown, in first-probe order. A result built under an older set of known
// entries stays valid only while none of these has become known since. Not synchronised:
// each concurrent disassembly gets its own log.
class BoundaryProbeLog {
public:
    void RecordAbsent(uint32_t address);
    // An address the walk fell through into, found unknown. Walks fall through into
    // almost every instruction they reach, so these are kept as runs of consecutive
    // words rather than one by one; they count for IsStillValid as RecordAbsent's do.
    void RecordFallThrough(uint32_t address);
    // Everything the other log recorded, recorded here too.
    void Absorb(const BoundaryProbeLog& other);
    // True when nothing was recorded or no set is given; false once any recorded address
    // is in the set.
    bool IsStillValid(const KnownFunctionEntries* knownEntries) const;
    // The addresses of RecordAbsent; empty until the first record.
    const std::vector<uint32_t>& Addresses() const;

private:
    struct Records {
        std::vector<uint32_t> ordered;
        std::unordered_set<uint32_t> seen;
        std::vector<std::pair<uint32_t, uint32_t>> fallThrough;  // [first, end) word runs
    };
    Records& Writable();
    std::unique_ptr<Records> records_;
};

}  // namespace recomp
