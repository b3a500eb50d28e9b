// Lifting never crashes: sampled words over every primary opcode (and every extended
// opcode of the primaries that have them) either lift, become undefined, or fail with
// one of the lifter's documented error kinds.
#include <gtest/gtest.h>

#include <random>

#include "LiftTestSupport.h"
#include "ir/IrBinaryOps.h"
#include "ir/IrInstructions.h"
#include "lift/PpcLifter.h"
#include "ppc/PpcDecoder.h"

namespace recomp::test {
namespace {

bool IsDocumentedLiftError(const PpcInstruction& instruction, const TranslatorError& error, bool allowUnsupported) {
    switch (error.Kind()) {
        case ErrorKind::MalformedText:
        case ErrorKind::ArgumentOutOfRange:
        case ErrorKind::ArithmeticOverflow:
            return true;
        case ErrorKind::NotImplemented:
            // Only the scalar floating-point placeholders have fallbacks that can refuse a
            // word; a paired-single placeholder is lifted or takes the unimplemented path.
            return instruction.Mnemonic() == "opc_59" || instruction.Mnemonic().starts_with("fp_");
        case ErrorKind::BrokenInvariant:
            // With unsupported instructions allowed only the arms' own errors remain.
            return !allowUnsupported || std::string_view(error.what()).find("with rA=0 is invalid") != std::string_view::npos;
        default:
            return false;
    }
}

void CheckWord(uint32_t address, uint32_t word, bool allowUnsupported, size_t& lifted) {
    PpcInstruction instruction = PpcDecoder::Decode(address, word);
    PpcInstructionIndex index(std::span<const PpcInstruction>(&instruction, 1));
    try {
        IrInstructionList ir = PpcLifter::LiftInstruction(instruction, index, allowUnsupported);
        ASSERT_NE(ir, nullptr);
        for (const IrInstructionPtr& node : *ir) {
            ASSERT_NE(node, nullptr);
            if (const auto* binary = node->As<IrBinary>()) {
                ASSERT_TRUE(IsIrBinaryOp(binary->Op())) << instruction.ToString() << ": " << binary->Op();
            }
        }
        ++lifted;
    } catch (const TranslatorError& error) {
        ASSERT_TRUE(IsDocumentedLiftError(instruction, error, allowUnsupported))
            << instruction.ToString() << " (0x" << std::hex << word << "): " << ToString(error.Kind()) << ": "
            << error.what();
    }
}

TEST(PpcLiftSweepTest, SampledWordsOverEveryOpcodeNeverCrash) {
    std::mt19937 random(0x5EED1234u);
    size_t lifted = 0;
    for (bool allow : {true, false}) {
        for (uint32_t primary = 0; primary < 64; ++primary) {
            for (int sample = 0; sample < 1500; ++sample) {
                uint32_t word = (primary << 26) | (random() & 0x03FFFFFFu);
                CheckWord(random() & ~3u, word, allow, lifted);
                if (testing::Test::HasFatalFailure()) return;
            }
        }
        // Every extended opcode (bits 1-10) of the primaries that dispatch on one.
        for (uint32_t primary : {4u, 19u, 31u, 59u, 63u}) {
            for (uint32_t xo = 0; xo < 1024; ++xo) {
                for (int sample = 0; sample < 4; ++sample) {
                    uint32_t word = (primary << 26) | (random() & 0x03FFF801u) | (xo << 1);
                    CheckWord(0x80003100u + 4u * xo, word, allow, lifted);
                    if (testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
    EXPECT_GT(lifted, 0u);
}

}  // namespace
}  // namespace recomp::test
