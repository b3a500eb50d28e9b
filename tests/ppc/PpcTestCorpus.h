#pragma once

#include <cstdint>
#include <vector>

namespace recomp::test {

// Every primary opcode, and every extended opcode of primaries 4, 19, 31, 59 and 63,
// with random other fields (fixed seed); half the words have some fields cleared so that
// forms with reserved fields are hit too.
std::vector<uint32_t> OpcodeCorpus();

}  // namespace recomp::test
