#pragma once

#include <cstdint>
#include <string>

namespace recomp::test {

// Decodes one word and prints it; returns an empty text when the result is sound, else
// what is wrong with it. Reuses `buffer` so that sweeps do not allocate per word.
std::string CheckDecode(uint32_t address, uint32_t word, std::string& buffer);

}  // namespace recomp::test
