/*
 * Declares an RGBA image type and static functions for reading a texture, resizing pixels and
 * building PNG and ICO data, which pass pixels and encoded files as byte vectors and need no
 * ProductIcon object.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace recomp::setup {

// Equality compares the pixels and both dimensions, so a 2x8 and a 4x4 image with the same bytes
// differ. A default-constructed image has no pixels and zero size.
struct RgbaImage {
    std::vector<uint8_t> Pixels;  // 4 bytes per pixel, rows top to bottom
    int Width = 0;
    int Height = 0;
    bool operator==(const RgbaImage&) const = default;
};

// The application icon, made from the save banner (a TPL texture) on the extracted disc.
class ProductIcon {
public:
    static const std::vector<int>& IconSizes();
    static std::filesystem::path Generate(const std::filesystem::path& dataRoot,
                                          const std::filesystem::path& outputDirectory, int imageIndex);
    static RgbaImage ReadTpl(const std::vector<uint8_t>& bytes, int imageIndex);
    static std::vector<uint8_t> DecodeRgb5A3(const std::vector<uint8_t>& bytes, size_t dataOffset, int width,
                                             int height);
    static std::vector<uint8_t> Resize(const std::vector<uint8_t>& source, int sourceWidth, int sourceHeight,
                                       int targetWidth, int targetHeight);
    static std::vector<uint8_t> Png(const std::vector<uint8_t>& pixels, int width, int height);
    // The 4 is not checked by the compiler: type arrives as a plain pointer, so sizeof(type) would
    // give the pointer's size.
    static void WriteChunk(std::vector<uint8_t>& stream, const char type[4], const std::vector<uint8_t>& data);
    static uint32_t Crc32(const uint8_t* bytes, size_t size);
    static std::vector<uint8_t> Ico(const std::vector<std::pair<int, std::vector<uint8_t>>>& images);
};

}  // namespace recomp::setup
