#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "guest/ProgramImage.h"

namespace recomp::test {

struct AssembledCode {
    std::vector<uint8_t> Bytes;
    std::map<std::string, uint32_t> Symbols;

    uint32_t operator[](const std::string& symbol) const { return Symbols.at(symbol); }
};

// Assembles 750 assembly (gekko dialect) linked at base and returns the bytes of its text
// with its symbols, or nullopt when the cross toolchain is missing.
std::optional<AssembledCode> AssembleAt(std::string_view source, uint32_t base);

// gcc -O2 -mcpu=750 output for a C source (position-dependent unless `codeModel` says
// otherwise), or nullopt without the cross compiler.
std::optional<std::string> CompileToAssembly(std::string_view cSource, std::string_view codeModel = "-fno-pic");

// A RAM image of ramSize bytes at ramBase holding `text` at textAddress, built through a
// DOL like the translator's own input.
ProgramImage ImageWithText(uint32_t ramBase, int32_t ramSize, uint32_t textAddress, std::vector<uint8_t> text);

}  // namespace recomp::test
