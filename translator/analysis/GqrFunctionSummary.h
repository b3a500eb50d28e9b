#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/GqrRules.h"
#include "ir/IrFunction.h"

namespace recomp {

// A compact copy of one function that keeps only what can move a 32-bit constant into or
// out of a quantization register, for the whole-program GQR analysis that evaluates every
// function many times. Names become variable numbers: 0 to 7 are gqr0 .. gqr7 themselves
// (their current values), every other name gets the next number from 8 in the order the
// summary first meets it (names compared without regard to case). Labels become indices.

enum class GqrSummaryOperation : uint8_t {
    Assign = 0,
    Binary = 1,
    Phi = 2,
    Kill = 3,
    GuestCall = 4,
    IndirectCall = 5,
};

std::string_view ToString(GqrSummaryOperation operation) noexcept;

struct GqrSummaryValue {
    static constexpr uint8_t kUnknown = 0;
    static constexpr uint8_t kVariable = 1;
    static constexpr uint8_t kConstant = 2;

    uint8_t Kind = kUnknown;
    int32_t Variable = 0;
    uint32_t Constant = 0;

    bool operator==(const GqrSummaryValue&) const = default;
};

struct GqrPhiSource {
    int32_t Predecessor = -1;  // block index; -1 when the label names no block
    int32_t Variable = 0;

    bool operator==(const GqrPhiSource&) const = default;
};

using GqrPhiSourceList = std::shared_ptr<const std::vector<GqrPhiSource>>;

struct GqrSummaryInstruction {
    GqrSummaryOperation Operation = GqrSummaryOperation::Assign;
    int32_t Destination = 0;  // assign, binary, phi, kill
    GqrSummaryValue Left;     // assign: the value; binary: the left operand
    GqrSummaryValue Right;    // binary: the right operand
    GqrBinaryOperation BinaryOperation = GqrBinaryOperation::Unknown;
    uint32_t CallTarget = 0;  // guest call: callee address, 0 when unknown
    bool CallTargetKnown = false;
    GqrPhiSourceList PhiSources;  // phi only; compared by identity

    static GqrSummaryInstruction Phi(int32_t destination, GqrPhiSourceList sources);
    static GqrSummaryInstruction Kill(int32_t destination);
    static GqrSummaryInstruction GuestCall(uint32_t target, bool known);
    static GqrSummaryInstruction IndirectCall();

    bool operator==(const GqrSummaryInstruction&) const = default;
};

struct GqrSummaryBlock {
    std::shared_ptr<const std::vector<int32_t>> Predecessors;
    std::shared_ptr<const std::vector<GqrSummaryInstruction>> Instructions;

    bool operator==(const GqrSummaryBlock&) const = default;
};

class GqrFunctionSummary {
public:
    // Fails with an invalid-argument error when two block labels are equal ignoring case.
    static GqrFunctionSummary Create(const IrFunction& function);

    std::vector<GqrSummaryBlock> Blocks;     // in the function's block order
    std::vector<uint32_t> DirectCallTargets; // distinct known guest call targets, ascending
    std::vector<int8_t> VariableGqrIndices;  // per variable: the register it holds, or -1
    int32_t EntryBlock = 0;
    uint8_t DirectGqrWriteMask = 0;          // bit n: an assignment writes gqr n
    bool HasUnknownCalls = false;            // an indirect call or an unreadable guest target
};

using GqrFunctionSummaryPtr = std::shared_ptr<const GqrFunctionSummary>;

std::string ToString(const GqrSummaryValue& value);
std::string ToString(const GqrPhiSource& source);
std::string ToString(const GqrSummaryInstruction& instruction);
std::string ToString(const GqrSummaryBlock& block);
std::string ToString(const GqrFunctionSummary& summary);

}  // namespace recomp
