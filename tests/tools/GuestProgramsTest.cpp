// Checks the built guest programs against binutils' own view of each ELF: every loaded
// section's bytes (objcopy) sit at their address in the DOL's RAM image, the entry
// point and BSS range agree with objdump, and the function map lists exactly the
// function symbols of the executable sections.
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "guest/DolFile.h"
#include "guest/FunctionMap.h"
#include "guest/ProgramImage.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

// The command runs through the shell, so callers put quotes around their paths. Failures are
// recorded without ending the test: a pipe that cannot be opened gives an empty string, and a tool
// that exits with an error still returns whatever it printed.
std::string RunTool(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, count);
    // pclose waits for the tool to finish and returns its wait status, which is zero only after a
    // normal exit with code 0.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return output;
}

// The values cut from objdump and the map are eight digits wide, so another length means a column
// was taken from the wrong place. The length check does not stop the call, and stoul throws if the
// text holds no number.
uint32_t Hex(const std::string& digits) {
    EXPECT_EQ(digits.size(), 8u) << digits;
    return static_cast<uint32_t>(std::stoul(digits, nullptr, 16));
}

// One section as objdump -h prints it: the name and numbers come from its first line, the four
// booleans from the flags line below.
struct ObjdumpSection {
    std::string Name;
    uint32_t Address = 0;
    uint32_t Size = 0;
    bool Contents = false;
    bool Alloc = false;
    bool Code = false;
    bool ThreadLocal = false;
};

// "  3 .text  00000d18  80003128  80003128  00003128  2**2" followed by a flags line.
std::vector<ObjdumpSection> ReadSections(const std::string& elf) {
    std::istringstream lines(RunTool(fmt::format("{} -h '{}'", RECOMP_PPC_OBJDUMP, elf)));
    std::vector<ObjdumpSection> sections;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int index;
        std::string name, size, address;
        // Titles, column headings and blank lines do not start with an integer, so the extraction
        // fails and they are skipped. The size is the third field and the address the fourth.
        if (!(fields >> index >> name >> size >> address)) continue;
        ObjdumpSection section;
        section.Name = name;
        section.Size = Hex(size);
        section.Address = Hex(address);
        std::string flags;
        // Reading the flags line here also keeps the outer loop from seeing it as a row of its
        // own.
        std::getline(lines, flags);
        section.Contents = flags.find("CONTENTS") != std::string::npos;
        section.Alloc = flags.find("ALLOC") != std::string::npos;
        section.Code = flags.find("CODE") != std::string::npos;
        section.ThreadLocal = flags.find("THREAD_LOCAL") != std::string::npos;
        sections.push_back(section);
    }
    return sections;
}

// The parameter is a program's base name; its ELF, DOL and map are expected side by side in one
// directory.
class GuestProgramTest : public ::testing::TestWithParam<const char*> {
protected:
    // For the parameter "small", the extension "elf" gives small.elf in the guest programs
    // directory.
    std::string PathOf(const char* extension) const {
        return fmt::format("{}/{}.{}", RECOMP_GUEST_PROGRAMS_DIR, GetParam(), extension);
    }
};

// Walks objdump's section list once, comparing sections that have contents with the image and
// gathering the others into an expected BSS range. The ELF headers and the entry point are checked
// afterwards.
TEST_P(GuestProgramTest, DolHoldsTheElfSectionsEntryAndBss) {
    const std::string elf = PathOf("elf");
    DolFile dol = DolFile::Load(PathOf("dol"));
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000u, 0x1800000);
    test::TempDir temp;

    // The start values are the neutral ones for min and max, so the first BSS section replaces
    // both. 64 bits let a section end at 0x100000000 without wrapping.
    uint64_t bssStart = UINT64_MAX, bssEnd = 0;
    int loaded = 0;
    for (const auto& section : ReadSections(elf)) {
        if (!section.Alloc || section.Size == 0) continue;
        if (!section.Contents) {
            // A thread-local section without contents is only a template size and takes no address
            // space, so counting it would stretch the expected range. PlanDol leaves it out too.
            if (section.ThreadLocal) continue;
            bssStart = std::min<uint64_t>(bssStart, section.Address);
            bssEnd = std::max<uint64_t>(bssEnd, uint64_t{section.Address} + section.Size);
            continue;
        }
        ++loaded;
        std::string out = (temp.Path() / "section.bin").string();
        // With -O binary and a single -j, objcopy writes just that section's raw bytes. The same
        // temporary file is overwritten for each section.
        RunTool(fmt::format("{} -O binary -j '{}' '{}' '{}'", RECOMP_PPC_OBJCOPY, section.Name, elf, out));
        std::string expected = test::ReadFile(out);
        // These two checks are fatal because the comparison below relies on them: the range has to
        // lie inside the image before an offset into it is taken.
        ASSERT_EQ(expected.size(), section.Size) << section.Name;
        ASSERT_TRUE(image.Contains(section.Address, section.Size)) << section.Name;
        auto actual = image.Data().subspan(static_cast<size_t>(image.GetOffset(section.Address, section.Size)),
                                           section.Size);
        EXPECT_TRUE(std::equal(actual.begin(), actual.end(), expected.begin(), expected.end(),
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << section.Name << " differs in the DOL image";

        // Code lands in text slots, everything else in data slots.
        bool found = false;
        for (const auto& slot : dol.Sections()) {
            // The BSS range may surround data sections, so a section lying inside it says nothing
            // about which file-backed slot holds it.
            if (slot.Kind == DolSectionKind::Bss) continue;
            if (section.Address >= slot.Address && uint64_t{section.Address} + section.Size <=
                                                       uint64_t{slot.Address} + slot.Size) {
                found = true;
                EXPECT_EQ(slot.Kind, section.Code ? DolSectionKind::Text : DolSectionKind::Data) << section.Name;
            }
        }
        EXPECT_TRUE(found) << section.Name << " is in no DOL section";
    }
    // Without this, an empty or misread section list would skip the loop body and pass.
    EXPECT_GT(loaded, 1);
    // With no BSS section the start would still be UINT64_MAX and the end 0, so this also requires
    // the program to have one.
    ASSERT_LT(bssStart, bssEnd);
    EXPECT_EQ(dol.BssAddress(), bssStart);
    EXPECT_EQ(dol.BssSize(), bssEnd - bssStart);

    // A program that reads its own headers through __ehdr_start finds the file's first
    // bytes there, as a loader maps them.
    std::istringstream symbols(RunTool(fmt::format("{} -t '{}'", RECOMP_PPC_OBJDUMP, elf)));
    for (std::string line; std::getline(symbols, line);) {
        // The leading space makes this match the whole name, also behind a visibility prefix such
        // as ".hidden". A program without the symbol passes through the loop with nothing to
        // check.
        if (!line.ends_with(" __ehdr_start")) continue;
        const uint32_t address = Hex(line.substr(0, 8));
        const std::string file = test::ReadFile(elf);
        // Assembles a big-endian field byte by byte: 00 34 becomes 0x34, or 52. file.at throws if
        // the file is too short.
        auto field = [&](size_t at, int bytes) {
            uint32_t value = 0;
            for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<uint8_t>(file.at(at + i));
            return value;
        };
        // With a table at offset 52 and three entries of 32 bytes this gives 52 + 32 * 3 = 148
        // bytes, the same end that ElfImage::Parse computes.
        const uint32_t headers = field(28, 4) + field(42, 2) * field(44, 2);  // e_phoff + e_phentsize * e_phnum
        ASSERT_TRUE(image.Contains(address, headers));
        auto actual = image.Data().subspan(static_cast<size_t>(image.GetOffset(address, headers)), headers);
        EXPECT_TRUE(std::equal(actual.begin(), actual.end(), file.begin(), file.begin() + headers,
                               [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); }))
            << "the ELF headers differ in the DOL image";
    }

    std::string header = RunTool(fmt::format("{} -f '{}'", RECOMP_PPC_OBJDUMP, elf));
    size_t start = header.find("start address 0x");
    ASSERT_NE(start, std::string::npos);
    // The searched text is 16 characters long, so the eight digits begin right after its "0x".
    EXPECT_EQ(dol.EntryPoint(), Hex(header.substr(start + 16, 8)));
}

TEST_P(GuestProgramTest, MapListsExactlyTheFunctionSymbols) {
    std::set<std::string> codeSections;
    for (const auto& section : ReadSections(PathOf("elf")))
        if (section.Code) codeSections.insert(section.Name);
    // "80003100 g     F .init\t00000028 _start"
    std::istringstream table(RunTool(fmt::format("{} -t '{}'", RECOMP_PPC_OBJDUMP, PathOf("elf"))));
    // Pairs keep aliases apart: two names at one address are two entries, while exact repeats
    // collapse here and in the listed set alike.
    std::set<std::pair<uint32_t, std::string>> functions;
    std::string line;
    while (std::getline(table, line)) {
        // Fixed columns: value, blank, seven flag characters (the seventh 'F' for a function).
        size_t tab = line.find('\t');
        // The length test comes first, so the fixed columns can be indexed on short lines.
        if (line.size() < 18 || line[8] != ' ' || line[15] != 'F' || tab == std::string::npos) continue;
        if (!codeSections.count(line.substr(17, tab - 17))) continue;
        // After the tab come eight size digits and a blank, so the name starts ten characters on:
        // "\t00000028 _start" yields "_start".
        std::string name = line.substr(tab + 10);
        // objdump prefixes the names of symbols with a non-default visibility.
        for (const char* visibility : {".hidden ", ".internal ", ".protected "})
            if (name.starts_with(visibility)) name.erase(0, std::string_view(visibility).size());
        functions.emplace(Hex(line.substr(0, 8)), name);
    }

    std::string mapPath = PathOf("map");
    std::set<std::pair<uint32_t, std::string>> listed;
    std::istringstream map(test::ReadFile(mapPath));
    while (std::getline(map, line)) {
        // A map line is eight digits, one space and a name without blanks, such as "80003100
        // _start".
        ASSERT_TRUE(line.size() > 9 && line[8] == ' ' && line.find_first_of(" \t", 9) == std::string::npos) << line;
        // Hex would accept lower-case digits as well, so the upper-case form is checked
        // separately.
        ASSERT_EQ(line.substr(0, 8).find_first_not_of("0123456789ABCDEF"), std::string::npos) << line;
        listed.emplace(Hex(line.substr(0, 8)), line.substr(9));
    }
    // Two empty sets would compare equal, so the symbol side has to hold something first.
    EXPECT_FALSE(functions.empty());
    EXPECT_EQ(listed, functions);

    FunctionMap parsed = FunctionMap::Load(mapPath);
    // The set drops addresses repeated by aliases and sorts the rest, so the parsed map has to
    // give each address once, in ascending order.
    std::set<uint32_t> addresses;
    for (const auto& [address, name] : functions) addresses.insert(address);
    EXPECT_EQ(std::vector<uint32_t>(addresses.begin(), addresses.end()), parsed.Addresses());
}

// Each name runs both parameterized tests, and the lambda puts the name itself in the test's title
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Programs, GuestProgramTest,
                         ::testing::Values("small", "switch_fixture", "large", "sample"),
                         [](const auto& info) { return std::string(info.param); });

// The thunk families the translator derives from the map are complete and ordered:
// entry n+1 follows entry n by one instruction.
TEST(GuestProgramTest, SmallMapHoldsBothSaveRestoreThunkRuns) {
    FunctionMap map = FunctionMap::Load(fmt::format("{}/small.map", RECOMP_GUEST_PROGRAMS_DIR));
    for (const char* prefix : {"_save_gpr_", "_rest_gpr_"}) {
        auto family = map.NumberedFamily(prefix);
        std::map<int32_t, uint32_t> byNumber(family.begin(), family.end());
        // Registers 14 to 31 make 31 - 14 + 1 = 18 entries. With the first number fixed at 14 and
        // at() throwing on a missing one, no number can be absent or extra.
        ASSERT_EQ(byNumber.size(), 18u) << prefix;
        EXPECT_EQ(byNumber.begin()->first, 14) << prefix;
        for (int32_t n = 15; n <= 31; ++n) EXPECT_EQ(byNumber.at(n), byNumber.at(n - 1) + 4) << prefix << n;
    }
}

}  // namespace
}  // namespace recomp
