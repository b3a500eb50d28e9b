// Slot planning of elf2dol on hand-made ELF files: the layouts a linker rarely gives
// (more sections than slots, interleaved kinds, thread-local BSS).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DolLayout.h"
#include "ElfImage.h"
#include "FunctionMapText.h"
#include "guest/DolFile.h"
#include "support/TestFiles.h"

namespace recomp::elf2dol {
namespace {

// Size matters for NOBITS sections alone; BuildElf takes the size of the others from Bytes and
// ignores this field.
struct FakeSection {
    std::string Name;
    uint32_t Type;
    uint32_t Flags;
    uint32_t Address;
    std::vector<uint8_t> Bytes;  // for NOBITS only the size counts
    uint32_t Size = 0;
};

constexpr uint32_t kText = elf::kShfAlloc | elf::kShfExecInstr;
constexpr uint32_t kData = elf::kShfAlloc | elf::kShfWrite;

// Writes in place and never grows the buffer, so the caller must have reserved the bytes. Only the
// low 16 bits of value are stored.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = static_cast<uint8_t>(value >> 8);
    out[at + 1] = static_cast<uint8_t>(value);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    Put16(out, at, value >> 16);
    Put16(out, at + 2, value & 0xFFFF);
}

// A minimal big-endian PowerPC executable: header, section bytes, names, section headers.
std::vector<uint8_t> BuildElf(const std::vector<FakeSection>& sections, uint32_t entry) {
    // The 52 bytes of the ELF header are reserved first; the fields that describe the section
    // table are filled in at the end, when its place is known.
    std::vector<uint8_t> out(52, 0);
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 2, 1};
    std::copy(std::begin(ident), std::end(ident), out.begin());
    // Type 2 is a linked executable and machine 20 is PowerPC; the rejection test below changes
    // the low bytes of these two fields, at offsets 17 and 19.
    Put16(out, 16, 2);
    Put16(out, 18, 20);
    Put32(out, 20, 1);
    Put32(out, 24, entry);
    std::vector<uint32_t> offsets;
    for (const auto& section : sections) {
        // A NOBITS section without Bytes adds nothing to the file, so it shares its offset with
        // whatever follows.
        offsets.push_back(static_cast<uint32_t>(out.size()));
        out.insert(out.end(), section.Bytes.begin(), section.Bytes.end());
    }
    // Name offset 0 has to be the empty name, which the null section uses. A first section called
    // .text therefore starts at 1 and the next name at 7.
    std::string names(1, '\0');
    std::vector<uint32_t> nameOffsets;
    for (const auto& section : sections) {
        nameOffsets.push_back(static_cast<uint32_t>(names.size()));
        names += section.Name + '\0';
    }
    uint32_t shstrtabName = static_cast<uint32_t>(names.size());
    names += std::string(".shstrtab") + '\0';
    uint32_t namesOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4) out.push_back(0);
    uint32_t table = static_cast<uint32_t>(out.size());
    // Two more than the given sections: the null entry at index 0 and the name table at the end.
    size_t count = sections.size() + 2;
    out.resize(out.size() + count * 40, 0);
    for (size_t i = 0; i < sections.size(); ++i) {
        // Entry 0 stays all zero, so section i lands in entry i + 1.
        size_t at = table + (i + 1) * 40;
        const auto& section = sections[i];
        Put32(out, at, nameOffsets[i]);
        Put32(out, at + 4, section.Type);
        Put32(out, at + 8, section.Flags);
        Put32(out, at + 12, section.Address);
        Put32(out, at + 16, offsets[i]);
        Put32(out, at + 20, section.Type == elf::kShtNobits ? section.Size
                                                           : static_cast<uint32_t>(section.Bytes.size()));
    }
    size_t at = table + (count - 1) * 40;
    Put32(out, at, shstrtabName);
    // Type 3 marks a string table.
    Put32(out, at + 4, 3);
    Put32(out, at + 16, namesOffset);
    Put32(out, at + 20, static_cast<uint32_t>(names.size()));
    // The header now learns where the table starts, that an entry takes 40 bytes, how many there
    // are, and which one holds the names. That is the last entry, hence count - 1.
    Put32(out, 32, table);
    Put16(out, 46, 40);
    Put16(out, 48, static_cast<uint32_t>(count));
    Put16(out, 50, static_cast<uint32_t>(count - 1));
    return out;
}

FakeSection Progbits(std::string name, uint32_t flags, uint32_t address, std::vector<uint8_t> bytes) {
    return {std::move(name), elf::kShtProgbits, flags, address, std::move(bytes)};
}

TEST(DolLayoutTest, MergesClosestNeighboursOnlyAsFarAsTheSlotsRequire) {
    std::vector<FakeSection> sections;
    // Nine code sections; the pair with the smallest gaps (8 and 4 bytes) get merged.
    const uint32_t gaps[] = {0x20, 0x8, 0x40, 0x4, 0x30, 0x60, 0x50, 0x70};
    uint32_t address = 0x80003100;
    for (int i = 0; i < 9; ++i) {
        // Each section is filled with its own number plus one, so .text1 holds twos and .text2
        // threes, and merged bytes show where they came from.
        sections.push_back(Progbits(".text" + std::to_string(i), kText, address,
                                    std::vector<uint8_t>(8, static_cast<uint8_t>(i + 1))));
        if (i < 8) address += 8 + gaps[i];
    }
    sections.push_back(Progbits(".rodata", elf::kShfAlloc, 0x80010000, {1, 2, 3, 4}));
    DolLayout layout = PlanDol(ElfImage::Parse(BuildElf(sections, 0x80003100)));

    // Nine code sections and seven slots call for exactly two merges. The smallest gaps are 4,
    // between .text3 and .text4, and 8, between .text1 and .text2; the next, 0x20, stays
    // untouched.
    ASSERT_EQ(layout.Text.size(), 7u);
    ASSERT_EQ(layout.Data.size(), 1u);
    EXPECT_EQ(layout.Text[1].SectionNames, (std::vector<std::string>{".text1", ".text2"}));
    EXPECT_EQ(layout.Text[2].SectionNames, (std::vector<std::string>{".text3", ".text4"}));
    std::vector<uint8_t> merged(8, 2);
    merged.resize(16, 0);  // the 8-byte gap is zero-filled
    merged.resize(24, 3);
    EXPECT_EQ(layout.Text[1].Bytes, merged);
    EXPECT_EQ(layout.Entry, 0x80003100u);
}

TEST(DolLayoutTest, FailsWhenInterleavedKindsNeedMoreSlotsThanADolHas) {
    std::vector<FakeSection> sections;
    for (uint32_t i = 0; i < 8; ++i) {
        // Each code section is followed 0x80 bytes later by a data section, so a merge of two code
        // sections would run over the data between them.
        sections.push_back(Progbits("code" + std::to_string(i), kText, 0x80003100 + i * 0x100, {0x60, 0, 0, 0}));
        sections.push_back(Progbits("data" + std::to_string(i), kData, 0x80003180 + i * 0x100, {1, 2, 3, 4}));
    }
    ElfImage elf = ElfImage::Parse(BuildElf(sections, 0x80003100));
    try {
        PlanDol(elf);
        FAIL() << "expected a conversion error";
    } catch (const ConversionError& error) {
        EXPECT_STREQ(error.what(),
                     "the program needs 8 text slots but a DOL has 7, and no two of them are neighbours that could "
                     "be merged");
    }
}

TEST(DolLayoutTest, BssSpansTheZeroFilledSectionsButNotThreadLocalOnes) {
    std::vector<FakeSection> sections = {
        Progbits(".text", kText, 0x80003100, {0x4E, 0x80, 0x00, 0x20}),
        Progbits(".data", kData, 0x80003200, {9, 9, 9, 9}),
        {".tbss", elf::kShtNobits, kData | elf::kShfTls, 0x80003204, {}, 0x40},
        {".sbss", elf::kShtNobits, kData, 0x80003300, {}, 0x10},
        {".bss", elf::kShtNobits, kData, 0x80003320, {}, 0x100},
    };
    test::TempDir temp;
    std::string path = temp.Write("fake.dol", WriteDol(PlanDol(ElfImage::Parse(BuildElf(sections, 0x80003100)))));
    DolFile dol = DolFile::Load(path);
    // The range starts at .sbss; counting .tbss would pull it down to 0x80003204.
    EXPECT_EQ(dol.BssAddress(), 0x80003300u);
    // From 0x80003300 to the end of .bss at 0x80003420, so the 0x10 bytes between .sbss and .bss
    // are included.
    EXPECT_EQ(dol.BssSize(), 0x120u);
    EXPECT_EQ(dol.EntryPoint(), 0x80003100u);
    ASSERT_EQ(dol.Sections().size(), 3u);
    // The names .text and .data do not survive the conversion; the section names seen here are the
    // ones DolFile reports.
    EXPECT_EQ(dol.Sections()[0].Name, ".init");
    EXPECT_EQ(dol.Sections()[1].Name, "extab");
    EXPECT_EQ(std::vector<uint8_t>(dol.Sections()[1].Bytes().begin(), dol.Sections()[1].Bytes().end()),
              (std::vector<uint8_t>{9, 9, 9, 9}));
}

TEST(DolLayoutTest, RejectsInputsThatAreNotBigEndianPowerPcExecutables) {
    std::vector<uint8_t> good = BuildElf({Progbits(".text", kText, 0x80003100, {0, 0, 0, 0})}, 0x80003100);
    struct Case {
        size_t Offset;
        uint8_t Value;
        const char* Message;
    } cases[] = {
        {0, 0x7E, "not an ELF file"},
        {4, 2, "not a 32-bit ELF file"},
        {5, 1, "not a big-endian ELF file"},
        {17, 1, "not a linked executable (ELF type is not EXEC)"},
        {19, 62, "not a PowerPC ELF file"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps one changed byte at a time, so an earlier fault cannot
        // hide the one being tested.
        auto bytes = good;
        bytes[c.Offset] = c.Value;
        try {
            ElfImage::Parse(bytes);
            // Records the failure without leaving the test, so the remaining cases still run.
            ADD_FAILURE() << c.Message;
        } catch (const ConversionError& error) {
            EXPECT_STREQ(error.what(), c.Message);
        }
    }
    std::vector<uint8_t> truncated(good.begin(), good.end() - 8);  // cuts into the section headers
    EXPECT_THROW(ElfImage::Parse(truncated), ConversionError);
}

}  // namespace
}  // namespace recomp::elf2dol
