#pragma once

#include <cstdint>
#include <string>

namespace recomp {

// A guest address range, End exclusive.
struct AddressRange {
    uint32_t Start = 0;
    uint32_t End = 0;

    // End - Start; an overflow error when End is below Start.
    uint32_t Length() const;
    bool operator==(const AddressRange&) const = default;
};

std::string ToString(const AddressRange& range);

}  // namespace recomp
