#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "guest/DolFile.h"
#include "guest/ExceptionLandingPads.h"

namespace {

// The input is one data section right after a text section, laid out like the landing-pad
// fixture (its text, then its exception tables), so the fixture's tables seed the corpus
// with every pointer still pointing where it should.
constexpr uint32_t kTextAddress = 0x80003100;
constexpr uint32_t kTextSize = 0x240;
constexpr uint32_t kHeaderSize = 0x100;

void Put(std::string& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<char>(value >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file(kHeaderSize + kTextSize, '\0');
    Put(file, 0x00, kHeaderSize);
    Put(file, 0x48, kTextAddress);
    Put(file, 0x90, kTextSize);
    Put(file, 0x1C, kHeaderSize + kTextSize);
    Put(file, 0x64, kTextAddress + kTextSize);
    Put(file, 0xAC, static_cast<uint32_t>(size));
    file.append(reinterpret_cast<const char*>(data), size);
    std::istringstream stream(file);
    recomp::DolFile dol = recomp::DolFile::Load(stream);

    uint32_t previous = 0;
    for (const recomp::FunctionLandingPads& function : recomp::FindLandingPads(dol)) {
        if (function.FunctionStart < previous || function.Pads.empty()) std::abort();
        previous = function.FunctionStart + 1;
        for (size_t i = 0; i < function.Pads.size(); ++i) {
            uint32_t pad = function.Pads[i];
            if (pad < function.FunctionStart || pad >= function.FunctionEnd) std::abort();
            if (i > 0 && pad <= function.Pads[i - 1]) std::abort();
        }
    }
    return 0;
}
