#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "cli/TranslationProjectConfig.h"
#include "core/TranslatorError.h"

// The manifest loader reads a file, so each input is written to a private temporary one,
// removed again before the next input so that no run leaves files behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/recomp-fuzz-manifest-" + std::to_string(getpid()) + ".yml";
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        recomp::TranslationProjectConfig::Load(path);
    } catch (const recomp::TranslatorError&) {
    }
    std::remove(path.c_str());
    return 0;
}
