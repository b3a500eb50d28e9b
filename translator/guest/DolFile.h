#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "guest/AddressRange.h"

namespace recomp {

enum class DolSectionKind : int32_t { Text = 0, Data = 1, Bss = 2 };

struct DolSection {
    std::string Name;
    int32_t Index = 0;
    DolSectionKind Kind = DolSectionKind::Text;
    uint32_t FileOffset = 0;
    uint32_t Address = 0;
    uint32_t Size = 0;
    // Exactly Size bytes; empty for ".bss". Shared so copies of a section stay cheap.
    std::shared_ptr<const std::vector<uint8_t>> Data;

    std::span<const uint8_t> Bytes() const {
        return Data ? std::span<const uint8_t>(*Data) : std::span<const uint8_t>();
    }
    bool HasData() const { return Data && !Data->empty(); }
    // Field-wise, the bytes compared by identity.
    bool operator==(const DolSection&) const = default;
};

std::string ToString(const DolSection& section);

// A parsed DOL executable: 7 text and 11 data slots, BSS and the entry point.
class DolFile {
public:
    static constexpr int kTextSlots = 7;
    static constexpr int kDataSlots = 11;
    static constexpr uint32_t kHeaderSize = 0xE4;

    static DolFile Load(const std::string& path);
    static DolFile Load(std::istream& stream);

    // Present text sections in slot order, then data sections, then ".bss".
    const std::vector<DolSection>& Sections() const { return *sections_; }
    uint32_t EntryPoint() const { return entryPoint_; }
    uint32_t BssAddress() const { return bssAddress_; }
    uint32_t BssSize() const { return bssSize_; }
    // Smallest range covering every section of nonzero size; {0, 0} when there is none.
    AddressRange Range() const { return range_; }

private:
    std::shared_ptr<const std::vector<DolSection>> sections_;
    uint32_t entryPoint_ = 0;
    uint32_t bssAddress_ = 0;
    uint32_t bssSize_ = 0;
    AddressRange range_;
};

std::string ToString(const DolFile& dol);

}  // namespace recomp
