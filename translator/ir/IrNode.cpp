/*
 * Maps an instruction kind to its two printed names through one constant table, and compares
 * shared instructions by value. Rows must stand in IrKind order: a missing row still compiles,
 * shifts the names after it and leaves the last ones empty.
 */
#include "ir/IrNode.h"

#include <array>

namespace recomp {

namespace {

struct KindNames {
    std::string_view word;
    std::string_view typeName;
};

// Indexed by IrKind.
constexpr std::array<KindNames, kIrKindCount> kKindNames = {{
    {"assign", "IrAssign"},
    {"binary", "IrBinary"},
    {"load", "IrLoad"},
    {"store", "IrStore"},
    {"call", "IrCall"},
    {"indirect_call", "IrIndirectCall"},
    {"set_cr_field", "IrSetCrField"},
    {"phi", "IrPhi"},
    {"branch", "IrBranch"},
    {"jump", "IrJump"},
    {"indirect_jump", "IrIndirectJump"},
    {"jump_table", "IrJumpTable"},
    {"return", "IrReturn"},
    {"comment", "IrComment"},
    {"trace_ppc", "IrTracePpc"},
    {"undefined", "IrUndefined"},
    {"resolve_guest_memory_range", "IrResolveGuestMemoryRange"},
    {"resolved_load", "IrResolvedLoad"},
    {"resolved_store", "IrResolvedStore"},
    {"resolved_psq_load", "IrResolvedPsqLoad"},
    {"resolved_psq_store", "IrResolvedPsqStore"},
    {"resolved_load_pair", "IrResolvedLoadPair"},
    {"resolved_store_pair", "IrResolvedStorePair"},
}};

}  // namespace

// The kind indexes the table unchecked, so it must be below kIrKindCount.
std::string_view IrKindWord(IrKind kind) noexcept { return kKindNames[static_cast<size_t>(kind)].word; }

std::string_view IrKindTypeName(IrKind kind) noexcept { return kKindNames[static_cast<size_t>(kind)].typeName; }

bool IrEquals(const IrInstructionPtr& a, const IrInstructionPtr& b) noexcept {
    // Two nulls count as equal here.
    if (a == b) return true;
    // A single null yields false before Equals can dereference it.
    return a && b && a->Equals(*b);
}

}  // namespace recomp
