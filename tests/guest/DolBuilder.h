#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace recomp::test {

// Builds DOL images in memory for header-level cases (truncated sections, spills,
// sections overlapping BSS) that a linker would never produce.
class DolBuilder {
public:
    struct Slot {
        uint32_t FileOffset = 0;
        uint32_t Address = 0;
        uint32_t Size = 0;
    };

    // Adds a section whose bytes follow the header; returns *this.
    DolBuilder& Text(int slot, uint32_t address, std::vector<uint8_t> bytes);
    DolBuilder& Data(int slot, uint32_t address, std::vector<uint8_t> bytes);
    // Writes raw header fields without adding bytes (for crafted headers).
    DolBuilder& RawText(int slot, Slot slotFields);
    DolBuilder& RawData(int slot, Slot slotFields);
    DolBuilder& Bss(uint32_t address, uint32_t size);
    DolBuilder& Entry(uint32_t entry);
    // Truncates the produced file to this many bytes.
    DolBuilder& TruncateTo(size_t size);

    std::vector<uint8_t> Build() const;

private:
    Slot text_[7]{};
    Slot data_[11]{};
    std::vector<std::vector<uint8_t>> textBytes_ = std::vector<std::vector<uint8_t>>(7);
    std::vector<std::vector<uint8_t>> dataBytes_ = std::vector<std::vector<uint8_t>>(11);
    bool textRaw_[7]{};
    bool dataRaw_[11]{};
    uint32_t bssAddress_ = 0;
    uint32_t bssSize_ = 0;
    uint32_t entry_ = 0;
    std::optional<size_t> truncate_;
};

}  // namespace recomp::test
