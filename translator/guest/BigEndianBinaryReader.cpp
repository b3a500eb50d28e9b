/*
 * Turns stream bytes into big-endian integers, with EnsureRead as the single place where short
 * reads are detected.
 */
#include "guest/BigEndianBinaryReader.h"

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {

void BigEndianBinaryReader::EnsureRead(uint8_t* buffer, size_t count) {
    // Taken before the read, since a failed read leaves no usable position; -1 is reported as 0.
    std::streamoff position = stream_.tellg();
    stream_.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
    if (static_cast<size_t>(stream_.gcount()) != count) {
        // Drops the end-of-file and fail bits so the caller can still seek.
        stream_.clear();
        throw TranslatorError(ErrorKind::EndOfData,
                              fmt::format("Expected {} bytes at 0x{:X}, but the stream ended early.", count,
                                          position < 0 ? 0 : static_cast<uint64_t>(position)));
    }
}

uint32_t BigEndianBinaryReader::ReadUInt32() {
    uint8_t bytes[4];
    EnsureRead(bytes, 4);
    return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

}  // namespace recomp
