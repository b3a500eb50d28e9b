#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "guest/ProgramImage.h"
#include "ppc/PpcDisassembler.h"

namespace recomp::bench {

// The large static glibc + libstdc++ guest program, loaded once per benchmark process:
// its RAM image, its map entries as known function entries, and every entry the
// disassembler accepts with its instructions.
struct LargeGuestProgram {
    std::shared_ptr<const ProgramImage> Image;
    std::shared_ptr<const KnownFunctionEntries> Known;
    std::vector<uint32_t> Entries;
    std::vector<PpcInstructionList> Functions;  // parallel to Entries
    int64_t Instructions = 0;
    std::string Error;  // set when the program could not be loaded

    PpcInstructionList Disassemble(uint32_t entry) const;
};

const LargeGuestProgram& LoadLargeGuestProgram();

}  // namespace recomp::bench
