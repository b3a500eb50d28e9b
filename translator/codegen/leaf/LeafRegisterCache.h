#pragma once

#include <cstdint>
#include <set>

namespace recomp {

// The guest registers a leaf function keeps in C++ locals for its whole body.
// WrittenGprs/WrittenFprs (subsets of Gprs/Fprs) are stored back to the context at every
// return.
struct LeafRegisterCache {
    std::set<int32_t> Gprs;
    std::set<int32_t> Fprs;
    std::set<int32_t> WrittenGprs;
    std::set<int32_t> WrittenFprs;
    bool CacheSpecialRegisters = true;

    // The special registers do not count.
    bool IsEmpty() const noexcept { return Gprs.empty() && Fprs.empty(); }
    bool HasFlushes() const noexcept { return !WrittenGprs.empty() || !WrittenFprs.empty(); }
    static const LeafRegisterCache& Empty() {
        static const LeafRegisterCache empty;
        return empty;
    }
    bool operator==(const LeafRegisterCache&) const = default;
};

// The cached registers whose entry value must be loaded from the context.
struct LeafRegisterCacheInitializers {
    std::set<int32_t> Gprs;
    std::set<int32_t> Fprs;
    bool operator==(const LeafRegisterCacheInitializers&) const = default;
};

}  // namespace recomp
