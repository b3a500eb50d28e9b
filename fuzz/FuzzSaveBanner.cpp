#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/ProductIcon.h"
#include "common/SetupError.h"

// The save-banner reader: any bytes give an image or the invalid-data error, and a decoded
// image is resized and encoded as the icon maker does, without reading outside its pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using recomp::setup::ProductIcon;
    const std::vector<uint8_t> bytes(data, data + size);
    for (int index : {0, 1}) {
        try {
            recomp::setup::RgbaImage image = ProductIcon::ReadTpl(bytes, index);
            if (image.Width <= 0 || image.Height <= 0 ||
                image.Pixels.size() != static_cast<size_t>(image.Width) * static_cast<size_t>(image.Height) * 4) {
                std::abort();
            }
            for (int target : {16, 48}) {
                std::vector<uint8_t> resized = ProductIcon::Resize(image.Pixels, image.Width, image.Height, target, target);
                (void)ProductIcon::Png(resized, target, target);
            }
        } catch (const recomp::setup::SetupError& error) {
            if (error.Kind() != recomp::setup::SetupErrorKind::InvalidData) std::abort();
        }
    }
    return 0;
}
