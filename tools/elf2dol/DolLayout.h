#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ElfImage.h"

namespace recomp::elf2dol {

// One DOL slot: a run of ELF sections of one kind, gaps between them zero-filled.
struct DolSlot {
    uint32_t Address = 0;
    std::vector<uint8_t> Bytes;
    // The ELF sections the slot holds, in address order (for messages and checks).
    std::vector<std::string> SectionNames;
    bool operator==(const DolSlot&) const = default;
};

struct DolLayout {
    static constexpr size_t kTextSlots = 7;
    static constexpr size_t kDataSlots = 11;

    std::vector<DolSlot> Text;
    std::vector<DolSlot> Data;
    uint32_t BssAddress = 0;
    uint32_t BssSize = 0;
    uint32_t Entry = 0;
    bool operator==(const DolLayout&) const = default;
};

// Loaded ELF sections go to slots in address order: executable ones to text, the other
// allocated ones with file bytes to data. Neighbouring sections of one kind are merged,
// closest pair first, only as far as needed to fit the slot counts. Allocated NOBITS
// sections (thread-local ones excepted: they take no address space) give the BSS range.
// A program that names __ehdr_start also gets its ELF headers, in a data slot there.
DolLayout PlanDol(const ElfImage& elf);

// The DOL file: a 0x100-byte header, then the text and data slots at 32-byte aligned offsets.
std::vector<uint8_t> WriteDol(const DolLayout& layout);

}  // namespace recomp::elf2dol
