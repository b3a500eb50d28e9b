#pragma once

#include <cstdint>
#include <string>

namespace recomp {

// Writes RuntimeConfig.h: the small-data-area bases the runtime loads into r13 and r2
// before running translated code.
class RuntimeConfigGenerator {
public:
    static std::string ConfigHeaderText(uint32_t sdaBase, uint32_t sda2Base, const std::string& displayName);
    static bool GenerateConfigHeader(uint32_t sdaBase, uint32_t sda2Base, const std::string& outputPath,
                                     const std::string& displayName);
};

}  // namespace recomp
