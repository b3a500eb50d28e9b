#pragma once

#include <cstdint>
#include <istream>

namespace recomp {

// Reads big-endian values from a stream; short reads are end-of-data errors that name
// the position where the read began.
class BigEndianBinaryReader {
public:
    explicit BigEndianBinaryReader(std::istream& stream) : stream_(stream) {}

    uint32_t ReadUInt32();
    void EnsureRead(uint8_t* buffer, size_t count);

private:
    std::istream& stream_;
};

}  // namespace recomp
