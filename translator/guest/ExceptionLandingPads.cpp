#include "guest/ExceptionLandingPads.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "core/Text.h"

namespace recomp {
namespace {

// The executable is outside input: every read is bounded, and a record that does not parse
// ends its table at that record. Malformed never leaves this file.
struct Malformed {};

constexpr uint8_t kOmit = 0xFF;
constexpr uint8_t kIndirect = 0x80;
constexpr uint8_t kAligned = 0x50;

// The guest's bytes by address, read from the sections themselves (as the loader lays them
// out, a later section wins where two overlap).
class GuestBytes {
public:
    explicit GuestBytes(const DolFile& dol) : dol_(dol) {}

    // From `address` to the end of the loaded section holding it; empty when none does.
    std::span<const uint8_t> From(uint32_t address) const {
        const auto& sections = dol_.Sections();
        for (auto it = sections.rbegin(); it != sections.rend(); ++it) {
            if (!it->HasData() || address < it->Address) continue;
            uint64_t offset = uint64_t{address} - it->Address;
            if (offset < it->Size) return it->Bytes().subspan(static_cast<size_t>(offset));
        }
        return {};
    }

    uint32_t Word(uint32_t address) const {
        std::span<const uint8_t> bytes = From(address);
        if (bytes.size() < 4) throw Malformed{};
        return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    }

    // The text section holding [start, start + length), if one does.
    bool InText(uint32_t start, uint32_t length) const {
        for (const DolSection& section : dol_.Sections())
            if (section.Kind == DolSectionKind::Text && section.HasData() && start >= section.Address &&
                uint64_t{start} + length <= uint64_t{section.Address} + section.Size)
                return true;
        return false;
    }

private:
    const DolFile& dol_;
};

// A cursor over [begin, end) of one section's bytes, which start at guest address `base`.
class Cursor {
public:
    Cursor(std::span<const uint8_t> bytes, uint32_t base) : bytes_(bytes), base_(base), end_(bytes.size()) {}

    size_t Position() const { return position_; }
    uint32_t Address() const { return static_cast<uint32_t>(base_ + position_); }
    bool AtEnd() const { return position_ >= end_; }
    // A sub-cursor over the next `length` bytes; the parent moves past them.
    Cursor Take(uint64_t length) {
        if (length > end_ - position_) throw Malformed{};
        Cursor sub = *this;
        sub.end_ = position_ + static_cast<size_t>(length);
        position_ = sub.end_;
        return sub;
    }
    void Skip(uint64_t length) { (void)Take(length); }
    void AlignTo(uint32_t alignment) { Skip((alignment - Address() % alignment) % alignment); }

    uint64_t Unsigned(int size) {
        if (static_cast<size_t>(size) > end_ - position_) throw Malformed{};
        uint64_t value = 0;
        for (int i = 0; i < size; ++i) value = (value << 8) | bytes_[position_++];
        return value;
    }
    int64_t Signed(int size) {
        uint64_t value = Unsigned(size);
        int shift = 64 - 8 * size;
        return static_cast<int64_t>(value << shift) >> shift;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Unsigned(1)); }

    // Bits beyond 64 make a number malformed rather than silently lost.
    uint64_t Uleb128() {
        uint64_t value = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t byte = Byte();
            uint64_t bits = byte & 0x7F;
            if (shift >= 64 ? bits != 0 : shift > 0 && (bits >> (64 - shift)) != 0) throw Malformed{};
            if (shift < 64) value |= bits << shift;
            if (!(byte & 0x80)) return value;
        }
    }
    // At most ten bytes: no 64-bit value needs more.
    int64_t Sleb128() {
        uint64_t value = 0;
        int shift = 0;
        uint8_t byte;
        do {
            if (shift >= 70) throw Malformed{};
            byte = Byte();
            if (shift < 64) value |= uint64_t{byte & 0x7Fu} << shift;
            shift += 7;
        } while (byte & 0x80);
        if (shift < 64 && (byte & 0x40)) value |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(value);
    }
    std::string_view CString() {
        for (size_t i = position_; i < end_; ++i)
            if (bytes_[i] == 0) {
                std::string_view text(reinterpret_cast<const char*>(bytes_.data()) + position_, i - position_);
                position_ = i + 1;
                return text;
            }
        throw Malformed{};
    }

private:
    std::span<const uint8_t> bytes_;
    uint32_t base_;
    size_t position_ = 0;
    size_t end_;
};

// The value of a pointer field in the target's own terms: 32-bit addresses, so wider values
// wrap as the guest's unwinder computes them. A raw zero stays zero (it means "none"),
// whatever the base.
struct PointerDecoder {
    const GuestBytes& Guest;
    std::optional<uint32_t> FunctionStart;  // the base of funcrel values, once known

    uint32_t Read(Cursor& cursor, uint8_t encoding) const {
        if (encoding == kOmit) throw Malformed{};
        uint32_t field = cursor.Address();
        if (encoding == kAligned) {
            cursor.AlignTo(4);
            return static_cast<uint32_t>(cursor.Unsigned(4));
        }
        uint32_t raw = ReadValue(cursor, encoding & 0x0F);
        if (raw == 0) return 0;
        uint32_t base = 0;
        switch (encoding & 0x70) {
            case 0x00: break;
            case 0x10: base = field; break;
            case 0x40:
                if (!FunctionStart) throw Malformed{};
                base = *FunctionStart;
                break;
            case kAligned: break;
            // Text- and data-relative bases are not defined for 32-bit PowerPC executables.
            default: throw Malformed{};
        }
        uint32_t value = raw + base;
        return (encoding & kIndirect) ? Guest.Word(value) : value;
    }

    // The value format alone, for fields (an FDE's range) that never take a base.
    static uint32_t ReadValue(Cursor& cursor, uint8_t format) {
        switch (format) {
            case 0x00: return static_cast<uint32_t>(cursor.Unsigned(4));
            case 0x01: return static_cast<uint32_t>(cursor.Uleb128());
            case 0x02: return static_cast<uint32_t>(cursor.Unsigned(2));
            case 0x03: return static_cast<uint32_t>(cursor.Unsigned(4));
            case 0x04: return static_cast<uint32_t>(cursor.Unsigned(8));
            case 0x09: return static_cast<uint32_t>(cursor.Sleb128());
            case 0x0A: return static_cast<uint32_t>(cursor.Signed(2));
            case 0x0B: return static_cast<uint32_t>(cursor.Signed(4));
            case 0x0C: return static_cast<uint32_t>(cursor.Signed(8));
            default: throw Malformed{};
        }
    }
};

struct Cie {
    size_t Offset = 0;  // of its length word in the section
    bool HasAugmentationData = false;
    uint8_t PointerEncoding = 0;  // of pc_begin; absptr without 'R'
    uint8_t LsdaEncoding = kOmit;
};

Cie ParseCie(Cursor body, size_t offset, const GuestBytes& guest) {
    Cie cie;
    cie.Offset = offset;
    uint8_t version = body.Byte();
    if (version != 1 && version != 3) throw Malformed{};
    std::string_view augmentation = body.CString();
    (void)body.Uleb128();  // code alignment
    (void)body.Sleb128();  // data alignment
    if (version == 1) (void)body.Byte();
    else (void)body.Uleb128();  // return address column
    if (augmentation.empty()) return cie;
    if (augmentation.front() != 'z') throw Malformed{};  // data of unknown size
    cie.HasAugmentationData = true;
    Cursor data = body.Take(body.Uleb128());
    PointerDecoder decoder{guest, std::nullopt};
    for (char letter : augmentation.substr(1)) {
        if (letter == 'P') {
            // The personality routine; read through its indirection so a table whose pointer
            // leads nowhere is not taken for a real one.
            (void)decoder.Read(data, data.Byte());
        } else if (letter == 'L') {
            cie.LsdaEncoding = data.Byte();
        } else if (letter == 'R') {
            cie.PointerEncoding = data.Byte();
        } else if (letter != 'S') {
            break;  // the rest of the data is skipped by its length, as the guest's unwinder does
        }
    }
    return cie;
}

struct Fde {
    uint32_t Start = 0;
    uint32_t End = 0;
    uint32_t Lsda = 0;  // 0 when none
};

// None for a record the linker left for a discarded function: its start is zero, and the
// guest's unwinder skips it too.
std::optional<Fde> ParseFde(Cursor body, const Cie& cie, const GuestBytes& guest) {
    PointerDecoder decoder{guest, std::nullopt};
    Fde fde;
    fde.Start = decoder.Read(body, cie.PointerEncoding);
    if (fde.Start == 0) return std::nullopt;
    uint32_t range = PointerDecoder::ReadValue(body, cie.PointerEncoding & 0x0F);
    if (!guest.InText(fde.Start, range)) throw Malformed{};
    fde.End = fde.Start + range;
    if (cie.HasAugmentationData) {
        Cursor data = body.Take(body.Uleb128());
        decoder.FunctionStart = fde.Start;
        if (cie.LsdaEncoding != kOmit) fde.Lsda = decoder.Read(data, cie.LsdaEncoding);
    }
    return fde;
}

// The pads of one function's LSDA. A malformed call-site record, or a pad outside the
// function or off an instruction boundary, ends the table there: the pads before it stand.
void CollectPads(const Fde& fde, const GuestBytes& guest, std::vector<uint32_t>& pads) {
    std::span<const uint8_t> bytes = guest.From(fde.Lsda);
    if (bytes.empty()) return;
    Cursor cursor(bytes, fde.Lsda);
    PointerDecoder decoder{guest, fde.Start};
    try {
        uint8_t lpStartEncoding = cursor.Byte();
        uint32_t lpStart = lpStartEncoding == kOmit ? fde.Start : decoder.Read(cursor, lpStartEncoding);
        if (cursor.Byte() != kOmit) (void)cursor.Uleb128();  // the type table's offset
        uint8_t callSiteEncoding = cursor.Byte();
        Cursor table = cursor.Take(cursor.Uleb128());
        while (!table.AtEnd()) {
            (void)decoder.Read(table, callSiteEncoding);  // start
            (void)decoder.Read(table, callSiteEncoding);  // length
            uint32_t pad = decoder.Read(table, callSiteEncoding);
            (void)table.Uleb128();  // action
            if (pad == 0) continue;
            pad += lpStart;
            if (pad < fde.Start || pad >= fde.End || pad % 4 != 0) return;
            pads.push_back(pad);
        }
    } catch (const Malformed&) {
    }
}

// A run of this many records before the first FDE of a function is not a table (the linker
// merges equal CIEs, so a real one opens with a few); the bound also keeps the scan of a
// section linear, as a rejected start is walked no further.
constexpr int kMaxLeadingRecords = 64;

struct Chain {
    std::vector<Fde> Fdes;
    size_t End = 0;  // the offset after its last well-formed record (or its terminator)
};

// The chain of records starting at `offset`: it ends at a zero terminator, the end of the
// section, or the first record that does not parse.
Chain ParseChain(const DolSection& section, size_t offset, const GuestBytes& guest) {
    std::span<const uint8_t> bytes = section.Bytes();
    Cursor cursor(bytes, section.Address);
    cursor.Skip(offset);
    std::vector<Cie> cies;
    Chain chain;
    int leadingRecords = 0;
    while (!cursor.AtEnd()) {
        size_t recordOffset = cursor.Position();
        try {
            uint64_t length = cursor.Unsigned(4);
            if (length == 0) {
                chain.End = cursor.Position();
                break;
            }
            // 0xFFFFFFFF announces the 64-bit format, which 32-bit targets do not write.
            if (length == 0xFFFFFFFFu) throw Malformed{};
            Cursor body = cursor.Take(length);
            uint32_t idAddress = body.Address();
            uint32_t id = static_cast<uint32_t>(body.Unsigned(4));
            if (chain.Fdes.empty() && ++leadingRecords > kMaxLeadingRecords) throw Malformed{};
            if (id == 0) {
                cies.push_back(ParseCie(body, recordOffset, guest));
            } else {
                // The CIE pointer counts back from its own field to a CIE of this chain (whose
                // offsets ascend).
                if (id > idAddress - section.Address) throw Malformed{};
                size_t cieOffset = idAddress - id - section.Address;
                auto cie = std::lower_bound(cies.begin(), cies.end(), cieOffset,
                                            [](const Cie& c, size_t o) { return c.Offset < o; });
                if (cie == cies.end() || cie->Offset != cieOffset) throw Malformed{};
                std::optional<Fde> fde = ParseFde(body, *cie, guest);
                if (fde) chain.Fdes.push_back(*fde);
            }
        } catch (const Malformed&) {
            chain.End = recordOffset;
            return chain;
        }
        chain.End = cursor.Position();
    }
    return chain;
}

// A cheap look at the first record: its length fits and it is a CIE of a known version.
bool MayStartChain(std::span<const uint8_t> bytes, size_t offset) {
    if (bytes.size() - offset < 9) return false;
    const uint8_t* p = bytes.data() + offset;
    uint32_t length = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    return length >= 5 && length <= bytes.size() - offset - 4 && p[4] == 0 && p[5] == 0 && p[6] == 0 &&
           p[7] == 0 && (p[8] == 1 || p[8] == 3);
}

}  // namespace

std::string ToString(const FunctionLandingPads& function) {
    std::string text = FormatAddress(function.FunctionStart) + "-" + FormatAddress(function.FunctionEnd) + " pads";
    for (uint32_t pad : function.Pads) text += " " + FormatAddress(pad);
    return text;
}

std::vector<FunctionLandingPads> FindLandingPads(const DolFile& dol) {
    GuestBytes guest(dol);
    std::vector<FunctionLandingPads> result;
    for (const DolSection& section : dol.Sections()) {
        if (!section.HasData()) continue;
        std::span<const uint8_t> bytes = section.Bytes();
        // Tables are word-aligned in the address space, wherever the section starts.
        for (size_t offset = (4 - section.Address % 4) % 4; offset < bytes.size();) {
            if (!MayStartChain(bytes, offset)) {
                offset += 4;
                continue;
            }
            Chain chain = ParseChain(section, offset, guest);
            if (chain.Fdes.empty()) {
                offset += 4;
                continue;
            }
            for (const Fde& fde : chain.Fdes) {
                if (fde.Lsda == 0) continue;
                std::vector<uint32_t> pads;
                CollectPads(fde, guest, pads);
                if (!pads.empty()) result.push_back({fde.Start, fde.End, std::move(pads)});
            }
            offset = std::max(chain.End, offset + 4);
            offset += (4 - (section.Address + offset) % 4) % 4;
        }
    }
    // One function described twice (two tables, or two records) keeps the union of its pads.
    std::sort(result.begin(), result.end(),
              [](const FunctionLandingPads& a, const FunctionLandingPads& b) { return a.FunctionStart < b.FunctionStart; });
    std::vector<FunctionLandingPads> merged;
    for (FunctionLandingPads& function : result) {
        if (!merged.empty() && merged.back().FunctionStart == function.FunctionStart) {
            FunctionLandingPads& into = merged.back();
            into.FunctionEnd = std::max(into.FunctionEnd, function.FunctionEnd);
            into.Pads.insert(into.Pads.end(), function.Pads.begin(), function.Pads.end());
        } else {
            merged.push_back(std::move(function));
        }
    }
    for (FunctionLandingPads& function : merged) {
        std::sort(function.Pads.begin(), function.Pads.end());
        function.Pads.erase(std::unique(function.Pads.begin(), function.Pads.end()), function.Pads.end());
    }
    return merged;
}

}  // namespace recomp
