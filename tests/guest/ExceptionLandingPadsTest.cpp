// Landing pads read from the exception tables of built guest programs, against binutils'
// view of the same tables (readelf's frame records, nm's symbols, objdump's instructions).

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guest/DolBuilder.h"
#include "guest/DolFile.h"
#include "guest/ExceptionLandingPads.h"
#include "guest/ProgramImage.h"
#include "support/TestFiles.h"

namespace recomp {

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look inside an unnamed
// namespace, so it stays outside the one below. Failed comparisons then print ToString's text.
void PrintTo(const FunctionLandingPads& function, std::ostream* out) { *out << ToString(function); }

namespace {

std::string ProgramFile(const std::string& program, const std::string& extension) {
    return std::string(RECOMP_GUEST_PROGRAMS_DIR) + "/" + program + extension;
}

// std::stoul throws on an empty string, so a regex group that may not have matched has to be
// tested before it gets here.
uint32_t Hex(const std::string& digits) { return static_cast<uint32_t>(std::stoul(digits, nullptr, 16)); }

struct FrameRecord {
    uint32_t Offset = 0;  // from the start of .eh_frame
    bool IsCie = false;
    uint32_t CieOffset = 0;
    uint32_t PcBegin = 0;
    uint32_t PcEnd = 0;
    std::vector<uint8_t> Augmentation;  // an FDE's augmentation data: its LSDA pointer
    // An FDE without an LSDA can still carry the pointer field, filled with zeros. No augmentation
    // bytes at all also gives false, since any_of over an empty range is false.
    bool HasLsda() const {
        return std::any_of(Augmentation.begin(), Augmentation.end(), [](uint8_t b) { return b != 0; });
    }
};

struct FrameDump {
    std::map<std::string, uint32_t> SectionAddresses;
    std::vector<FrameRecord> Records;

    // Matches the exact start address, not any address inside the range. The reference points into
    // Records, so the dump must outlive it. After a reported failure the first record stands in,
    // which needs Records to be non-empty.
    const FrameRecord& FdeOf(uint32_t function) const {
        for (const FrameRecord& record : Records)
            if (!record.IsCie && record.PcBegin == function) return record;
        ADD_FAILURE() << "no FDE for " << std::hex << function;
        return Records.front();
    }
};

// readelf -S --debug-dump=frames: the section headers, then one header line per record,
// an FDE's augmentation data (its LSDA pointer) on the line after it.
FrameDump ReadFrameDump(const std::string& program) {
    std::ifstream in(ProgramFile(program, ".frames.txt"));
    EXPECT_TRUE(in) << program;
    // Takes a section's name, skips its type, then takes its address: "[ 5] .eh_frame PROGBITS
    // 80005000 " stores 0x80005000 under ".eh_frame".
    std::regex section(R"(\]\s+(\.\S+)\s+\S+\s+([0-9a-f]{8}) )");
    // Groups 3 to 5 match only on an FDE line. "00000018 00000020 0000001c FDE cie=00000000
    // pc=80003100..80003140" gives offset 0x18, CIE offset 0 and the range 0x80003100 to
    // 0x80003140.
    std::regex record(R"(^([0-9a-f]{8}) [0-9a-f]{8,16} [0-9a-f]{8} (CIE|FDE)(?: cie=([0-9a-f]{8}) pc=([0-9a-f]{8})\.\.([0-9a-f]{8}))?)");
    std::regex augmentation(R"(^  Augmentation data:\s+(.*)$)");
    FrameDump dump;
    std::string line;
    // True only while reading the line right after an FDE header. Without it, the augmentation
    // data printed for a CIE would be appended to whichever record came last.
    bool afterFde = false;
    while (std::getline(in, line)) {
        std::smatch match;
        if (std::regex_search(line, match, section)) {
            dump.SectionAddresses[match[1]] = Hex(match[2]);
        } else if (std::regex_search(line, match, record)) {
            FrameRecord r;
            r.Offset = Hex(match[1]);
            r.IsCie = match[2] == "CIE";
            if (!r.IsCie) {
                r.CieOffset = Hex(match[3]);
                r.PcBegin = Hex(match[4]);
                r.PcEnd = Hex(match[5]);
            }
            dump.Records.push_back(r);
            afterFde = !r.IsCie;
            // Skips the reset at the end of the loop, which would otherwise clear the flag before
            // the augmentation line is read.
            continue;
        } else if (afterFde && std::regex_search(line, match, augmentation)) {
            // Splits at spaces and keeps the order shown: "00 00 12 34" becomes the bytes 0x00,
            // 0x00, 0x12, 0x34, which the test later joins with the first as the highest.
            std::istringstream bytes(match[1]);
            std::string byte;
            while (bytes >> byte) dump.Records.back().Augmentation.push_back(static_cast<uint8_t>(Hex(byte)));
        }
        afterFde = false;
    }
    EXPECT_FALSE(dump.Records.empty()) << program;
    return dump;
}

struct Symbol {
    uint32_t Address = 0;
    uint32_t Size = 0;
};

// nm -S: "address [size] type name".
std::map<std::string, Symbol> ReadSymbols(const std::string& program) {
    std::ifstream in(ProgramFile(program, ".symbols.txt"));
    EXPECT_TRUE(in) << program;
    std::map<std::string, Symbol> symbols;
    // The size is optional. Undefined symbols have no address and so do not match; their lines are
    // skipped.
    std::regex line(R"(^([0-9a-f]{8})(?: ([0-9a-f]{8}))? \S (\S+)$)");
    std::string text;
    while (std::getline(in, text)) {
        std::smatch match;
        if (!std::regex_match(text, match, line)) continue;
        // A name that appears twice keeps its last line. The test of match[2] keeps an absent size
        // away from Hex, which would throw.
        symbols[match[3]] = Symbol{Hex(match[1]), match[2].matched ? Hex(match[2]) : 0};
    }
    return symbols;
}

// The pads of an LSDA in the one form GCC writes for this target (LPStart omitted, a type
// table or none, uleb128 call sites); a failure where the table has another form.
std::vector<uint32_t> GccLsdaPads(const ProgramImage& image, uint32_t lsda, uint32_t functionStart) {
    uint32_t p = lsda;
    // Reading moves p, so the order of the calls below is the layout of the table, and a field
    // that is not wanted must still be read.
    auto byte = [&] { return static_cast<uint8_t>(image.Data()[image.GetOffset(p++, 1)]); };
    // Each byte gives seven bits, lowest first, and a set top bit means another follows: 0x90 0x01
    // is 0x10 | (1 << 7) = 0x90.
    auto uleb = [&] {
        uint32_t value = 0;
        for (int shift = 0;; shift += 7) {
            uint8_t b = byte();
            value |= uint32_t{b & 0x7Fu} << shift;
            if (!(b & 0x80)) return value;
        }
    };
    std::vector<uint32_t> pads;
    // This check also consumes the LPStart encoding. 0xFF means omitted, so pads count from the
    // function's start.
    EXPECT_EQ(byte(), 0xFF) << std::hex << lsda;
    // An encoding other than 0xFF announces a type table, and then a uleb128 offset to it comes
    // before the call-site encoding. It is read only to step over it.
    if (byte() != 0xFF) uleb();
    EXPECT_EQ(byte(), 0x01) << std::hex << lsda;
    uint32_t length = uleb();
    // The length counts from the byte after itself, so p must already have passed it; that is why
    // it is read in a statement of its own.
    uint32_t end = p + length;
    while (p < end) {
        // A record is start, length, pad, action. Only the pad is kept, and a pad of 0 means that
        // the call site has none.
        uleb();
        uleb();
        uint32_t pad = uleb();
        uleb();
        if (pad != 0) pads.push_back(functionStart + pad);
    }
    // Call sites are ordered by their own start, not by pad, and several may share a pad. Sorting
    // first is needed because unique drops only neighbouring duplicates.
    std::sort(pads.begin(), pads.end());
    pads.erase(std::unique(pads.begin(), pads.end()), pads.end());
    return pads;
}

// Every FDE readelf shows with an LSDA owns exactly the pads its call-site table names; the
// ones whose table names none (noexcept regions) own none.
TEST(ExceptionLandingPads, LargeProgramPadsAreTheCallSiteTablesOfTheFdesReadelfShows) {
    DolFile dol = DolFile::Load(ProgramFile("large", ".dol"));
    std::vector<FunctionLandingPads> found = FindLandingPads(dol);

    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000u, 0x1800000);
    FrameDump dump = ReadFrameDump("large");
    std::vector<FunctionLandingPads> expected;
    size_t withLsda = 0;
    for (const FrameRecord& record : dump.Records) {
        if (record.IsCie || !record.HasLsda()) continue;
        ++withLsda;
        // The compiler's FDEs: a pc-relative 4-byte LSDA pointer after length, CIE pointer,
        // start, range and augmentation length.
        ASSERT_EQ(record.Augmentation.size(), 4u);
        // 17 is four 4-byte fields plus one byte of augmentation length. With .eh_frame at
        // 0x80005000 and a record at 0x18, the field is at 0x80005029.
        uint32_t field = dump.SectionAddresses.at(".eh_frame") + record.Offset + 17;
        // The pointer is relative to the field's own address. Unsigned wraparound handles a
        // negative distance: 0xFFFFFF00 leads 0x100 bytes back.
        uint32_t lsda = field + ((uint32_t{record.Augmentation[0]} << 24) | (uint32_t{record.Augmentation[1]} << 16) |
                                 (uint32_t{record.Augmentation[2]} << 8) | record.Augmentation[3]);
        std::vector<uint32_t> pads = GccLsdaPads(image, lsda, record.PcBegin);
        if (!pads.empty()) expected.push_back({record.PcBegin, record.PcEnd, pads});
    }
    // Records come in .eh_frame order, while the vectors are compared element by element, so both
    // must be in order of function start.
    std::sort(expected.begin(), expected.end(), [](const FunctionLandingPads& a, const FunctionLandingPads& b) {
        return a.FunctionStart < b.FunctionStart;
    });
    ASSERT_FALSE(expected.empty());
    EXPECT_LT(expected.size(), withLsda);  // the case of a table without pads is there too
    EXPECT_EQ(found, expected);

    // The start address of each instruction objdump lists. A pad missing from this set lies inside
    // an instruction or outside the listed code.
    std::set<uint32_t> instructions;
    std::ifstream listing(ProgramFile("large", ".objdump.txt"));
    std::regex instruction(R"(^([0-9a-f]{8}):\t)");
    std::string line;
    while (std::getline(listing, line)) {
        std::smatch match;
        if (std::regex_search(line, match, instruction)) instructions.insert(Hex(match[1]));
    }
    for (const FunctionLandingPads& function : found) {
        ASSERT_FALSE(function.Pads.empty()) << std::hex << function.FunctionStart;
        EXPECT_TRUE(std::is_sorted(function.Pads.begin(), function.Pads.end()));
        // On a sorted list, no equal neighbours means no duplicates at all.
        EXPECT_EQ(std::adjacent_find(function.Pads.begin(), function.Pads.end()), function.Pads.end());
        for (uint32_t pad : function.Pads) {
            EXPECT_TRUE(pad >= function.FunctionStart && pad < function.FunctionEnd)
                << std::hex << pad << " outside " << function.FunctionStart;
            EXPECT_TRUE(instructions.count(pad)) << std::hex << pad << " is not an instruction";
        }
    }
}

// The fixture's pads are the labels <function>_pad<N>, its owners those functions.
std::vector<FunctionLandingPads> LabelledPads(const std::map<std::string, Symbol>& symbols) {
    // Keyed by address, so the result comes out in order of function start whatever the names are.
    std::map<uint32_t, FunctionLandingPads> owners;
    // The first group is greedy, so only the last suffix is cut: "a_pad1_pad2" belongs to
    // "a_pad1".
    std::regex padLabel(R"(^(.*)_pad[0-9]+$)");
    for (const auto& [name, symbol] : symbols) {
        std::smatch match;
        if (!std::regex_match(name, match, padLabel)) continue;
        auto owner = symbols.find(match[1]);
        if (owner == symbols.end()) {
            ADD_FAILURE() << name << " has no function";
            continue;
        }
        FunctionLandingPads& function = owners[owner->second.Address];
        function.FunctionStart = owner->second.Address;
        function.FunctionEnd = owner->second.Address + owner->second.Size;
        function.Pads.push_back(symbol.Address);
    }
    std::vector<FunctionLandingPads> result;
    for (auto& [start, function] : owners) {
        // The symbols were visited in name order, which puts _pad10 before _pad2; the expected
        // pads go by address.
        std::sort(function.Pads.begin(), function.Pads.end());
        result.push_back(function);
    }
    return result;
}

// landing_pads holds the common encodings and runs; landing_pad_encodings the rare ones.
TEST(ExceptionLandingPads, FixturePadsAreTheirLabelledInstructionsAndReachTheImage) {
    for (const char* program : {"landing_pads", "landing_pad_encodings"}) {
        DolFile dol = DolFile::Load(ProgramFile(program, ".dol"));
        std::vector<FunctionLandingPads> expected = LabelledPads(ReadSymbols(program));
        ASSERT_FALSE(expected.empty()) << program;
        std::vector<FunctionLandingPads> found = FindLandingPads(dol);
        EXPECT_EQ(found, expected) << program;

        ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000u, 0x1800000);
        // The form of std::equal with both ends also compares the lengths, so an image that lacks
        // the last pads fails.
        EXPECT_TRUE(std::equal(image.LandingPads().begin(), image.LandingPads().end(), found.begin(), found.end()))
            << program;
    }
}

TEST(ExceptionLandingPads, ProgramWithoutTablesHasNoPads) {
    EXPECT_TRUE(FindLandingPads(DolFile::Load(ProgramFile("small", ".dol"))).empty());
}

// The fixture's DOL with bytes changed or a section cut short, rebuilt slot by slot.
class DolPatch {
public:
    // Copies the bytes, so patches never touch the loaded file. Entry i of bytes_ belongs to
    // Sections()[i], and the other methods rely on that pairing.
    explicit DolPatch(const DolFile& dol) : dol_(dol) {
        for (const DolSection& section : dol.Sections())
            bytes_.emplace_back(section.Bytes().begin(), section.Bytes().end());
    }

    // Reads a big-endian word as the patched bytes now stand. An address outside the sections
    // reports a failure and reads as 0.
    uint32_t Word(uint32_t address) {
        uint8_t* p = At(address, 4);
        return p ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3] : 0;
    }
    void Byte(uint32_t address, uint8_t value) {
        if (uint8_t* p = At(address, 1)) *p = value;
    }
    void Word(uint32_t address, uint32_t value) {
        if (uint8_t* p = At(address, 4))
            for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    }
    // The section holding `address` ends there.
    void CutAt(uint32_t address) {
        // Length 0 also accepts the address just past a section's last byte, where the cut changes
        // nothing.
        size_t index = IndexOf(address, 0);
        if (index < bytes_.size()) bytes_[index].resize(address - dol_.Sections()[index].Address);
    }

    // Writes a whole DOL and loads it again, so the patched program takes the same path as a real
    // file. Slot, address, BSS and entry point are carried over; only the section bytes can
    // differ.
    DolFile Build() const {
        test::DolBuilder builder;
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const DolSection& section = dol_.Sections()[i];
            if (section.Kind == DolSectionKind::Text) builder.Text(section.Index, section.Address, bytes_[i]);
            if (section.Kind == DolSectionKind::Data)
                builder.Data(section.Index, section.Address, bytes_[i]);
        }
        builder.Bss(dol_.BssAddress(), dol_.BssSize()).Entry(dol_.EntryPoint());
        std::vector<uint8_t> file = builder.Build();
        std::istringstream stream(std::string(file.begin(), file.end()));
        return DolFile::Load(stream);
    }

private:
    // Measures against the patched sizes, so bytes removed by CutAt no longer count as held. The
    // 64-bit sums keep a range near the top of the address space from wrapping to a low end.
    size_t IndexOf(uint32_t address, uint32_t length) const {
        for (size_t i = 0; i < bytes_.size(); ++i) {
            uint32_t start = dol_.Sections()[i].Address;
            if (address >= start && uint64_t{address} + length <= uint64_t{start} + bytes_[i].size()) return i;
        }
        ADD_FAILURE() << "no section holds " << std::hex << address;
        return bytes_.size();
    }
    uint8_t* At(uint32_t address, uint32_t length) {
        size_t index = IndexOf(address, length);
        return index < bytes_.size() ? bytes_[index].data() + (address - dol_.Sections()[index].Address) : nullptr;
    }

    // Held by reference: the DolFile must outlive the patch.
    const DolFile& dol_;
    std::vector<std::vector<uint8_t>> bytes_;
};

// Where the fixture's records and tables are, from binutils, and what it holds intact.
struct Fixture {
    std::map<std::string, Symbol> Symbols;
    FrameDump Frames;
    std::vector<FunctionLandingPads> Intact;

    uint32_t Function(const std::string& name) const { return Symbols.at(name).Address; }
    // The address of the record's length word. The field offsets used in the cases below count
    // from here.
    uint32_t Fde(const std::string& function) const {
        return Frames.SectionAddresses.at(".eh_frame") + Frames.FdeOf(Function(function)).Offset;
    }
    uint32_t Cie(const std::string& function) const {
        return Frames.SectionAddresses.at(".eh_frame") + Frames.FdeOf(Function(function)).CieOffset;
    }
    uint32_t Lsda(const std::string& function) const { return Symbols.at(function + "_lsda").Address; }
    // Returns a copy, so a case can shorten the pad list without changing Intact.
    FunctionLandingPads Owner(const std::string& function) const {
        for (const FunctionLandingPads& owner : Intact)
            if (owner.FunctionStart == Function(function)) return owner;
        ADD_FAILURE() << function << " owns no pads";
        return {};
    }
};

TEST(ExceptionLandingPads, MalformedRecordEndsItsChainOrItsLsdaThere) {
    DolFile dol = DolFile::Load(ProgramFile("landing_pads", ".dol"));
    // Intact comes from FindLandingPads itself; the labelled fixture test above checks that result
    // independently.
    Fixture f{ReadSymbols("landing_pads"), ReadFrameDump("landing_pads"), FindLandingPads(dol)};
    using Pads = std::vector<FunctionLandingPads>;
    // FDE fields: length, CIE pointer, pc_begin (+8), pc_range (+12), augmentation length
    // (+16) and data (+17). CIE: length, id, version (+8), augmentation string (+9). The
    // call-site records of lp_udata4's table start at +9 and take 13 bytes, the pad at +8.
    auto onlyUleb = [&] { return Pads{f.Owner("lp_uleb")}; };
    auto onlyUdata4 = [&] { return Pads{f.Owner("lp_udata4")}; };
    // For damage in the table's second call-site record, which starts at 9 + 13 = 22. The first
    // record has been read by then, so its pad stays.
    auto udata4FirstPadOnly = [&] {
        FunctionLandingPads cut = f.Owner("lp_udata4");
        cut.Pads.resize(1);
        return Pads{f.Owner("lp_uleb"), cut};
    };
    // Both functions capture the fixture by reference, so it has to live until the loop below has
    // run.
    struct Case {
        const char* Name;
        std::function<void(DolPatch&)> Corrupt;
        std::function<Pads()> Expected;
    };
    // An FDE's CIE pointer is the distance back from its own field, so (FDE + 4) - (CIE + 4) names
    // the fifth byte of the CIE. Adding 2 to a pad breaks the four-byte alignment of PowerPC
    // instructions.
    const Case cases[] = {
        {"terminator in place of an FDE", [&](DolPatch& p) { p.Word(f.Fde("lp_udata4"), 0); },
         onlyUleb},
        {"FDE running past its section", [&](DolPatch& p) { p.Word(f.Fde("lp_udata4"), 0x1000); },
         onlyUleb},
        {"section ending inside an FDE", [&](DolPatch& p) { p.CutAt(f.Fde("lp_udata4") + 10); },
         onlyUleb},
        {"64-bit length escape", [&](DolPatch& p) { p.Word(f.Fde("lp_udata4"), 0xFFFFFFFFu); },
         onlyUleb},
        {"CIE pointer into the middle of a CIE",
         [&](DolPatch& p) { p.Word(f.Fde("lp_udata4") + 4, f.Fde("lp_udata4") + 4 - (f.Cie("lp_udata4") + 4)); },
         onlyUleb},
        {"CIE pointer reaching before the section", [&](DolPatch& p) { p.Word(f.Fde("lp_udata4") + 4, 0x7FFFFFF0); },
         onlyUleb},
        // The chain ends before lp_uleb; the next CIE opens a new one, which ends at the first
        // FDE that refers back past its start (lp_no_pads').
        {"FDE start outside the text sections", [&](DolPatch& p) { p.Word(f.Fde("lp_uleb") + 8, 0x10000000); },
         onlyUdata4},
        {"FDE range beyond its text section", [&](DolPatch& p) { p.Word(f.Fde("lp_uleb") + 12, 0x100000); },
         onlyUdata4},
        {"CIE of an unknown version", [&](DolPatch& p) { p.Byte(f.Cie("lp_uleb") + 8, 2); },
         onlyUdata4},
        {"augmentation data of unknown size", [&](DolPatch& p) { p.Byte(f.Cie("lp_udata4") + 9, 'x'); },
         onlyUleb},
        // lp_udata4's CIE: "zPLR", alignment factors and return column, augmentation length
        // (+17), the personality's encoding (+18) and its pointer (+19).
        {"personality pointer leading out of the image",
         [&](DolPatch& p) { p.Word(f.Cie("lp_udata4") + 19, 0x40000000); },
         onlyUleb},
        {"LSDA pointer of zero", [&](DolPatch& p) { p.Word(f.Fde("lp_uleb") + 17, 0); },
         onlyUdata4},
        {"call-site table running past its section", [&](DolPatch& p) { p.Byte(f.Lsda("lp_uleb") + 3, 0x7F); },
         onlyUdata4},
        {"unknown call-site encoding", [&](DolPatch& p) { p.Byte(f.Lsda("lp_uleb") + 2, 0x07); },
         onlyUdata4},
        {"LPStart relative to a text base", [&](DolPatch& p) { p.Byte(f.Lsda("lp_uleb"), 0x20); },
         onlyUdata4},
        {"section ending inside a call-site table", [&](DolPatch& p) { p.CutAt(f.Lsda("lp_udata4") + 9 + 13 + 5); },
         onlyUleb},
        {"pad outside its function keeps the pads before it",
         [&](DolPatch& p) { p.Word(f.Lsda("lp_udata4") + 9 + 13 + 8, 0x10000); }, udata4FirstPadOnly},
        {"pad off an instruction boundary",
         [&](DolPatch& p) { p.Word(f.Lsda("lp_udata4") + 9 + 13 + 8, p.Word(f.Lsda("lp_udata4") + 9 + 13 + 8) + 2); },
         udata4FirstPadOnly},
        // Its one call site: start and length (one byte each), then the pad.
        {"call site given a pad", [&](DolPatch& p) { p.Byte(f.Lsda("lp_no_pads") + 6, 8); },
         [&] {
             // The pad byte is at +6: four header bytes, then start and length. Its value 8 names
             // the function's third instruction, so this owner joins the two intact ones, last in
             // address order.
             uint32_t start = f.Function("lp_no_pads");
             return Pads{f.Owner("lp_uleb"), f.Owner("lp_udata4"),
                         FunctionLandingPads{start, start + f.Symbols.at("lp_no_pads").Size, {start + 8}}};
         }},
    };
    for (const Case& c : cases) {
        // A new patch for each case, so that no damage carries over to the next.
        DolPatch patch(dol);
        c.Corrupt(patch);
        EXPECT_EQ(FindLandingPads(patch.Build()), c.Expected()) << c.Name;
    }
}

}  // namespace
}  // namespace recomp
