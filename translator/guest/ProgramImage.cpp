/*
 * Lays the sections of an executable out in one flat, zero-filled memory window and answers
 * bounds-checked reads from it. The builder places the sections, hashes the finished window,
 * gathers the code addresses and landing pads, and passes everything to the longest constructor.
 * Reads go through GetOffset, which relies on Contains to reject ranges outside the window.
 * Address sums are made in 64 bits so they can't wrap at 4 GiB.
 */
#include "guest/ProgramImage.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"

namespace recomp {

ProgramImage::ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base)
    : data_(std::move(data)), sha256_(std::move(sha256)), base_(base) {
    // The end is capped to fit 32 bits: base 0x80000000 with 0x80000000 bytes would end at
    // 0x100000000 and is stored as 0xFFFFFFFF.
    uint64_t end = std::min<uint64_t>(uint64_t{base_} + data_.size(), 0xFFFFFFFFull);
    loadedRange_ = AddressRange{base_, static_cast<uint32_t>(end)};
}

ProgramImage::ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base, AddressRange loadedRange)
    : data_(std::move(data)), sha256_(std::move(sha256)), base_(base), loadedRange_(loadedRange) {}

ProgramImage::ProgramImage(std::vector<uint8_t> data, std::string sha256, uint32_t base, AddressRange loadedRange,
                           std::vector<uint32_t> codeAddressesInData,
                           std::vector<FunctionLandingPads> landingPads)
    : data_(std::move(data)),
      sha256_(std::move(sha256)),
      base_(base),
      loadedRange_(loadedRange),
      codeAddressesInData_(std::move(codeAddressesInData)),
      landingPads_(std::move(landingPads)) {}

uint32_t ProgramImage::MemoryEnd() const {
    uint64_t end = uint64_t{base_} + data_.size();
    // A window ending exactly at 4 GiB fails too, because its end, 0x100000000, has no 32-bit
    // form.
    if (end > 0xFFFFFFFFull)
        Fail(ErrorKind::ArithmeticOverflow,
             fmt::format("RAM window 0x{:08X}+0x{:X} ends beyond 4 GiB.", base_, data_.size()));
    return static_cast<uint32_t>(end);
}

bool ProgramImage::Contains(uint32_t address, int64_t length) const noexcept {
    // Rejecting addresses below the base first keeps the unsigned subtraction in the next step
    // from wrapping to a huge offset.
    if (length < 0 || address < base_) return false;
    // A zero length is accepted even at the address just past the last byte.
    return uint64_t{address - base_} + static_cast<uint64_t>(length) <= data_.size();
}

int32_t ProgramImage::GetOffset(uint32_t address, int64_t length) const {
    if (!Contains(address, length)) {
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              fmt::format("Guest range 0x{:08X}+0x{:X} is outside 0x{:08X}-0x{:08X}.", address,
                                          static_cast<uint64_t>(length < 0 ? -length : length), base_,
                                          MemoryEnd()),
                              "address");
    }
    // Build takes its window size as a positive int32_t, so offsets into an image it made fit the
    // signed result.
    return static_cast<int32_t>(address - base_);
}

uint32_t ProgramImage::ReadWord(uint32_t address) const {
    const uint8_t* p = data_.data() + GetOffset(address, 4);
    // Assembles the word byte by byte, so the host's byte order doesn't matter: 80 00 31 58 reads
    // as 0x80003158. The address needn't be aligned.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

ProgramImage ProgramImageBuilder::Build(const DolFile& dol, uint32_t base, int32_t ramSize) {
    if (ramSize <= 0)
        throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                              fmt::format("RAM window size must be positive (got {}).", ramSize), "ramSize");
    std::vector<uint8_t> data(static_cast<size_t>(ramSize), 0);

    // Offsets and ends are 64-bit so a section near the top of the address space cannot
    // wrap around and pass the window check.
    auto place = [&](const DolSection& section, bool bss) -> int64_t {
        // With base 0x80000000, a section at 0x80003100 of size 0x2000 gets offset 0x3100 and end
        // 0x5100. A section below the base gets a negative offset, which the check refuses.
        int64_t offset = int64_t{section.Address} - int64_t{base};
        int64_t end = offset + int64_t{section.Size};
        if (offset < 0 || end > ramSize) {
            Fail(ErrorKind::BrokenInvariant,
                 bss ? fmt::format("BSS section spills outside RAM window (offset {}, end {})", offset, end)
                     : fmt::format("DOL section {} spills outside RAM window (offset {}, end {})", section.Name,
                                   offset, end));
        }
        return offset;
    };

    // The window already starts zeroed, so what this pass adds is the check that each BSS section
    // fits.
    for (const DolSection& section : dol.Sections()) {
        if (section.Kind != DolSectionKind::Bss) continue;
        int64_t offset = place(section, true);
        std::fill_n(data.begin() + offset, section.Size, uint8_t{0});
    }
    // Loaded bytes are copied after BSS is cleared, so they win where the two overlap.
    for (const DolSection& section : dol.Sections()) {
        // Empty sections are skipped before the window check, so their address can't make the
        // build fail.
        if (section.Kind == DolSectionKind::Bss || section.Size == 0) continue;
        int64_t offset = place(section, false);
        auto bytes = section.Bytes();
        std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
    }
    // The hash covers the whole window, zero bytes included, and has to be taken before data is
    // moved into the image.
    std::string sha = ChecksumUtilities::Sha256Hex(data);
    std::vector<uint32_t> codeAddresses = CodeAddressesInData(dol);
    return ProgramImage(std::move(data), std::move(sha), base, dol.Range(), std::move(codeAddresses),
                        FindLandingPads(dol));
}

// Read from the sections themselves, so bytes of one section that another overlaps still
// count as the section's own.
std::vector<uint32_t> ProgramImageBuilder::CodeAddressesInData(const DolFile& dol) {
    // Gathers the text ranges first, since a data word can point into a text section listed later.
    // Ends are capped at 0xFFFFFFFF.
    std::vector<AddressRange> text;
    for (const DolSection& section : dol.Sections())
        if (section.Kind == DolSectionKind::Text && section.HasData())
            text.push_back(AddressRange{section.Address, static_cast<uint32_t>(
                                                             std::min<uint64_t>(uint64_t{section.Address} + section.Size,
                                                                                0xFFFFFFFFull))});
    auto inText = [&](uint32_t value) {
        return std::any_of(text.begin(), text.end(),
                           [value](const AddressRange& r) { return value >= r.Start && value < r.End; });
    };
    std::vector<uint32_t> result;
    for (const DolSection& section : dol.Sections()) {
        if (section.Kind != DolSectionKind::Data || !section.HasData()) continue;
        std::span<const uint8_t> bytes = section.Bytes();
        // Skips to the first word-aligned guest address: a section at 0x80004002 starts at byte 2,
        // an aligned one at byte 0.
        size_t first = (4 - section.Address % 4) % 4;
        // One to three bytes left at the end don't form a word and are ignored.
        for (size_t i = first; i + 4 <= bytes.size(); i += 4) {
            uint32_t value = (uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                             (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
            // The test looks only at the value, so a plain number that happens to equal an aligned
            // text address is included as well.
            if (value % 4 == 0 && inText(value)) result.push_back(value);
        }
    }
    // unique removes only neighbouring repeats, so the sort must come first; it also gives the
    // ascending order callers are promised.
    std::sort(result.begin(), result.end());
    result.erase(std::unique(result.begin(), result.end()), result.end());
    return result;
}

}  // namespace recomp
