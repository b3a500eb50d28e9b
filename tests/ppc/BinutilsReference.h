#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace recomp::test {

// One line of binutils' disassembly of a word.
struct ObjdumpInstruction {
    std::string Mnemonic;               // empty when binutils does not name the word (".long")
    std::vector<std::string> Operands;  // as printed, split at ","
};

// The flags the reference is run with, and the stricter run that tells the 750's own
// instructions apart from what "-M any" borrows from other processors.
inline constexpr std::string_view kObjdumpReferenceOptions = "gekko,any,raw";
inline constexpr std::string_view kObjdumpStrictOptions = "gekko,raw";

// Disassembles the words as one big-endian blob loaded at base, one result per word.
std::vector<ObjdumpInstruction> DisassembleWithObjdump(std::span<const uint32_t> words, uint32_t base,
                                                       std::string_view options);

bool ObjdumpAvailable();

}  // namespace recomp::test
