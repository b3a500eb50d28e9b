#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "BinutilsNotation.h"
#include "BinutilsReference.h"
#include "PpcTestCorpus.h"
#include "guest/DolFile.h"
#include "ppc/PpcDecoder.h"

namespace recomp {
namespace {

using test::ObjdumpInstruction;

constexpr uint32_t kBase = 0x80000000;

std::string TextOf(const PpcInstruction& instruction) {
    std::string text(instruction.Mnemonic());
    if (!instruction.Operands().empty()) text += " " + instruction.OperandText();
    return text;
}

// Decodes every word with our decoder and with binutils and requires each word both name
// to agree once the notation table is applied; every other difference must be one of the
// table's deliberate rows.
// Returns how often each row of the notation table was needed.
std::vector<size_t> CompareWithBinutils(const std::vector<uint32_t>& words, std::string_view corpusName) {
    std::vector<ObjdumpInstruction> reference =
        test::DisassembleWithObjdump(words, kBase, test::kObjdumpReferenceOptions);
    std::vector<ObjdumpInstruction> strict = test::DisassembleWithObjdump(words, kBase, test::kObjdumpStrictOptions);
    auto rows = test::BinutilsNotationRows();
    std::vector<size_t> hits(rows.size());
    size_t agreed = 0;
    size_t failures = 0;
    for (size_t i = 0; i < words.size(); ++i) {
        uint32_t address = kBase + static_cast<uint32_t>(i) * 4;
        PpcInstruction ours = PpcDecoder::Decode(address, words[i]);
        bool oursNamed = !test::IsDecoderPlaceholder(ours.Mnemonic());
        std::string failure;
        std::vector<size_t> wordHits(rows.size());
        if (oursNamed && !reference[i].Mnemonic.empty() &&
            test::NormaliseBinutils(reference[i], words[i], wordHits) == TextOf(ours)) {
            ++agreed;
            for (size_t row = 0; row < rows.size(); ++row) hits[row] += wordHits[row];
        } else if (oursNamed && !strict[i].Mnemonic.empty()) {
            // A 750 instruction both name: it must agree.
            failure = fmt::format("binutils '{} {}' reads as '{}'", reference[i].Mnemonic,
                                  fmt::join(reference[i].Operands, ","),
                                  test::NormaliseBinutils(reference[i], words[i], wordHits));
        } else if (oursNamed || !reference[i].Mnemonic.empty()) {
            int row = test::ClassifyOneSided(ours.Mnemonic(), strict[i], reference[i]);
            if (row < 0)
                failure = fmt::format("only one side names it (binutils: '{} {}')", reference[i].Mnemonic,
                                      fmt::join(reference[i].Operands, ","));
            else
                ++hits[static_cast<size_t>(row)];
        }
        if (!failure.empty() && ++failures <= 60)
            ADD_FAILURE() << fmt::format("{} word 0x{:08X} at 0x{:08X}: decoder '{}', {}", corpusName, words[i],
                                         address, TextOf(ours), failure);
    }
    EXPECT_EQ(failures, 0u) << corpusName << ": words that disagree";
    std::string summary = fmt::format("{}: {} words, {} named alike by both\n", corpusName, words.size(), agreed);
    for (size_t row = 0; row < rows.size(); ++row)
        if (hits[row] != 0) summary += fmt::format("  {:>8}  {}\n", hits[row], rows[row].What);
    std::fputs(summary.c_str(), stdout);
    return hits;
}

TEST(PpcDecoderBinutils, AgreesOnEveryOpcodeWithRandomFields) {
    if (!test::ObjdumpAvailable()) GTEST_SKIP() << "powerpc-linux-gnu-objdump is not installed";
    std::vector<size_t> hits = CompareWithBinutils(test::OpcodeCorpus(), "opcode corpus");
    // Every documented difference occurs in the corpus: a row no word needs is stale.
    auto rows = test::BinutilsNotationRows();
    for (size_t row = 0; row < rows.size(); ++row) EXPECT_GT(hits[row], 0u) << rows[row].What;
}

// The text of the sample guest programs: hand-written paired-single code, a gcc -O2
// switch, and a static glibc + libstdc++ program.
TEST(PpcDecoderBinutils, AgreesOnTheGuestProgramsText) {
#ifndef RECOMP_GUEST_PROGRAMS_DIR
    GTEST_SKIP() << "guest programs are not built";
#else
    if (!test::ObjdumpAvailable()) GTEST_SKIP() << "powerpc-linux-gnu-objdump is not installed";
    for (const char* name : {"small", "switch_fixture", "large"}) {
        SCOPED_TRACE(name);
        DolFile dol = DolFile::Load(fmt::format("{}/{}.dol", RECOMP_GUEST_PROGRAMS_DIR, name));
        std::vector<uint32_t> words;
        for (const DolSection& section : dol.Sections()) {
            if (section.Kind != DolSectionKind::Text) continue;
            auto bytes = section.Bytes();
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                words.push_back((uint32_t{bytes[i]} << 24) | (uint32_t{bytes[i + 1]} << 16) |
                                (uint32_t{bytes[i + 2]} << 8) | bytes[i + 3]);
        }
        ASSERT_FALSE(words.empty());
        CompareWithBinutils(words, name);
    }
#endif
}

}  // namespace
}  // namespace recomp
