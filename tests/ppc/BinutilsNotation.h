#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "BinutilsReference.h"

namespace recomp::test {

enum class NotationKind {
    Notation,    // the same instruction written differently
    Deliberate,  // a rule of our decoder that says less, or something else, on purpose
};

// The single table of every known difference between binutils' disassembly and the
// decoder's. Rewrite rows turn binutils' text into the decoder's spelling; one-sided
// rows account for words that only one of the two names.
struct NotationRow {
    std::string_view What;
    NotationKind Kind;
    std::string_view Reason;
};

std::span<const NotationRow> BinutilsNotationRows();


// Rewrites binutils' disassembly of word (which it names) into the decoder's text
// ("mnemonic op, op"); counts the rows that applied.
std::string NormaliseBinutils(const ObjdumpInstruction& reference, uint32_t word, std::vector<size_t>& rowHits);

// For a word only one side names (or that the two name as different instructions),
// the index of the row that accounts for it, or -1 when none does.
// ours: the decoder's mnemonic; strict/reference: binutils without and with "-M any".
int ClassifyOneSided(std::string_view ours, const ObjdumpInstruction& strict, const ObjdumpInstruction& reference);

bool IsDecoderPlaceholder(std::string_view mnemonic);

}  // namespace recomp::test
