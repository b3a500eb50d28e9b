/*
 * Builds the instruction words that decoder tests run over. The fixed notable words come first,
 * then random words for each primary opcode in turn, with every extended opcode value enumerated
 * where the primary has one.
 */
#include "PpcTestCorpus.h"

#include <random>

#include "ppc/PpcDecoderTable.h"

namespace recomp::test {

namespace {

// Each of the low five bits of choice clears one field, so 3 clears D and A, and 0 leaves the word
// alone. No mask touches the primary or extended opcode bits.
uint32_t ClearSomeFields(uint32_t word, uint32_t choice) {
    if (choice & 1) word &= ~0x03E00000u;  // D
    if (choice & 2) word &= ~0x001F0000u;  // A
    if (choice & 4) word &= ~0x0000F800u;  // B
    if (choice & 8) word &= ~1u;           // Rc / LK
    if (choice & 16) word &= ~0x00600000u; // low bits of D (crfD's reserved bits)
    return word;
}

// Exact words behind the simplified spellings, which random fields rarely hit.
constexpr uint32_t kNotableWords[] = {
    0x60000000, 0x60000001, 0x7C0802A6, 0x7C0803A6, 0x7C6902A6, 0x7C6903A6, 0x7C6102A6, 0x7C6103A6, 0x7C6C42E6,
    0x7C6D42E6, 0x7C6E42E6, 0x7C6C42A6, 0x7C9D43A6, 0x4E800020, 0x4E800021, 0x4E800420, 0x4E800421, 0x4D820020,
    0x4C820020, 0x4D9E0020, 0x4C9E0421, 0x4D800420, 0x4CA00020, 0x4DBC0021, 0x4C000064, 0x4C00012C, 0x7C0004AC,
    0x7C0006AC, 0x44000002, 0x38600001, 0x3C608000, 0x7C832378, 0x7C832379, 0x7C000000, 0x7C200000, 0x7C0007EC,
    0x7C0027EC, 0x102207EC, 0x7C0002E4, 0xFC20102C, 0xEC20102C, 0x7C6428EE, 0x7C642914, 0x7C640190,
};

}  // namespace

std::vector<uint32_t> OpcodeCorpus() {
    // The C++ standard fixes this generator's output, so the corpus is repeatable; an added or
    // removed draw changes the words after it.
    std::mt19937 random(20261221);
    std::vector<uint32_t> words(std::begin(kNotableWords), std::end(kNotableWords));
    for (uint32_t primary = 0; primary < 64; ++primary) {
        if (PpcHasExtendedOpcode(primary)) {
            for (uint32_t xo = 0; xo < 1024; ++xo) {
                for (int k = 0; k < 6; ++k) {
                    // The mask keeps random bits out of bits 1 to 10, where xo sits: xo 266
                    // contributes 0x214.
                    uint32_t word = (primary << 26) | (xo << 1) | (random() & 0x03FFF801u);
                    words.push_back(k < 2 ? word : ClearSomeFields(word, random()));
                }
            }
        } else {
            for (int k = 0; k < 512; ++k) {
                uint32_t word = (primary << 26) | (random() & 0x03FFFFFFu);
                words.push_back(k < 256 ? word : ClearSomeFields(word, random()));
            }
        }
    }
    return words;
}

}  // namespace recomp::test
