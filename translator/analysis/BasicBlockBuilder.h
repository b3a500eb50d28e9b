#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ppc/PpcInstruction.h"

namespace recomp {

// One guest basic block before lifting: a run of instructions that execute one after the
// other from the leader at Start. The edge lists hold block start addresses, each at most
// once, in the order the edges were found; only the builder fills them.
class BasicBlock {
public:
    BasicBlock(uint32_t start, std::vector<PpcInstruction> instructions)
        : start_(start), instructions_(std::move(instructions)) {}

    uint32_t Start() const noexcept { return start_; }
    const std::vector<PpcInstruction>& Instructions() const noexcept { return instructions_; }
    const std::vector<uint32_t>& Successors() const noexcept { return successors_; }
    const std::vector<uint32_t>& Predecessors() const noexcept { return predecessors_; }

    // "BB 0x80001234 (len 5)", for diagnostics.
    std::string ToString() const;

private:
    friend class BasicBlockBuilder;

    uint32_t start_;
    std::vector<PpcInstruction> instructions_;
    std::vector<uint32_t> successors_;
    std::vector<uint32_t> predecessors_;
};

// Splits one function's decoded instructions into basic blocks. Every instruction the
// decoder marks conditional (branches, compares, some record forms) ends its block.
class BasicBlockBuilder {
public:
    // Blocks in ascending start order with complete edge lists. Extra leaders that are no
    // instruction address are ignored. An instruction at 0xFFFFFFFC whose end address is
    // needed fails the build with an arithmetic-overflow error.
    static std::vector<BasicBlock> Build(std::span<const PpcInstruction> instructions,
                                         std::optional<std::span<const uint32_t>> extraLeaders = std::nullopt);
};

}  // namespace recomp
