#include <cstdint>
#include <sstream>
#include <string>

#include "core/TranslatorError.h"
#include "guest/DolFile.h"
#include "guest/ProgramImage.h"

namespace {

// The header word at 0xE4 is never read by the loader, so it is free to carry the memory
// base: the window then moves over the whole address space, where a section below, across
// or beyond it must be refused rather than wrap in 32-bit arithmetic.
uint32_t MemoryBaseOf(const uint8_t* data, size_t size) {
    constexpr size_t kBaseOffset = 0xE4;
    if (size < kBaseOffset + 4) return 0x80000000u;
    const uint8_t* p = data + kBaseOffset;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        recomp::DolFile dol = recomp::DolFile::Load(stream);
        // A small window keeps each run cheap while still exercising the spill checks.
        recomp::ProgramImage image = recomp::ProgramImageBuilder::Build(dol, MemoryBaseOf(data, size), 0x10000);
        if (image.Contains(dol.EntryPoint(), 4)) (void)image.ReadWord(dol.EntryPoint());
    } catch (const recomp::TranslatorError&) {
    }
    return 0;
}
