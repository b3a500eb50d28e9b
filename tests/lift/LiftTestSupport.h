#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/TranslatorError.h"
#include "ir/IrFunction.h"
#include "ir/IrNode.h"
#include "ppc/PpcInstruction.h"

namespace recomp::test {

inline constexpr uint32_t kLiftAddress = 0x80001000;

// The IR in the lifter's table notation, one line per instruction:
//   assign(r3, imm(-1))  binary(r3, reg(r4), reg(r5), "add")  load(r3, [r1 + 16], 4)
//   store([r1 + -8], reg(r5), 4)  call(xer, "PPC_UpdateCarryAdd", [reg(r4), imm(0)])
//   set_cr_field(0, reg(r3), imm(0), false)  comment("nop")  undefined(...)
//   branch("beq", "0x80001010", "0x80001004", "cr1")  jump("0x80001010")  return()
//   indirect_call("", reg(ctr), ARGS)  (ARGS: the lifter's shared guest-call argument list)
std::string Notation(const IrInstruction& instruction);
std::vector<std::string> Notation(const IrInstructionList& ir);

std::vector<std::string> Notation(const IrBasicBlock& block);
std::vector<std::string> Notation(const IrFunction& function);

// Decodes `word` at kLiftAddress and lifts it alone.
IrInstructionList LiftWord(uint32_t word, bool allowUnsupported = false, uint32_t address = kLiftAddress);

// Decodes the words at consecutive addresses from `address` and lifts them as one
// function: the IR of each instruction in order.
std::vector<std::vector<std::string>> LiftWords(std::initializer_list<uint32_t> words, bool allowUnsupported = false,
                                                uint32_t address = kLiftAddress);

// One table row: a word, the decoder's text of it (guarding that the word is the
// instruction the row means), and the expected IR.
struct LiftCase {
    uint32_t word;
    std::string disassembly;
    std::vector<std::string> ir;
};
void ExpectLifts(const std::vector<LiftCase>& cases);

// Expects lifting `word` to fail with `kind` and exactly `message`.
void ExpectLiftError(uint32_t word, ErrorKind kind, const std::string& message, bool allowUnsupported = true);

// Lifts a hand-built instruction (for operand forms the decoder never prints); the
// mnemonic must outlive the call.
IrInstructionList LiftBuilt(std::string_view mnemonic, PpcOperandList operands, uint32_t word = 0,
                            bool allowUnsupported = false);

// Expects `call` to raise a TranslatorError of `kind` (and, when given, exactly `message`).
template <typename F>
void ExpectError(F call, ErrorKind kind, const std::string& message = {}) {
    try {
        call();
        ADD_FAILURE() << "no error";
    } catch (const TranslatorError& error) {
        EXPECT_EQ(error.Kind(), kind) << error.what();
        if (!message.empty()) {
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

PpcOperand R(uint32_t n);
PpcOperand F(uint32_t n);
PpcOperand Imm(int32_t value, bool preferHex = false);
PpcOperand Disp(int32_t offset, uint32_t base);

}  // namespace recomp::test
