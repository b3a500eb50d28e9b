/*
 * Checks how the product icon is made from the game's save banner: decoding the TPL image,
 * resizing it, and writing PNG, ICO and resource script files. The banners are built in memory by
 * the test support code. The written files are taken apart again by small readers here, which use
 * zlib as an independent judge of checksums and compression. Bad banners must fail with a fixed
 * sentence, before any large allocation.
 */
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include "SetupTestSupport.h"
#include "common/ProductIcon.h"
#include "common/SetupError.h"

namespace recomp::setup {
namespace {

namespace fs = std::filesystem;

// PNG stores its numbers with the high byte first, ICO with the low byte first, hence the two
// readers. Bytes are widened before the shift because a plain int would overflow its sign bit at
// 24.
uint32_t Big32(const std::vector<uint8_t>& bytes, size_t at) {
    return (uint32_t{bytes[at]} << 24) | (uint32_t{bytes[at + 1]} << 16) | (uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

uint32_t Little32(const std::vector<uint8_t>& bytes, size_t at) {
    return uint32_t{bytes[at]} | (uint32_t{bytes[at + 1]} << 8) | (uint32_t{bytes[at + 2]} << 16) |
           (uint32_t{bytes[at + 3]} << 24);
}

// Decodes a PNG as written by the icon writer, checking every chunk's CRC with zlib's.
RgbaImage DecodePng(const std::vector<uint8_t>& png) {
    const std::vector<uint8_t> signature{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    RgbaImage image;
    std::vector<uint8_t> compressed;
    std::vector<std::string> types;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, so 12 bytes plus the
    // data lead to the next one. The first follows the 8-byte signature.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = Big32(png, at);
        std::string type(png.begin() + static_cast<long>(at) + 4, png.begin() + static_cast<long>(at) + 8);
        types.push_back(type);
        const uint8_t* data = png.data() + at + 8;
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // from at + 4.
        EXPECT_EQ(crc32(0, png.data() + at + 4, length + 4), Big32(png, at + 8 + length)) << type;
        if (type == "IHDR") {
            std::vector<uint8_t> header(data, data + length);
            image.Width = static_cast<int>(Big32(header, 0));
            image.Height = static_cast<int>(Big32(header, 4));
            // 8 bits per channel, colour type 6 (RGBA), and the standard compression and filter
            // methods without interlacing.
            EXPECT_EQ(std::vector<uint8_t>(header.begin() + 8, header.end()), (std::vector<uint8_t>{8, 6, 0, 0, 0}));
        } else if (type == "IDAT") {
            compressed.assign(data, data + length);
        }
        at += 12 + length;
    }
    EXPECT_EQ(types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const size_t row = static_cast<size_t>(image.Width) * 4;
    // Each row has one filter byte in front of its pixels: a 4 x 4 image takes (16 + 1) * 4 = 68
    // bytes.
    std::vector<uint8_t> raw((row + 1) * static_cast<size_t>(image.Height));
    uLongf rawSize = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawSize, compressed.data(), static_cast<uLong>(compressed.size())), Z_OK);
    // uncompress also succeeds when the data is shorter than the buffer, so the size it reports is
    // checked too.
    EXPECT_EQ(rawSize, raw.size());
    for (int y = 0; y < image.Height; ++y) {
        // Filter 0 means the row holds the plain pixel bytes, so they can be copied without
        // undoing anything.
        EXPECT_EQ(raw[static_cast<size_t>(y) * (row + 1)], 0);
        auto begin = raw.begin() + static_cast<long>(static_cast<size_t>(y) * (row + 1) + 1);
        image.Pixels.insert(image.Pixels.end(), begin, begin + static_cast<long>(row));
    }
    return image;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives the sentence of the failure, or an empty string when the image decodes, which then fails
// the caller's comparison. An exception of another type passes through.
std::string ErrorOf(const std::vector<uint8_t>& tpl, int index) {
    try {
        ProductIcon::ReadTpl(tpl, index);
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::InvalidData);
        return error.what();
    }
    return "";
}

TEST(ProductIconTest, Rgb5A3DecodesBothBranches) {
    RgbaImage icon = ProductIcon::ReadTpl(test::SampleBanner(), 1);
    ASSERT_EQ(icon.Width, 4);
    ASSERT_EQ(icon.Height, 4);
    // The 4 x 4 image is a single tile, so pixel i comes straight from value i.
    auto pixel = [&](int i) {
        return std::vector<uint8_t>(icon.Pixels.begin() + 4 * i, icon.Pixels.begin() + 4 * i + 4);
    };
    EXPECT_EQ(pixel(0), (std::vector<uint8_t>{255, 255, 255, 255}));  // 0xFFFF, opaque RGB555
    EXPECT_EQ(pixel(1), (std::vector<uint8_t>{0, 0, 0, 0}));          // 0x0000
    EXPECT_EQ(pixel(2), (std::vector<uint8_t>{255, 255, 255, 255}));  // 0x7FFF through ARGB3444
    EXPECT_EQ(pixel(3), (std::vector<uint8_t>{255, 0, 0, 255}));      // 0xFC00
    // The top bit is clear, so three bits are alpha and each colour has four. Alpha 3 widens to 96
    // + 12 + 1 = 109, and red 15 to 15 * 17 = 255.
    EXPECT_EQ(pixel(6), (std::vector<uint8_t>{255, 0, 0, 109}));      // 0x3F00: alpha 3 of 7
    EXPECT_EQ(pixel(8), (std::vector<uint8_t>{0, 0, 123, 255}));      // 0x800F: 15 << 3 | 15 >> 2
    // Alpha 1 widens to 32 + 4 = 36, and the digits 2, 3 and 4 times 17 give 34, 51 and 68.
    EXPECT_EQ(pixel(11), (std::vector<uint8_t>{34, 51, 68, 36}));     // 0x1234
}

TEST(ProductIconTest, PartialTilesSkipOverhangingValues) {
    // Data comes in whole 4 x 4 tiles, so a width of 5 takes two tiles, or 32 values, although the
    // image shows just 10 of them.
    std::vector<uint16_t> values(32, 0x0000);
    values[0] = 0xFFFF;   // (0,0)
    values[4] = 0xFC00;   // (0,1)
    values[16] = 0x83E0;  // second tile, (4,0)
    values[17] = 0xFFFF;  // (5,0): outside a 5-pixel width
    RgbaImage image = ProductIcon::ReadTpl(test::BuildTpl({{5, 2, 5, values}}), 0);
    ASSERT_EQ(image.Pixels.size(), 5u * 2 * 4);
    EXPECT_EQ(image.Pixels[4 * 4 + 1], 255);       // (4,0) green
    // Pixels are stored row by row without the tile padding, so row 1 starts at pixel 5.
    EXPECT_EQ(image.Pixels[(5 + 0) * 4 + 0], 255);  // (0,1) red
    EXPECT_EQ(image.Pixels[(5 + 4) * 4 + 3], 0);    // (4,1) transparent
}

TEST(ProductIconTest, MalformedBannersFailWithTheirSentences) {
    std::vector<uint8_t> tpl = test::SampleBanner();
    EXPECT_EQ(ErrorOf(tpl, 2), "The save banner has 2 images, no image 2.");
    EXPECT_EQ(ErrorOf(tpl, -1), "The save banner has 2 images, no image -1.");
    std::vector<uint8_t> notTpl = tpl;
    notTpl[1] = 0x21;
    EXPECT_EQ(ErrorOf(notTpl, 1), "The save banner is not a TPL file.");
    EXPECT_EQ(ErrorOf({0x00, 0x20}, 0), "The save banner TPL is truncated.");
    // One byte less than the full file is already too short.
    std::vector<uint8_t> shortData(tpl.begin(), tpl.end() - 1);
    EXPECT_EQ(ErrorOf(shortData, 1), "The save banner TPL is truncated.");
    std::vector<uint8_t> pastEnd = tpl;
    // The image table starts at byte 12 with 8 bytes per entry, so entry 1 starts at byte 20.
    // Setting bytes 22 and 23 moves the header offset to 0xFFF0 or beyond.
    pastEnd[12 + 8 + 3] = 0xF0;  // image 1's header offset
    pastEnd[12 + 8 + 2] = 0xFF;
    EXPECT_EQ(ErrorOf(pastEnd, 1), "The save banner TPL is truncated.");
    EXPECT_EQ(ErrorOf(test::BuildTpl({{4, 4, 14, std::vector<uint16_t>(16)}}), 0),
              "Save banner image 0 is GX format 14, expected 5 (RGB5A3).");
}

TEST(ProductIconTest, EmptyImagesAreInvalidData) {
    // The banner carries 16 * 144 = 2304 values, enough for 48 x 48, so it is the zero dimension
    // that must be reported and not missing data.
    for (auto [width, height] : std::vector<std::pair<int, int>>{{0, 48}, {48, 0}, {0, 0}}) {
        EXPECT_EQ(ErrorOf(test::BuildTpl({{width, height, 5, std::vector<uint16_t>(16 * 144)}}), 0),
                  fmt::format("Save banner image 0 has no pixels ({} x {}).", width, height));
    }
}

// Caps the address space of the current (death-test child) process at 1 GiB above what it maps now.
void LimitAddressSpace() {
    long pages = 0;
    // The first number in statm is the total mapped size in pages. It is added to the limit
    // because the test program's own mappings count as well.
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t limit = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{1} << 30);
    rlimit cap{limit, limit};
    setrlimit(RLIMIT_AS, &cap);
}

TEST(ProductIconDeathTest, DeclaredSizeIsCheckedAgainstTheBytesBeforeAllocating) {
    // 65535 x 65535 pixels declared in 160 bytes would need 17 GB of pixels.
    const std::vector<uint8_t> huge = test::BuildTpl({{65535, 65535, 5, std::vector<uint16_t>(64)}});
    ASSERT_EQ(huge.size(), 160u);
    // The limit can't be undone for the test program, so it is set in a child. Allocating the
    // declared pixels would throw bad_alloc there, which ErrorOf doesn't catch, so the child would
    // not exit with 0.
    EXPECT_EXIT(
        {
            LimitAddressSpace();
            std::_Exit(ErrorOf(huge, 0) == "The save banner TPL is truncated." ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ProductIconTest, ResizeUsesPremultipliedBoxAndBilinearFilters) {
    // One opaque red pixel beside a transparent green one.
    std::vector<uint8_t> source{255, 0, 0, 255, 0, 255, 0, 0};
    // Colours are weighted by alpha: the invisible green adds nothing and red stays 255, while
    // alpha averages to 127.5 and rounds to 128. A plain average would give a muddy mix of both.
    EXPECT_EQ(ProductIcon::Resize(source, 2, 1, 1, 1), (std::vector<uint8_t>{255, 0, 0, 128}));
    // Alpha falls with the distance: 255 * 0.75 gives 191 and 255 * 0.25 gives 64. At alpha 0 the
    // colour is cleared as well.
    std::vector<uint8_t> wide = ProductIcon::Resize(source, 2, 1, 4, 1);
    // Sample points 0, 0.25, 0.75 and 1 of the way from the red to the green pixel.
    EXPECT_EQ(wide, (std::vector<uint8_t>{255, 0, 0, 255, 255, 0, 0, 191, 255, 0, 0, 64, 0, 0, 0, 0}));
}

TEST(ProductIconTest, GenerateWritesIcoPngsAndResourceScript) {
    recomp::test::TempDir dir;
    dir.Write("DATA/files/memcard/banner_ql1.en.tpl", test::SampleBanner());
    const fs::path out = dir.Path() / "icon";
    EXPECT_EQ(ProductIcon::Generate(dir.Path() / "DATA", out, 1), out / "kvse1_recomp.png");
    RgbaImage source = ProductIcon::ReadTpl(test::SampleBanner(), 1);
    // This file holds the banner image at its own size, here 4 x 4, and is not scaled to 48.
    EXPECT_EQ(DecodePng(ReadBytes(out / "kvse1_recomp_48.png")), source);
    EXPECT_EQ(recomp::test::ReadFile(out / "kvse1_recomp.rc"), "1 ICON \"kvse1_recomp.ico\"\n");

    std::vector<uint8_t> ico = ReadBytes(out / "kvse1_recomp.ico");
    // The 6-byte header and seven 16-byte entries make 118 bytes, where the first image begins.
    ASSERT_GE(ico.size(), 118u);
    EXPECT_EQ(std::vector<uint8_t>(ico.begin(), ico.begin() + 6), (std::vector<uint8_t>{0, 0, 1, 0, 7, 0}));
    EXPECT_EQ(Little32(ico, 6 + 12), 118u);
    size_t expectedOffset = 118;
    const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
    for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t entry = 6 + 16 * i;
        // A size has one byte, so 256 doesn't fit and is stored as 0.
        EXPECT_EQ(ico[entry], sizes[i] == 256 ? 0 : sizes[i]);
        EXPECT_EQ(ico[entry + 1], ico[entry]);
        EXPECT_EQ(ico[entry + 4] | (ico[entry + 5] << 8), 1);
        EXPECT_EQ(ico[entry + 6] | (ico[entry + 7] << 8), 32);
        uint32_t length = Little32(ico, entry + 8);
        // The images lie back to back in the order of their entries. The running sum must match
        // each offset here and the file size at the end.
        EXPECT_EQ(Little32(ico, entry + 12), expectedOffset);
        std::vector<uint8_t> png(ico.begin() + static_cast<long>(expectedOffset),
                                 ico.begin() + static_cast<long>(expectedOffset + length));
        RgbaImage decoded = DecodePng(png);
        EXPECT_EQ(decoded.Width, sizes[i]);
        // Each size is made from the original image and not from another resized one, which would
        // blur it twice.
        EXPECT_EQ(decoded.Pixels, ProductIcon::Resize(source.Pixels, 4, 4, sizes[i], sizes[i]));
        if (sizes[i] == 256) {
            EXPECT_EQ(png, ReadBytes(out / "kvse1_recomp.png"));
        }
        expectedOffset += length;
    }
    EXPECT_EQ(expectedOffset, ico.size());
}

TEST(ProductIconTest, SameSizeEntryIsAnExactCopyAndShrinkingAveragesBoxes) {
    std::vector<uint16_t> values;
    // The set top bit makes every pixel opaque, so alpha weighting can't influence the averages
    // checked below.
    for (int i = 0; i < 48 * 48; ++i) values.push_back(static_cast<uint16_t>(0x8000 | (i * 37 % 0x8000)));
    recomp::test::TempDir dir;
    dir.Write("DATA/files/memcard/banner_ql1.en.tpl", test::BuildTpl({{48, 48, 5, values}, {48, 48, 5, values}}));
    ProductIcon::Generate(dir.Path() / "DATA", dir.Path() / "icon", 1);
    RgbaImage source = ProductIcon::ReadTpl(test::BuildTpl({{48, 48, 5, values}, {48, 48, 5, values}}), 1);
    std::vector<uint8_t> ico = ReadBytes(dir.Path() / "icon" / "kvse1_recomp.ico");
    auto entryImage = [&](size_t i) {
        uint32_t length = Little32(ico, 6 + 16 * i + 8);
        uint32_t offset = Little32(ico, 6 + 16 * i + 12);
        return DecodePng(std::vector<uint8_t>(ico.begin() + offset, ico.begin() + offset + length));
    };
    // Entry 3 of 16, 24, 32, 48 has the size of the source, so no filter may touch it.
    EXPECT_EQ(entryImage(3), source);
    RgbaImage small = entryImage(0);  // 16 px: each target pixel averages a 3x3 box
    double red = 0;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) red += source.Pixels[static_cast<size_t>(y * 48 + x) * 4];
    }
    // The target is 48 / 16 = 3 times smaller, so the first pixel's red is the sum of nine values
    // divided by 9 and rounded.
    EXPECT_EQ(small.Pixels[0], static_cast<uint8_t>(std::lround(red / 9)));
}

TEST(ProductIconTest, MissingBannerIsAMissingFile) {
    recomp::test::TempDir dir;
    try {
        ProductIcon::Generate(dir.Path(), dir.Path() / "icon", 1);
        FAIL();
    } catch (const SetupError& error) {
        EXPECT_EQ(error.Kind(), SetupErrorKind::MissingFile);
        EXPECT_EQ(std::string(error.what()), "The game's save banner (the product icon source) is missing.");
    }
    // The banner is looked for before the output folder is made, so a failure leaves nothing
    // behind.
    EXPECT_FALSE(fs::exists(dir.Path() / "icon"));
}

TEST(ProductIconTest, Crc32MatchesZlib) {
    const std::string text = "IEND123456789";
    EXPECT_EQ(ProductIcon::Crc32(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
              crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    // Empty input has the checksum 0, and the null pointer that comes with it must not be read.
    EXPECT_EQ(ProductIcon::Crc32(nullptr, 0), 0u);
}

}  // namespace
}  // namespace recomp::setup
