/*
 * Checks how DOL bytes become a list of sections and how those sections are placed in a RAM
 * window. The inputs are mostly built in memory with DolBuilder, loaded through LoadBytes and, for
 * the image tests, passed on to ProgramImageBuilder. Failing cases go through CatchError, which
 * hands the error back so that its kind, text and subject can be compared. Many of the numbers sit
 * on the edges of signed or unsigned 32-bit arithmetic.
 */
#include <sstream>

#include <gtest/gtest.h>

#include "core/TranslatorError.h"
#include "guest/ChecksumUtilities.h"
#include "guest/DolBuilder.h"
#include "guest/DolFile.h"
#include "guest/ProgramImage.h"

namespace recomp {
namespace {

using test::DolBuilder;

// The stream is destroyed on return, so tests that read section bytes afterwards rely on Load
// having taken them in already.
DolFile LoadBytes(const std::vector<uint8_t>& bytes) {
    std::istringstream stream(std::string(bytes.begin(), bytes.end()));
    return DolFile::Load(stream);
}

// Runs the action and returns a copy of its TranslatorError for the caller to inspect. Exceptions
// of other types pass through and fail the test.
template <typename F>
TranslatorError CatchError(F&& action) {
    try {
        action();
    } catch (const TranslatorError& error) {
        return error;
    }
    // Records the failure without leaving the function, because the fatal gtest macros only work
    // in functions returning void. The placeholder error below lets the caller carry on.
    ADD_FAILURE() << "expected a TranslatorError";
    return TranslatorError(ErrorKind::BrokenInvariant, "none");
}

std::vector<uint8_t> Bytes(size_t count, uint8_t fill) { return std::vector<uint8_t>(count, fill); }

TEST(DolFile, ListsEverySlotInOrderWithGapsAndBssLast) {
    DolBuilder builder;
    // Slot 3 is left out to make a gap, and each section is filled with its own slot number so
    // that its bytes can be recognised later.
    for (int slot = 0; slot < 7; ++slot)
        if (slot != 3) builder.Text(slot, 0x80003000 + 0x100 * slot, Bytes(4, static_cast<uint8_t>(slot)));
    for (int slot = 0; slot < 11; ++slot) builder.Data(slot, 0x80010000 + 0x100 * slot, Bytes(8, 0xD0));
    builder.Bss(0x80020000, 0x40).Entry(0x80003100);
    DolFile dol = LoadBytes(builder.Build());

    const char* expected[] = {".init",  ".text",      "text2",  "text4",   "text5",   "text6",
                              "extab",  "extabindex", ".ctors", ".dtors",  ".rodata", ".data",
                              ".sdata", ".sdata2",    "data8",  "data9",   "data10",  ".bss"};
    // Six text sections, eleven data sections and the BSS make 18. This must be an ASSERT because
    // the loop below indexes by the expected count.
    ASSERT_EQ(dol.Sections().size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) EXPECT_EQ(dol.Sections()[i].Name, expected[i]) << i;
    EXPECT_EQ(dol.Sections()[3].Index, 4);  // text3 is absent; text4 keeps its slot number
    EXPECT_EQ(dol.Sections()[6].Kind, DolSectionKind::Data);
    const DolSection& bss = dol.Sections().back();
    EXPECT_EQ(bss.Kind, DolSectionKind::Bss);
    EXPECT_EQ(bss.Index, 17);
    EXPECT_FALSE(bss.HasData());
    // The third entry is text slot 2, whose fill byte is 2, so its bytes came from the right file
    // offset.
    EXPECT_EQ(dol.Sections()[2].Bytes()[0], 2);
    EXPECT_EQ(dol.EntryPoint(), 0x80003100u);
    // Runs from the lowest section start, text slot 0, to the end of the BSS at 0x80020000 + 0x40.
    EXPECT_EQ(dol.Range(), (AddressRange{0x80003000, 0x80020040}));
    EXPECT_EQ(dol.Range().Length(), 0x1D040u);
}

TEST(DolFile, NoBssSectionWhenBssSizeIsZero) {
    // The BSS address is set but its size is 0, and the size alone decides that no section is
    // listed.
    DolFile dol = LoadBytes(DolBuilder().Text(1, 0x80003100, Bytes(8, 0)).Bss(0x80004000, 0).Build());
    ASSERT_EQ(dol.Sections().size(), 1u);
    EXPECT_EQ(dol.Sections()[0].Name, ".text");
}

TEST(DolFile, EmptyHeaderHasEmptyRange) {
    DolFile dol = LoadBytes(DolBuilder().Build());
    EXPECT_TRUE(dol.Sections().empty());
    EXPECT_EQ(dol.Range(), (AddressRange{0, 0}));
}

TEST(DolFile, ShortFileFailsWithEndOfDataAtThePosition) {
    // The cut at 0xE2 leaves only two of the four bytes of the entry point field at 0xE0, so every
    // earlier field still reads in full.
    auto error = CatchError([] { LoadBytes(DolBuilder().TruncateTo(0xE2).Build()); });
    EXPECT_EQ(error.Kind(), ErrorKind::EndOfData);
    // Is also accepts a broader kind: an early end of data counts as an input/output error.
    EXPECT_TRUE(error.Is(ErrorKind::InputOutput));
    EXPECT_STREQ(error.what(), "Expected 4 bytes at 0xE0, but the stream ended early.");
}

TEST(DolFile, TruncatedSectionNamesItsFileOffset) {
    auto bytes = DolBuilder().Text(1, 0x80003100, Bytes(0x20, 1)).Build();
    // The file is 0x100 + 0x20 bytes long, so dropping one byte leaves 31 of the section's 32.
    bytes.resize(bytes.size() - 1);
    auto error = CatchError([&] { LoadBytes(bytes); });
    EXPECT_EQ(error.Kind(), ErrorKind::InvalidData);
    EXPECT_STREQ(error.what(), "Section at file offset 0x100 is truncated; expected 32 bytes.");
    EXPECT_TRUE(error.Cause() != nullptr);
}

// A crafted header must neither wrap a 32-bit end past the checks nor make the loader
// allocate what the file cannot hold.
TEST(DolFile, CraftedSizesFailBeforeAllocating) {
    // RawData adds no bytes, so each file is just a 0x100-byte header. The first size is the
    // largest signed 32-bit value. In the second case 0xFFFFFFF0 + 0x20 would wrap to 0x10 in 32
    // bits. In the third, the size is one above the signed limit and address plus size reaches
    // 2^32. A null message means only the kind is compared.
    struct Case {
        DolBuilder::Slot slot;
        ErrorKind kind;
        const char* message;
    } cases[] = {
        {{0x100, 0x80000000, 0x7FFFFFFF}, ErrorKind::InvalidData,
         "Section at file offset 0x100 is truncated; expected 2147483647 bytes."},
        {{0xFFFFFFF0, 0x80000000, 0x20}, ErrorKind::InvalidData,
         "Section at file offset 0xFFFFFFF0 is truncated; expected 32 bytes."},
        {{0x100, 0x80000000, 0x80000000}, ErrorKind::ArithmeticOverflow, nullptr},
    };
    for (const Case& c : cases) {
        auto error = CatchError([&] { LoadBytes(DolBuilder().RawData(2, c.slot).Build()); });
        EXPECT_EQ(error.Kind(), c.kind);
        if (c.message) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(DolFile, SectionEndBeyondFourGigabytesIsOverflow) {
    // 0xFFFFFFF0 + 0x20 is 0x100000010, which no longer fits in 32 bits.
    auto error = CatchError([] { LoadBytes(DolBuilder().Text(0, 0xFFFFFFF0, Bytes(0x20, 0)).Build()); });
    EXPECT_EQ(error.Kind(), ErrorKind::ArithmeticOverflow);
}

TEST(DolFile, MissingFileIsMissingFileError) {
    auto error = CatchError([] { DolFile::Load("/nonexistent/dir/main.dol"); });
    EXPECT_EQ(error.Kind(), ErrorKind::MissingFile);
    EXPECT_EQ(error.Subject(), "/nonexistent/dir/main.dol");
    // A device is no DOL: /dev/zero would otherwise read as an empty header.
    auto device = CatchError([] { DolFile::Load("/dev/zero"); });
    EXPECT_EQ(device.Kind(), ErrorKind::InputOutput);
    EXPECT_STREQ(device.what(), "File /dev/zero is not a regular file.");
}

TEST(ProgramImage, SectionsAreCopiedAfterBssIsCleared) {
    DolFile dol = LoadBytes(DolBuilder()
                                .Text(1, 0x80000000, Bytes(4, 0xAA))
                                .Data(5, 0x80000100, Bytes(4, 0xBB))
                                .Bss(0x800000F0, 0x40)
                                .Build());
    // The BSS covers 0x800000F0 to 0x80000130 and so includes the data section at 0x80000100.
    // Clearing it after the copy would wipe those four bytes.
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 0x200);
    EXPECT_EQ(image.Data().size(), 0x200u);
    EXPECT_EQ(image.Data()[0], 0xAA);
    EXPECT_EQ(image.Data()[0x100], 0xBB);  // inside the BSS range, yet kept
    EXPECT_EQ(image.Data()[0xF0], 0);
    EXPECT_EQ(image.ReadWord(0x80000100), 0xBBBBBBBBu);
    // The digest is taken over the finished window, not over the DOL file.
    EXPECT_EQ(image.Sha256(), ChecksumUtilities::Sha256Hex(image.Data()));
    EXPECT_EQ(image.MemoryEnd(), 0x80000200u);
}

TEST(ProgramImage, SpillChecks) {
    DolFile exact = LoadBytes(DolBuilder().Text(1, 0x80000000, Bytes(0x100, 1)).Build());
    // A section that ends exactly at the window's end fits; the first case below is one byte
    // longer and does not.
    EXPECT_NO_THROW(ProgramImageBuilder::Build(exact, 0x80000000, 0x100));

    // Offsets in the messages are relative to the window's base and may be negative: 0x7FFFFFFC
    // lies 4 bytes below 0x80000000, so 8 bytes there run from -4 to 4.
    struct Case {
        std::vector<uint8_t> dol;
        const char* message;
    } cases[] = {
        {DolBuilder().Text(1, 0x80000000, Bytes(0x101, 1)).Build(),
         "DOL section .text spills outside RAM window (offset 0, end 257)"},
        {DolBuilder().Data(4, 0x7FFFFFFC, Bytes(8, 1)).Build(),
         "DOL section .rodata spills outside RAM window (offset -4, end 4)"},
        {DolBuilder().Bss(0x80000080, 0x100).Build(), "BSS section spills outside RAM window (offset 128, end 384)"},
        // The top of the address space: a 32-bit end would wrap below the window size.
        {DolBuilder().Text(0, 0xFFFFFFF0, Bytes(0x8, 1)).Build(),
         "DOL section .init spills outside RAM window (offset 2147483632, end 2147483640)"},
    };
    for (const Case& c : cases) {
        DolFile dol = LoadBytes(c.dol);
        auto error = CatchError([&] { ProgramImageBuilder::Build(dol, 0x80000000, 0x100); });
        // These files load without error; the spill shows up only when the image is built, and
        // with a different kind from a malformed file.
        EXPECT_EQ(error.Kind(), ErrorKind::BrokenInvariant);
        EXPECT_STREQ(error.what(), c.message);
    }
    // Below the base: in 32 bits the offset 0x80000010 plus the size 0x7FFFFFF0 wraps to
    // an end of 0, inside the window.
    DolFile low = LoadBytes(DolBuilder().Bss(0x00000010, 0x7FFFFFF0).Build());
    // The true offset is 0x10 - 0x80000000 = -2147483632, and adding the size gives exactly 0. The
    // end alone would pass, so the negative offset has to be rejected by itself.
    auto wrapped = CatchError([&] { ProgramImageBuilder::Build(low, 0x80000000, 0x100); });
    EXPECT_STREQ(wrapped.what(), "BSS section spills outside RAM window (offset -2147483632, end 0)");
    // Near the top of a low window: in 32 bits the offset 0x7FFFFFF0 plus 0x20 turns negative.
    DolFile high = LoadBytes(DolBuilder().Bss(0x7FFFFFF0, 0x20).Build());
    auto negative = CatchError([&] { ProgramImageBuilder::Build(high, 0x00000000, 0x100); });
    EXPECT_STREQ(negative.what(), "BSS section spills outside RAM window (offset 2147483632, end 2147483664)");

    // The section in exact would not fit an empty window either, so this kind shows that the
    // window size is checked before any section.
    auto error = CatchError([&] { ProgramImageBuilder::Build(exact, 0x80000000, 0); });
    EXPECT_EQ(error.Kind(), ErrorKind::ArgumentOutOfRange);
    EXPECT_EQ(error.Subject(), "ramSize");
}

TEST(ProgramImage, AddressQueries) {
    DolFile dol = LoadBytes(DolBuilder().Build());
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 0x100);
    // An empty range is accepted anywhere from the base up to and including the end address, while
    // a single byte at the end address is outside.
    EXPECT_TRUE(image.Contains(0x80000000, 0));
    EXPECT_TRUE(image.Contains(0x80000100, 0));
    EXPECT_FALSE(image.Contains(0x80000100, 1));
    EXPECT_TRUE(image.Contains(0x800000FC, 4));
    EXPECT_FALSE(image.Contains(0x80000000, -1));
    EXPECT_FALSE(image.Contains(0x7FFFFFFF, 1));
    // In 32 bits the end would wrap to 0x7FFFFFFE, below the window's end, so the check must not
    // rely on a wrapped sum.
    EXPECT_FALSE(image.Contains(0xFFFFFFFF, 0x7FFFFFFF));
    EXPECT_EQ(image.GetOffset(0x80000010, 4), 0x10);
    // The range ends at 0x80000004, inside the window, but starts 4 bytes before it. GetOffset
    // throws where Contains would return false.
    auto error = CatchError([&] { image.GetOffset(0x7FFFFFFC, 8); });
    EXPECT_EQ(error.Kind(), ErrorKind::ArgumentOutOfRange);
    EXPECT_TRUE(error.Is(ErrorKind::InvalidArgument));
    EXPECT_STREQ(error.what(), "Guest range 0x7FFFFFFC+0x8 is outside 0x80000000-0x80000100.");
}

TEST(ProgramImage, Sha256CoversTheWholeZeroFilledWindow) {
    DolFile dol = LoadBytes(DolBuilder().Build());
    // With no sections, a window of size 1 is a single zero byte, which gives a digest that can be
    // checked independently.
    ProgramImage image = ProgramImageBuilder::Build(dol, 0x80000000, 1);
    // SHA-256 of a single zero byte.
    EXPECT_EQ(image.Sha256(), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

}  // namespace
}  // namespace recomp
