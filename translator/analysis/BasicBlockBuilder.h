#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ppc/PpcInstruction.h"

namespace recomp {

// One guest basic block before lifting: a run of instructions that execute one after the
// other from the leader at Start. The edge lists hold block start addresses, each at most
// once, in the order the edges were found; only the builder fills them, into one list the
// blocks of a function share and keep alive.
// The instructions are a run of a function's shared instruction list, which the block
// keeps alive: a function's blocks copy no instruction.
class BasicBlock {
public:
    // `instructions` lies within `*owner`.
    BasicBlock(uint32_t start, PpcInstructionList owner, std::span<const PpcInstruction> instructions)
        : start_(start), owner_(std::move(owner)), instructions_(instructions) {}

    uint32_t Start() const noexcept { return start_; }
    std::span<const PpcInstruction> Instructions() const noexcept { return instructions_; }
    // The list the instructions belong to.
    const PpcInstructionList& Owner() const noexcept { return owner_; }
    std::span<const uint32_t> Successors() const noexcept { return successors_; }
    std::span<const uint32_t> Predecessors() const noexcept { return predecessors_; }

    // "BB 0x80001234 (len 5)", for diagnostics.
    std::string ToString() const;

private:
    friend class BasicBlockBuilder;

    uint32_t start_;
    PpcInstructionList owner_;
    std::span<const PpcInstruction> instructions_;
    std::shared_ptr<const std::vector<uint32_t>> edges_;
    std::span<const uint32_t> successors_;
    std::span<const uint32_t> predecessors_;
};

// Splits one function's decoded instructions into basic blocks. Every instruction the
// decoder marks conditional (branches, compares, some record forms) ends its block.
class BasicBlockBuilder {
public:
    // Blocks in ascending start order with complete edge lists. Extra leaders that are no
    // instruction address are ignored. An instruction at 0xFFFFFFFC whose end address is
    // needed fails the build with an arithmetic-overflow error.
    // The blocks of an address-ordered list (as the disassembler returns it) are runs of
    // that list itself; for any other order they share one copy arranged block by block.
    static std::vector<BasicBlock> Build(const PpcInstructionList& instructions,
                                         std::optional<std::span<const uint32_t>> extraLeaders = std::nullopt);
    // The same over instructions the blocks cannot share: they share one copy.
    static std::vector<BasicBlock> Build(std::span<const PpcInstruction> instructions,
                                         std::optional<std::span<const uint32_t>> extraLeaders = std::nullopt);
};

}  // namespace recomp
