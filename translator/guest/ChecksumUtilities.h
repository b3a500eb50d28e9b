#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace recomp {

// SHA-256 as 64 lower-case hexadecimal characters.
class ChecksumUtilities {
public:
    static std::string Sha256Hex(std::span<const uint8_t> bytes);
    // Streams the file in blocks; a missing file is a missing-file error.
    static std::string Sha256HexOfFile(const std::string& path);
};

}  // namespace recomp
