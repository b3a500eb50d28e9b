/*
 * Turns one image of the game's save banner into the product's icon files. Generate reads the
 * banner, lets ReadTpl find and decode the chosen image into RGBA bytes, resizes it to each icon
 * size and encodes each result as PNG. Ico packs those PNGs into one icon file, and a resource
 * script naming it is written beside it. Pixels travel as four bytes each, row by row from the
 * top, with colour not multiplied by alpha; Resize, Png and the decoder all rely on that layout.
 */
#include "common/ProductIcon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>

#include <fmt/format.h>
#include <zlib.h>

#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

const fs::path kBanner = fs::path("files") / "memcard" / "banner_ql1.en.tpl";
constexpr int kRgb5A3 = 5;

[[noreturn]] void Truncated() { Fail(SetupErrorKind::InvalidData, "The save banner TPL is truncated."); }

// Offsets come from the file itself. They are taken as 64 bits so that adding to a large 32-bit
// value cannot wrap round and pass the bounds test.
uint32_t ReadBig32(const std::vector<uint8_t>& bytes, uint64_t offset) {
    if (offset + 4 > bytes.size()) Truncated();
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

uint16_t ReadBig16(const std::vector<uint8_t>& bytes, uint64_t offset) {
    if (offset + 2 > bytes.size()) Truncated();
    return static_cast<uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

// PNG fields are stored high byte first, while the ICO fields written by the two functions below
// are low byte first.
void PutBig32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

void PutLittle16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutLittle32(std::vector<uint8_t>& out, uint32_t value) {
    PutLittle16(out, value & 0xFFFF);
    PutLittle16(out, value >> 16);
}

uint8_t RoundByte(double value) {
    double rounded = std::round(value);  // halves away from zero
    if (rounded < 0) return 0;
    // Weighted sums can land slightly outside the byte range, and converting such a double
    // directly would be undefined.
    if (rounded > 255) return 255;
    return static_cast<uint8_t>(rounded);
}

// Entry n holds the outcome of eight single-bit steps on byte n, so Crc32 handles a whole byte
// with one lookup. The table is built on the first call and shared afterwards.
const std::array<uint32_t, 256>& CrcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) Fail(SetupErrorKind::InputOutput, fmt::format("Could not write {}.", path.string()), path);
}

}  // namespace

const std::vector<int>& ProductIcon::IconSizes() {
    // The order matters: Generate writes the last entry as the standalone PNG, so the largest size
    // has to stay at the end.
    static const std::vector<int> sizes{16, 24, 32, 48, 64, 128, 256};
    return sizes;
}

fs::path ProductIcon::Generate(const fs::path& dataRoot, const fs::path& outputDirectory, int imageIndex) {
    fs::path banner = dataRoot / kBanner;
    if (!fs::exists(banner)) {
        Fail(SetupErrorKind::MissingFile, "The game's save banner (the product icon source) is missing.", banner);
    }
    std::ifstream in(banner, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    RgbaImage source = ReadTpl(bytes, imageIndex);
    // Created only after the banner has been decoded, so an unusable banner leaves no output
    // directory behind.
    fs::create_directories(outputDirectory);
    std::vector<std::pair<int, std::vector<uint8_t>>> images;
    for (int size : IconSizes()) {
        // An image already of the wanted size is encoded as it is, without a pass through Resize
        // and its rounding.
        if (size == source.Width && size == source.Height) {
            images.emplace_back(size, Png(source.Pixels, size, size));
        } else {
            images.emplace_back(size, Png(Resize(source.Pixels, source.Width, source.Height, size, size), size, size));
        }
    }
    WriteFile(outputDirectory / "kvse1_recomp.ico", Ico(images));
    fs::path png = outputDirectory / "kvse1_recomp.png";
    WriteFile(png, images.back().second);
    WriteFile(outputDirectory / "kvse1_recomp_48.png", Png(source.Pixels, source.Width, source.Height));
    // The script names the icon without a folder, so the name must match the icon written above
    // and both files must stay together.
    const std::string script = "1 ICON \"kvse1_recomp.ico\"\n";
    WriteFile(outputDirectory / "kvse1_recomp.rc", std::vector<uint8_t>(script.begin(), script.end()));
    return png;
}

RgbaImage ProductIcon::ReadTpl(const std::vector<uint8_t>& bytes, int imageIndex) {
    if (bytes.size() < 4) Truncated();
    if (bytes[0] != 0x00 || bytes[1] != 0x20 || bytes[2] != 0xAF || bytes[3] != 0x30) {
        Fail(SetupErrorKind::InvalidData, "The save banner is not a TPL file.");
    }
    uint32_t count = ReadBig32(bytes, 4);
    // The sign is tested first, because a negative index would turn into a huge number in the
    // cast.
    if (imageIndex < 0 || static_cast<uint32_t>(imageIndex) >= count) {
        Fail(SetupErrorKind::InvalidData, fmt::format("The save banner has {} images, no image {}.", count, imageIndex));
    }
    uint32_t table = ReadBig32(bytes, 8);
    // Table entries are eight bytes apart and begin with the offset of the image header; for image
    // 1 the offset is read at table + 8.
    uint32_t header = ReadBig32(bytes, uint64_t{table} + 8 * static_cast<uint64_t>(imageIndex));
    // The height is stored before the width.
    int height = ReadBig16(bytes, header);
    int width = ReadBig16(bytes, uint64_t{header} + 2);
    uint32_t format = ReadBig32(bytes, uint64_t{header} + 4);
    if (format != kRgb5A3) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("Save banner image {} is GX format {}, expected 5 (RGB5A3).", imageIndex, format));
    }
    if (width == 0 || height == 0) {
        Fail(SetupErrorKind::InvalidData,
             fmt::format("Save banner image {} has no pixels ({} x {}).", imageIndex, width, height));
    }
    uint32_t data = ReadBig32(bytes, uint64_t{header} + 8);
    return {DecodeRgb5A3(bytes, data, width, height), width, height};
}

std::vector<uint8_t> ProductIcon::DecodeRgb5A3(const std::vector<uint8_t>& bytes, size_t dataOffset, int width,
                                               int height) {
    if (width <= 0 || height <= 0) {
        Fail(SetupErrorKind::InvalidData, fmt::format("The save banner image has no pixels ({} x {}).", width, height));
    }
    // The declared size is checked against the bytes present before anything is allocated,
    // so a small file cannot ask for gigabytes of pixels.
    const uint64_t tiles = (static_cast<uint64_t>(width) + 3) / 4 * ((static_cast<uint64_t>(height) + 3) / 4);
    // The offset is compared first, so the unsigned subtraction cannot wrap.
    if (dataOffset > bytes.size() || tiles * 32 > bytes.size() - dataOffset) Truncated();
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    uint64_t offset = dataOffset;
    for (int tileY = 0; tileY < height; tileY += 4) {
        for (int tileX = 0; tileX < width; tileX += 4) {
            for (int row = 0; row < 4; ++row) {
                // The offset advances in the loop header so that padding pixels outside the image,
                // skipped by the continue below, still use up their two bytes.
                for (int column = 0; column < 4; ++column, offset += 2) {
                    uint16_t v = ReadBig16(bytes, offset);
                    int x = tileX + column;
                    int y = tileY + row;
                    if (x >= width || y >= height) continue;
                    uint8_t* pixel = &pixels[(static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 4];
                    // The top bit chooses the layout of each pixel: set means opaque with five
                    // bits a channel, clear means three bits of alpha and four bits a channel.
                    if (v & 0x8000) {
                        // Repeating the high bits at the bottom stretches five bits over the full
                        // byte range: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
                        auto expand = [](int c5) { return static_cast<uint8_t>((c5 << 3) | (c5 >> 2)); };
                        pixel[0] = expand((v >> 10) & 31);
                        pixel[1] = expand((v >> 5) & 31);
                        pixel[2] = expand(v & 31);
                        pixel[3] = 255;
                    } else {
                        int a3 = (v >> 12) & 7;
                        // Multiplying by 17 maps 0 to 15 evenly onto 0 to 255.
                        pixel[0] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
                        pixel[1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
                        pixel[2] = static_cast<uint8_t>((v & 15) * 17);
                        // Adding 3 before dividing by 7 rounds to the nearest value: alpha 4 gives
                        // 1023 / 7 = 146, where the exact quotient is about 145.7.
                        pixel[3] = static_cast<uint8_t>((a3 * 255 + 3) / 7);
                    }
                }
            }
        }
    }
    return pixels;
}

std::vector<uint8_t> ProductIcon::Resize(const std::vector<uint8_t>& source, int sw, int sh, int tw, int th) {
    // Resampling in premultiplied alpha keeps transparent pixels from bleeding their colour.
    std::vector<std::array<float, 4>> premultiplied(static_cast<size_t>(sw) * static_cast<size_t>(sh));
    for (size_t i = 0; i < premultiplied.size(); ++i) {
        float a = static_cast<float>(source[i * 4 + 3]) / 255.0f;
        // Colours keep the scale 0 to 255 while alpha runs from 0 to 1, so dividing by alpha at
        // the end gives byte values directly.
        premultiplied[i] = {source[i * 4] * a, source[i * 4 + 1] * a, source[i * 4 + 2] * a, a};
    }
    auto at = [&](int x, int y) -> const std::array<float, 4>& {
        return premultiplied[static_cast<size_t>(y) * static_cast<size_t>(sw) + static_cast<size_t>(x)];
    };
    const double scaleX = static_cast<double>(sw) / tw;
    const double scaleY = static_cast<double>(sh) / th;
    std::vector<uint8_t> target(static_cast<size_t>(tw) * static_cast<size_t>(th) * 4);
    for (int y = 0; y < th; ++y) {
        for (int x = 0; x < tw; ++x) {
            std::array<double, 4> sum{};
            // The widths alone choose the method for both axes: averaging over the covered source
            // pixels when shrinking, otherwise blending the four nearest ones.
            if (tw < sw) {
                // The covered range is widened to whole pixels, each with equal weight. From 48 to
                // 32 the scale is 1.5, so target column 1 spans 1.5 to 3 and averages source
                // columns 1 and 2, while column 0 averages 0 and 1.
                int x0 = static_cast<int>(std::floor(x * scaleX));
                int x1 = static_cast<int>(std::ceil((x + 1) * scaleX));
                int y0 = static_cast<int>(std::floor(y * scaleY));
                int y1 = static_cast<int>(std::ceil((y + 1) * scaleY));
                int count = 0;
                for (int sy = y0; sy < y1 && sy < sh; ++sy) {
                    for (int sx = x0; sx < x1 && sx < sw; ++sx, ++count) {
                        for (int c = 0; c < 4; ++c) sum[c] += at(sx, sy)[c];
                    }
                }
                for (double& channel : sum) channel /= std::max(count, 1);
            } else {
                // Pixel centres are mapped, hence the halves. From 48 to 64 the scale is 0.75:
                // column 1 maps to 0.625, which takes 0.375 of source column 0 and 0.625 of column
                // 1. Column 0 maps to -0.125 and is clamped to the edge.
                double gx = std::clamp((x + 0.5) * scaleX - 0.5, 0.0, static_cast<double>(sw - 1));
                double gy = std::clamp((y + 0.5) * scaleY - 0.5, 0.0, static_cast<double>(sh - 1));
                int x0 = static_cast<int>(std::floor(gx));
                int y0 = static_cast<int>(std::floor(gy));
                // At the last column or row the neighbour is the pixel itself, which keeps the
                // lookup inside the source.
                int x1 = std::min(x0 + 1, sw - 1);
                int y1 = std::min(y0 + 1, sh - 1);
                double fx = gx - x0;
                double fy = gy - y0;
                for (int c = 0; c < 4; ++c) {
                    sum[c] = at(x0, y0)[c] * (1 - fx) * (1 - fy) + at(x1, y0)[c] * fx * (1 - fy) +
                             at(x0, y1)[c] * (1 - fx) * fy + at(x1, y1)[c] * fx * fy;
                }
            }
            uint8_t* pixel = &target[(static_cast<size_t>(y) * static_cast<size_t>(tw) + static_cast<size_t>(x)) * 4];
            double alpha = sum[3];
            pixel[3] = RoundByte(alpha * 255);
            // Undoes the premultiplication: a colour of 200 at alpha 0.5 was summed as 100 and
            // comes back as 200. Fully transparent pixels have no colour to recover and become 0,
            // which also avoids dividing by zero.
            for (int c = 0; c < 3; ++c) pixel[c] = alpha == 0 ? 0 : RoundByte(sum[c] / alpha);
        }
    }
    return target;
}

uint32_t ProductIcon::Crc32(const uint8_t* bytes, size_t size) {
    // Agrees with the general path, where the inverted start value would also give 0.
    if (size == 0) return 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) crc = CrcTable()[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

void ProductIcon::WriteChunk(std::vector<uint8_t>& stream, const char type[4], const std::vector<uint8_t>& data) {
    // The length counts the data alone, whereas the checksum at the end covers the type and the
    // data. An empty chunk such as IEND therefore still carries a checksum over its four type
    // bytes.
    PutBig32(stream, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> checked(type, type + 4);
    checked.insert(checked.end(), data.begin(), data.end());
    stream.insert(stream.end(), checked.begin(), checked.end());
    PutBig32(stream, Crc32(checked.data(), checked.size()));
}

std::vector<uint8_t> ProductIcon::Png(const std::vector<uint8_t>& pixels, int width, int height) {
    std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> header;
    PutBig32(header, static_cast<uint32_t>(width));
    PutBig32(header, static_cast<uint32_t>(height));
    // Declares eight bits a channel with alpha, which must agree with the four bytes a pixel used
    // for rowBytes.
    header.insert(header.end(), {8, 6, 0, 0, 0});
    WriteChunk(png, "IHDR", header);
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    std::vector<uint8_t> raw;
    raw.reserve((rowBytes + 1) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Every PNG row starts with a filter byte; 0 means the row is stored unfiltered. This is
        // the extra byte a row in the reserve above.
        raw.push_back(0);
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y)),
                   pixels.begin() + static_cast<std::ptrdiff_t>(rowBytes * static_cast<size_t>(y + 1)));
    }
    // The buffer starts at the worst-case size. compress2 replaces compressedSize with the length
    // really used, and the resize below cuts the unused tail so that it does not end up in the
    // chunk.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        Fail(SetupErrorKind::InvalidOperation, "Could not compress the icon image.");
    }
    compressed.resize(compressedSize);
    WriteChunk(png, "IDAT", compressed);
    WriteChunk(png, "IEND", {});
    return png;
}

std::vector<uint8_t> ProductIcon::Ico(const std::vector<std::pair<int, std::vector<uint8_t>>>& images) {
    std::vector<uint8_t> ico;
    PutLittle16(ico, 0);
    PutLittle16(ico, 1);
    PutLittle16(ico, static_cast<uint32_t>(images.size()));
    // Image data begins after the 6-byte header and one 16-byte entry for each image; with seven
    // images the first starts at 6 + 112 = 118.
    uint32_t offset = static_cast<uint32_t>(6 + 16 * images.size());
    for (const auto& [size, png] : images) {
        // 256 does not fit in a byte, and the ICO format writes it as 0.
        uint8_t dimension = size >= 256 ? 0 : static_cast<uint8_t>(size);
        ico.insert(ico.end(), {dimension, dimension, 0, 0});
        PutLittle16(ico, 1);
        PutLittle16(ico, 32);
        PutLittle32(ico, static_cast<uint32_t>(png.size()));
        PutLittle32(ico, offset);
        offset += static_cast<uint32_t>(png.size());
    }
    // Must run in the same order as the entries above, since their offsets were added up in that
    // order.
    for (const auto& image : images) ico.insert(ico.end(), image.second.begin(), image.second.end());
    return ico;
}

}  // namespace recomp::setup
