/*
 * Checks the generator that turns the sections of a DOL into a C++ initialiser, an assembly file
 * and one binary blob per section. A small built image is loaded and passed to the generator, and
 * its text is compared with golden files or with the text functions called directly. Other tests
 * run it repeatedly over one folder to see which files are rewritten or deleted. The last ones
 * compile the output with the host compiler, run it and compare the resulting memory with the
 * sections.
 */
#include <algorithm>
#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/GoldenFile.h"
#include "guest/DolBuilder.h"
#include "guest/DolFile.h"
#include "output/DataSectionGenerator.h"
#include "output/HostCompile.h"
#include "support/TestFiles.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> bytes;
    for (int value : values) bytes.push_back(static_cast<uint8_t>(value));
    return bytes;
}

// Two text and three data sections (one far outside a small RAM window) and a BSS.
DolFile FixtureDol(uint32_t bssSize = 0x40) {
    // The first argument is the section slot, and it decides the name seen later: data slots 4 and
    // 5 become `_rodata` and `_data`, while slot 8 has no special name and becomes `data8`.
    std::vector<uint8_t> image = test::DolBuilder()
                                     .Text(0, 0x80003100, Bytes({0x7C, 0x08, 0x02, 0xA6, 0x4E, 0x80, 0x00, 0x20}))
                                     .Text(1, 0x80003120, Bytes({0x38, 0x60, 0x00, 0x01, 0x38, 0x80, 0x00, 0x02, 0x4E,
                                                                 0x80, 0x00, 0x20}))
                                     .Data(4, 0x80004000, Bytes({'h', 'e', 'l', 'l', 'o'}))
                                     .Data(5, 0x80004010, Bytes({0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}))
                                     .Data(8, 0x90000000, Bytes({1, 2, 3, 4}))
                                     .Bss(0x80004100, bssSize)
                                     .Entry(0x80003100)
                                     .Build();
    // The string is built from a range, not from a C string, because the image contains zero bytes
    // that would end it early.
    std::istringstream stream(std::string(image.begin(), image.end()));
    return DolFile::Load(stream);
}

struct Outputs {
    fs::path Cpp, Assembly, Blobs;
};

// The generator receives only the C++ path and places the other two beside it, named after its
// stem. These names must follow that rule.
Outputs OutputsIn(const fs::path& directory) {
    return {directory / "data_sections_init.cpp", directory / "data_sections_init_blobs.S",
            directory / "data_sections_init_blobs"};
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::string text = test::ReadFile(path);
    // The braces select the range constructor here, since string iterators cannot convert to
    // bytes; each character becomes one element.
    return {text.begin(), text.end()};
}

TEST(DataSectionGenerator, SourceAndAssemblyTextsAreTheContract) {
    std::vector<DataSectionGenerator::DataSectionEntry> entries = DataSectionGenerator::EntriesOf(FixtureDol());
    // The BSS range is passed beside the entries. The quotes in the display name make the golden
    // file fix how they are written.
    test::ExpectGolden("output/data_sections_init.cpp",
                       DataSectionGenerator::SourceFileText(entries, 0x80004100, 0x40, "Fixture \"game\""));
    std::vector<AssemblyBlob> blobs = DataSectionGenerator::BlobsOf(entries);
    const std::vector<std::string>& header = DataSectionGenerator::AssemblyHeaderLines();
    // A fixed blob folder keeps the golden text independent of the temporary directory. Both
    // dialects are checked on every host, whichever one it would use itself.
    test::ExpectGolden("output/data_sections_init_blobs.elf.S",
                       AssemblyBlobWriter::AssemblyText("/blobs", blobs, header, kElfAssembly));
    test::ExpectGolden("output/data_sections_init_blobs.macho.S",
                       AssemblyBlobWriter::AssemblyText("/blobs", blobs, header, kMachOAssembly));
}

TEST(DataSectionGenerator, WritesOneBlobPerSectionWithDataInDolOrder) {
    test::TempDir dir;
    DolFile dol = FixtureDol();
    Outputs outputs = OutputsIn(dir.Path() / "gen");
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Fixture");

    std::vector<std::string> names;
    for (const DolSection& section : dol.Sections()) {
        // BSS has a size but no stored bytes, so it gets no blob and its data must not be
        // dereferenced below.
        if (section.Kind == DolSectionKind::Bss) continue;
        std::string name = DataSectionGenerator::SanitizeName(section.Name);
        names.push_back(name);
        EXPECT_EQ(ReadBytes(outputs.Blobs / (name + ".bin")), *section.Data) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"_init", "_text", "_rodata", "_data", "data8"}));
    // Counts what is really in the folder, so an extra blob fails the test even when the expected
    // ones are all correct.
    size_t blobFiles = std::distance(fs::directory_iterator(outputs.Blobs), fs::directory_iterator());
    EXPECT_EQ(blobFiles, names.size());

    std::vector<DataSectionGenerator::DataSectionEntry> entries = DataSectionGenerator::EntriesOf(dol);
    EXPECT_EQ(test::ReadFile(outputs.Cpp), DataSectionGenerator::SourceFileText(entries, 0x80004100, 0x40, "Fixture"));
    EXPECT_EQ(test::ReadFile(outputs.Assembly),
              AssemblyBlobWriter::AssemblyText(outputs.Blobs.string(), DataSectionGenerator::BlobsOf(entries),
                                               DataSectionGenerator::AssemblyHeaderLines(), HostAssemblyDialect()));
    // The include directory, when given, replaces the blob directory in the .incbin lines only.
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Fixture", "/opt/blobs");
    std::string assembly = test::ReadFile(outputs.Assembly);
    // The first generation used the real folder; this one must name the given folder instead,
    // while the blobs stay where they were.
    EXPECT_NE(assembly.find(".incbin \"/opt/blobs/_init.bin\"\n"), std::string::npos) << assembly;
    EXPECT_EQ(assembly.find(outputs.Blobs.string()), std::string::npos);
    EXPECT_TRUE(fs::exists(outputs.Blobs / "_init.bin"));
}

TEST(DataSectionGenerator, SecondRunRewritesNothing) {
    test::TempDir dir;
    DolFile dol = FixtureDol();
    Outputs outputs = OutputsIn(dir.Path());
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Fixture");

    std::vector<fs::path> files = {outputs.Cpp, outputs.Assembly};
    for (const auto& entry : fs::directory_iterator(outputs.Blobs)) files.push_back(entry.path());
    // An hour in the past, so a file written again during this test gets a clearly different time.
    auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& file : files) fs::last_write_time(file, old);

    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Fixture");
    for (const fs::path& file : files) EXPECT_EQ(fs::last_write_time(file), old) << file;
    // Looks for temporary files left behind. The iterator does not descend, so this covers the
    // folder of the two text files, not the blob folder.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp."), std::string::npos) << entry.path();

    // A changed display name touches the C++ source alone.
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Renamed");
    EXPECT_NE(fs::last_write_time(outputs.Cpp), old);
    EXPECT_EQ(fs::last_write_time(outputs.Assembly), old);
}

TEST(DataSectionGenerator, DeletesOnlyStaleBlobs) {
    test::TempDir dir;
    Outputs outputs = OutputsIn(dir.Path());
    // Deletion needs all three conditions: a `.bin` extension, a place directly in the blob
    // folder, and a name that matches no current section. The fixture has no `text2`, so this file
    // goes, while `notes.txt` fails the first condition and `nested/old.bin` the second.
    dir.Write("data_sections_init_blobs/text2.bin", "from an earlier DOL");
    dir.Write("data_sections_init_blobs/notes.txt", "kept");
    dir.Write("data_sections_init_blobs/nested/old.bin", "kept: not directly in the blob directory");
    DataSectionGenerator::Generate(FixtureDol(), outputs.Cpp.string(), "Fixture");
    EXPECT_FALSE(fs::exists(outputs.Blobs / "text2.bin"));
    EXPECT_TRUE(fs::exists(outputs.Blobs / "notes.txt"));
    EXPECT_TRUE(fs::exists(outputs.Blobs / "nested" / "old.bin"));
    EXPECT_TRUE(fs::exists(outputs.Blobs / "_data.bin"));
}

TEST(DataSectionGenerator, WithoutBssTheCommentLineIsLeftOut) {
    std::vector<DataSectionGenerator::DataSectionEntry> entries = DataSectionGenerator::EntriesOf(FixtureDol(0));
    std::string text = DataSectionGenerator::SourceFileText(entries, 0, 0, "Fixture");
    EXPECT_EQ(text.find("BSS"), std::string::npos);
    // Pins the spot where the line would stand: the last block closes, a single blank line
    // follows, and then the function ends.
    EXPECT_NE(text.find("    }\n\n}\n\nextern \"C\" bool IsDataSectionsInitialized() {\n"), std::string::npos);
}

TEST(DataSectionGenerator, SanitizeNameKeepsLettersAndDigitsOnly) {
    // Replacement works on whole characters, not bytes: a four-byte emoji gives one underscore,
    // and so does a single invalid byte. The literal `"a\xFF" "b"` is split because `b` is a hex
    // digit and would otherwise be read as part of the escape.
    struct Case {
        std::string_view name, expected;
    } cases[] = {
        {".init", "_init"},
        {"data10", "data10"},
        {"a-b c$d", "a_b_c_d"},
        {"", ""},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},          // é: lower-case letter
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // CJK: other letter
        {"\xCA\xB0", "\xCA\xB0"},                          // modifier letter small h
        {"\xD9\xA3", "\xD9\xA3"},                          // Arabic-Indic digit three
        {"\xE2\x85\xA7", "_"},                             // Roman numeral eight: a number, not a digit
        {"\xF0\x9F\x98\x80", "_"},                         // emoji: one character, one underscore
        {"a\xFF" "b", "a_b"},                              // a byte that is no UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(DataSectionGenerator::SanitizeName(c.name), c.expected) << c.name;
}

// The generated files compiled by the host compiler against the stand-in runtime: after
// the initialiser runs, the window holds exactly the DOL's sections that lie inside it.
TEST(DataSectionGenerator, CompiledInitializerCopiesTheSectionsIntoGuestMemory) {
    test::TempDir dir;
    DolFile dol = FixtureDol();
    Outputs outputs = OutputsIn(dir.Path() / "gen");
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Fixture");

    constexpr uint32_t kBase = 0x80000000;
    // The window covers 0x80000000 to 0x8000FFFF, so `data8` at 0x90000000 falls outside and must
    // be skipped at run time, although its blob is linked in.
    constexpr uint32_t kSize = 0x10000;
    test::InitializerRun run =
        test::RunGeneratedInitializer(dir.Path(), outputs.Cpp.string(), outputs.Assembly.string(), kBase, kSize);
    // The build is asserted first, since a failed build leaves no meaningful run to look at.
    ASSERT_EQ(run.Build.Status, 0) << run.Build.Output;
    ASSERT_EQ(run.Run.Status, 0) << run.Run.Output;

    std::vector<uint8_t> expected(kSize, 0);
    for (const DolSection& section : dol.Sections()) {
        // The order matters: the lower bound is tested before the subtraction, which would wrap
        // for a smaller address. For `data8` the offset is 0x10000000, far above 0x10000, so it is
        // left out.
        if (!section.HasData() || section.Address < kBase || section.Address - kBase + section.Size > kSize) continue;
        std::copy(section.Data->begin(), section.Data->end(), expected.begin() + (section.Address - kBase));
    }
    // Compares the full window, so a stray write between sections fails as well as a wrong byte
    // inside one.
    EXPECT_TRUE(run.Memory == expected);
    // The harness calls the initialiser twice, yet each line is expected once. The skipped section
    // and the BSS print nothing.
    EXPECT_EQ(run.Run.Output,
              "[runtime] Initializing embedded data sections...\n"
              "[runtime]   Loaded _init (8 bytes) @ 0x80003100\n"
              "[runtime]   Loaded _text (12 bytes) @ 0x80003120\n"
              "[runtime]   Loaded _rodata (5 bytes) @ 0x80004000\n"
              "[runtime]   Loaded _data (6 bytes) @ 0x80004010\n");
}

// A display name with line breaks and an output folder whose name holds a double quote
// and a trigraph still give an initialiser that builds and loads the same sections.
TEST(DataSectionGenerator, HostileNamesKeepTheGeneratedFilesIntact) {
    test::TempDir dir;
    DolFile dol = FixtureDol();
    // The escaped `\?` stops the compiler from reading a trigraph in this test's own source; the
    // folder name itself holds two plain question marks.
    Outputs outputs = OutputsIn(dir.Path() / "out \"quoted\" ?\?= dir");
    DataSectionGenerator::Generate(dol, outputs.Cpp.string(), "Name\n#error injected\r#error again?\?/");
    test::InitializerRun run =
        test::RunGeneratedInitializer(dir.Path(), outputs.Cpp.string(), outputs.Assembly.string(), 0x80000000, 0x10000);
    ASSERT_EQ(run.Build.Status, 0) << run.Build.Output;
    ASSERT_EQ(run.Run.Status, 0) << run.Run.Output;
    // Section 2 is `_rodata` at 0x80004000, hence offset 0x4000 from the window's base. Its five
    // bytes stand for a successful load.
    EXPECT_TRUE(std::equal(dol.Sections()[2].Data->begin(), dol.Sections()[2].Data->end(), run.Memory.begin() + 0x4000));
}

}  // namespace
}  // namespace recomp
