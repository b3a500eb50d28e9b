/*
 * Assembles a PowerPC snippet at a fixed guest address, places the bytes in a small memory image
 * and runs the disassembler on it from the entry point. Tests then look up results by the
 * snippet's symbols instead of by address. Assembly can yield nothing, in which case
 * FIXTURE_OR_SKIP skips the test.
 */
#pragma once

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "GuestAssembly.h"
#include "ppc/PpcDisassembler.h"

namespace recomp::test {

inline constexpr uint32_t kRamBase = 0x80000000;
inline constexpr int32_t kRamSize = 0x40000;
// Lies 0x3000 bytes into guest RAM, which spans 0x80000000 up to 0x80040000.
inline constexpr uint32_t kEntry = 0x80003000;

// One assembled fixture and the image that holds it.
class Fixture {
public:
    // Empty when the snippet could not be assembled; callers must check before use.
    static std::optional<Fixture> Assemble(const std::string& source) {
        auto code = AssembleAt(source, kEntry);
        if (!code) return std::nullopt;
        return Fixture(std::move(*code));
    }

    uint32_t operator[](const std::string& symbol) const { return code_[symbol]; }
    const ProgramImage& Image() const { return image_; }

    std::optional<PpcInstructionList> Run(const KnownFunctionEntries* known = nullptr, BoundaryProbeLog* log = nullptr,
                                          int32_t maxInstructions = PpcDisassembler::kDefaultMaxInstructions,
                                          int32_t maxBytes = PpcDisassembler::kDefaultMaxBytes,
                                          bool raise = true) const {
        return PpcDisassembler::DisassembleFunctionCore(image_, kEntry, maxInstructions, maxBytes, known, log, raise);
    }

    // The reached addresses, ascending as the disassembler returns them.
    std::vector<uint32_t> Addresses(const PpcInstructionList& list) const {
        std::vector<uint32_t> addresses;
        for (const PpcInstruction& instruction : *list) addresses.push_back(instruction.Address());
        return addresses;
    }
    bool Reached(const PpcInstructionList& list, const std::string& symbol) const {
        auto addresses = Addresses(list);
        return std::find(addresses.begin(), addresses.end(), code_[symbol]) != addresses.end();
    }
    // The reached instruction at a symbol; fails the test when it was not reached.
    const PpcInstruction& At(const PpcInstructionList& list, const std::string& symbol) const {
        for (const PpcInstruction& instruction : *list)
            if (instruction.Address() == code_[symbol]) return instruction;
        throw std::runtime_error(symbol + " was not reached");
    }

private:
    explicit Fixture(AssembledCode code)
        : code_(std::move(code)), image_(ImageWithText(kRamBase, kRamSize, kEntry, code_.Bytes)) {}

    // Must stay declared before image_, whose initialiser reads code_.Bytes; members are
    // initialised in declaration order.
    AssembledCode code_;
    ProgramImage image_;
};

// Expands to several statements, and GTEST_SKIP returns from the enclosing function, so use it
// directly in a test body and not under an unbraced if.
#define FIXTURE_OR_SKIP(var, source)                                                     \
    auto var##Optional = Fixture::Assemble(source);                                      \
    if (!var##Optional) GTEST_SKIP() << "the PowerPC cross toolchain is not installed"; \
    const Fixture& var = *var##Optional

}  // namespace recomp::test
