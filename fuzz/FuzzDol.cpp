#include <cstdint>
#include <sstream>
#include <string>

#include "core/TranslatorError.h"
#include "guest/DolFile.h"
#include "guest/ProgramImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream stream(std::string(reinterpret_cast<const char*>(data), size));
    try {
        recomp::DolFile dol = recomp::DolFile::Load(stream);
        // A small window keeps each run cheap while still exercising the spill checks.
        recomp::ProgramImage image = recomp::ProgramImageBuilder::Build(dol, 0x80000000u, 0x10000);
        if (image.Contains(dol.EntryPoint(), 4)) (void)image.ReadWord(dol.EntryPoint());
    } catch (const recomp::TranslatorError&) {
    }
    return 0;
}
