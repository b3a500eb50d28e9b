/*
 * Turns a parsed ELF executable into the bytes of a DOL file in two steps. PlanDol collects the
 * loaded sections as runs, sorts them by address, rejects overlaps, merges runs until they fit the
 * slot limits and records the BSS range and entry point. WriteDol then lays that plan out behind a
 * fixed-size header and fills in the offset, address and size tables. The plan is the only thing
 * passed between them, and anything that cannot be represented throws a ConversionError.
 */
#include "DolLayout.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace recomp::elf2dol {
namespace {

constexpr uint32_t kHeaderSize = 0x100;
constexpr uint32_t kSlotAlignment = 32;

// A slot being planned, along with its kind: Executable decides which list it joins at the end,
// and only runs of equal kind may merge.
struct Run {
    bool Executable = false;
    DolSlot Slot;
    // One past the last byte, in 64 bits because a run may end exactly at 0x100000000, which would
    // wrap to 0 in 32 bits.
    uint64_t End() const { return uint64_t{Slot.Address} + Slot.Bytes.size(); }
};

std::string Describe(const Run& run) {
    return fmt::format("{} at 0x{:08X}", fmt::join(run.Slot.SectionNames, "+"), run.Slot.Address);
}

// Merges neighbouring runs of the given kind, smallest gap first, until at most `limit` remain.
void MergeToFit(std::vector<Run>& runs, bool executable, size_t limit) {
    auto count = [&] {
        return static_cast<size_t>(std::count_if(runs.begin(), runs.end(),
                                                 [&](const Run& run) { return run.Executable == executable; }));
    };
    while (count() > limit) {
        size_t best = runs.size();
        uint64_t bestGap = std::numeric_limits<uint64_t>::max();
        for (size_t i = 0; i + 1 < runs.size(); ++i) {
            // Only directly adjacent runs of the wanted kind qualify. Joining across a run of the
            // other kind would make the merged slot cover that run's addresses.
            if (runs[i].Executable != executable || runs[i + 1].Executable != executable) continue;
            // The runs arrive sorted and without overlap, so this cannot go below zero.
            uint64_t gap = runs[i + 1].Slot.Address - runs[i].End();
            // The strict comparison makes the lowest pair win when gaps are equal.
            if (gap < bestGap) {
                bestGap = gap;
                best = i;
            }
        }
        if (best == runs.size())
            throw ConversionError(fmt::format(
                "the program needs {} {} slots but a DOL has {}, and no two of them are neighbours that could be "
                "merged",
                count(), executable ? "text" : "data", limit));
        Run& into = runs[best];
        Run& from = runs[best + 1];
        // Pads the gap with zeros so the second run's bytes keep their address: 0x20 bytes at
        // 0x80003000 followed by a run at 0x80003040 grow to 0x40 bytes first.
        into.Slot.Bytes.resize(from.Slot.Address - into.Slot.Address, 0);
        into.Slot.Bytes.insert(into.Slot.Bytes.end(), from.Slot.Bytes.begin(), from.Slot.Bytes.end());
        into.Slot.SectionNames.insert(into.Slot.SectionNames.end(), from.Slot.SectionNames.begin(),
                                      from.Slot.SectionNames.end());
        // The bytes and names must be copied before this, since erasing shifts the later runs and
        // from no longer refers to the merged one.
        runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(best) + 1);
    }
}

// Overwrites four existing bytes and does not grow the vector, so the header has to be allocated
// beforehand.
void PutBig32(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
    out[offset] = static_cast<uint8_t>(value >> 24);
    out[offset + 1] = static_cast<uint8_t>(value >> 16);
    out[offset + 2] = static_cast<uint8_t>(value >> 8);
    out[offset + 3] = static_cast<uint8_t>(value);
}

}  // namespace

DolLayout PlanDol(const ElfImage& elf) {
    std::vector<Run> runs;
    uint64_t bssStart = std::numeric_limits<uint64_t>::max();
    uint64_t bssEnd = 0;
    for (const auto& section : elf.Sections()) {
        if (!section.IsAllocated() || section.Size == 0) continue;
        uint64_t end = uint64_t{section.Address} + section.Size;
        // Ending exactly at 4 GiB is allowed: 0xFFFFFF00 plus 0x100 bytes passes, one byte more
        // throws.
        if (end > 0x100000000ull)
            throw ConversionError(fmt::format("section {} at 0x{:08X} runs past the 32-bit address space",
                                              section.Name, section.Address));
        if (!section.HasFileBytes()) {
            if (section.IsTls()) continue;
            bssStart = std::min<uint64_t>(bssStart, section.Address);
            bssEnd = std::max(bssEnd, end);
            continue;
        }
        auto bytes = elf.Bytes(section);
        Run run;
        run.Executable = section.IsExecutable();
        run.Slot.Address = section.Address;
        run.Slot.Bytes.assign(bytes.begin(), bytes.end());
        run.Slot.SectionNames.push_back(section.Name);
        runs.push_back(std::move(run));
    }
    // A program that names __ehdr_start reads its own headers from memory (a static glibc
    // finds its thread-local storage segment that way when no auxiliary vector points at
    // the program headers); a loader maps them with the first segment, so the DOL loads
    // them there too.
    for (const auto& symbol : elf.Symbols()) {
        // An undefined symbol is a mere reference without an address. The first defined one is
        // enough, hence the break below.
        if (symbol.Name != "__ehdr_start" || symbol.SectionIndex == elf::kShnUndef) continue;
        auto headers = elf.HeaderBytes();
        Run run;
        // Executable stays false, so the headers become a data run and take part in sorting, the
        // overlap check and merging like the others.
        run.Slot.Address = symbol.Value;
        run.Slot.Bytes.assign(headers.begin(), headers.end());
        run.Slot.SectionNames.push_back("ELF headers");
        if (run.End() > 0x100000000ull)
            throw ConversionError(fmt::format("the ELF headers at 0x{:08X} run past the 32-bit address space", symbol.Value));
        runs.push_back(std::move(run));
        break;
    }
    // Both the neighbour-only overlap check and MergeToFit depend on address order. Once each run
    // ends at or before the next one's start, no two runs can overlap.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const Run& a, const Run& b) { return a.Slot.Address < b.Slot.Address; });
    for (size_t i = 0; i + 1 < runs.size(); ++i)
        if (runs[i].End() > runs[i + 1].Slot.Address)
            throw ConversionError(
                fmt::format("sections {} and {} overlap", Describe(runs[i]), Describe(runs[i + 1])));

    MergeToFit(runs, true, DolLayout::kTextSlots);
    MergeToFit(runs, false, DolLayout::kDataSlots);

    DolLayout layout;
    for (auto& run : runs) (run.Executable ? layout.Text : layout.Data).push_back(std::move(run.Slot));
    // Empty sections were skipped, so any BSS section has an end above zero, and zero here means
    // there was none.
    if (bssEnd != 0) {
        layout.BssAddress = static_cast<uint32_t>(bssStart);
        layout.BssSize = static_cast<uint32_t>(bssEnd - bssStart);
    }
    layout.Entry = elf.Entry();
    return layout;
}

// Slot contents are appended in list order, text before data, while their header entries are
// filled in as each is placed. Unused entries stay zero from the initial fill.
std::vector<uint8_t> WriteDol(const DolLayout& layout) {
    if (layout.Text.size() > DolLayout::kTextSlots || layout.Data.size() > DolLayout::kDataSlots)
        throw ConversionError("too many sections for a DOL header");
    std::vector<uint8_t> out(kHeaderSize, 0);
    auto place = [&](const DolSlot& slot, size_t offsetField, size_t addressField, size_t sizeField) {
        // Rounds up to the next multiple of 32: a file of 0x10D bytes puts the slot at 0x120, and
        // one of 0x100 bytes needs no padding.
        size_t offset = (out.size() + kSlotAlignment - 1) / kSlotAlignment * kSlotAlignment;
        if (offset + slot.Bytes.size() > std::numeric_limits<uint32_t>::max())
            throw ConversionError("the DOL would exceed 4 GiB");
        out.resize(offset, 0);
        out.insert(out.end(), slot.Bytes.begin(), slot.Bytes.end());
        PutBig32(out, offsetField, static_cast<uint32_t>(offset));
        PutBig32(out, addressField, slot.Address);
        PutBig32(out, sizeField, static_cast<uint32_t>(slot.Bytes.size()));
    };
    // Each table has 7 text entries followed by 11 data entries of four bytes, so data offsets
    // start at 7 * 4 = 0x1C and the address table at 18 * 4 = 0x48.
    for (size_t i = 0; i < layout.Text.size(); ++i) place(layout.Text[i], 0x00 + 4 * i, 0x48 + 4 * i, 0x90 + 4 * i);
    for (size_t i = 0; i < layout.Data.size(); ++i) place(layout.Data[i], 0x1C + 4 * i, 0x64 + 4 * i, 0xAC + 4 * i);
    PutBig32(out, 0xD8, layout.BssAddress);
    PutBig32(out, 0xDC, layout.BssSize);
    PutBig32(out, 0xE0, layout.Entry);
    return out;
}

}  // namespace recomp::elf2dol
