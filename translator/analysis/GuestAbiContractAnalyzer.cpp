#include "analysis/GuestAbiContractAnalyzer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/GuestRegisterAccess.h"
#include "analysis/GuestSaveRestoreThunks.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"

namespace recomp {
namespace {

using RegisterSet = GuestAbiContractAnalyzer::RegisterSet;

constexpr uint32_t kNoBlock = UINT32_MAX;

// Successors that count for the contract: branch arms and jump targets that name a block
// (true arm first). Nothing falls through, and jump tables, returns and indirect jumps
// leave the function as far as definite writes are concerned.
void CountedSuccessors(const IrBasicBlock& block, const std::unordered_map<std::string_view, uint32_t>& index,
                       std::vector<uint32_t>& out) {
    out.clear();
    const auto& instructions = block.Instructions();
    if (!instructions || instructions->empty()) return;
    auto add = [&](const std::string& label) {
        if (auto it = index.find(label); it != index.end()) out.push_back(it->second);
    };
    const IrInstruction& last = *instructions->back();
    if (const auto* branch = last.As<IrBranch>()) {
        add(branch->TrueLabel());
        add(branch->FalseLabel());
    } else if (const auto* jump = last.As<IrJump>()) {
        add(jump->TargetLabel());
    }
}

// Whether control reaches the next block when this one ends: nothing after a branch, jump,
// jump table, return, indirect jump or undefined instruction.
bool FallsThrough(const IrBasicBlock& block) {
    const auto& instructions = block.Instructions();
    if (!instructions || instructions->empty()) return true;
    switch (instructions->back()->KindId()) {
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::IndirectJump:
        case IrKind::Undefined:
            return false;
        default:
            return true;
    }
}

}  // namespace

GuestAbiContract GuestAbiContractAnalyzer::Analyze(const IrFunction& function, const GuestAbiContractMap* callees) {
    static const std::vector<IrBasicBlock> kNoBlocks;
    const std::vector<IrBasicBlock>& blocks = function.Blocks() ? *function.Blocks() : kNoBlocks;
    const size_t count = blocks.size();

    std::unordered_map<std::string_view, uint32_t> index;
    index.reserve(count);
    for (uint32_t i = 0; i < count; ++i) index.emplace(blocks[i].Label(), i);

    std::vector<std::vector<uint32_t>> predecessors(count);
    std::vector<bool> isExit(count, false);
    // Blocks also entered along an edge the counted successors leave out: a fall-through
    // from the block before, or a jump-table case. Intersecting only the counted
    // predecessors would claim writes that the uncounted path lacks and hide inputs read
    // after it, so these blocks start from nothing, like the entry.
    std::vector<bool> uncountedEntry(count, false);
    std::vector<uint32_t> successors;
    for (uint32_t i = 0; i < count; ++i) {
        CountedSuccessors(blocks[i], index, successors);
        isExit[i] = successors.empty();
        for (uint32_t s : successors) predecessors[s].push_back(i);
        if (i + 1 < count && FallsThrough(blocks[i])) uncountedEntry[i + 1] = true;
        const auto& instructions = blocks[i].Instructions();
        if (instructions && !instructions->empty())
            if (const auto* table = instructions->back()->As<IrJumpTable>(); table && table->Cases())
                for (const IrJumpTableCase& c : *table->Cases())
                    if (auto it = index.find(c.TargetLabel()); it != index.end()) uncountedEntry[it->second] = true;
    }

    std::vector<RegisterSet> generated(count), in(count), out(count);
    for (size_t i = 0; i < count; ++i) {
        if (!blocks[i].Instructions()) continue;
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions())
            generated[i] = RegisterSet::Union(generated[i],
                                              GuestRegisterAccess::ContractWrites(*instruction, callees).Definite);
    }

    // Must-write sets grow from empty, so a write is claimed only once every path has it.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t i = 0; i < count; ++i) {
            RegisterSet entry;
            if (blocks[i].Label() != function.EntryLabel() && !predecessors[i].empty() && !uncountedEntry[i]) {
                entry = out[predecessors[i].front()];
                for (uint32_t p : predecessors[i]) entry = RegisterSet::Intersect(entry, out[p]);
            }
            RegisterSet exit = RegisterSet::Union(entry, generated[i]);
            if (entry != in[i] || exit != out[i]) {
                in[i] = entry;
                out[i] = exit;
                changed = true;
            }
        }
    }

    RegisterSet readBeforeWrite, possible;
    GuestCallBoundaryFlags flags = kNoBoundaryFlags;
    std::vector<uint32_t> targets;
    const GuestSaveRestoreThunks& thunks = GuestSaveRestoreThunks::Current();
    for (size_t i = 0; i < count; ++i) {
        if (!blocks[i].Instructions()) continue;
        RegisterSet current = in[i];
        for (const IrInstructionPtr& instruction : *blocks[i].Instructions()) {
            RegisterSet reads = GuestRegisterAccess::ContractReads(*instruction, callees);
            readBeforeWrite = RegisterSet::Union(readBeforeWrite, RegisterSet::Except(reads, current));
            GuestRegisterAccess::Writes writes = GuestRegisterAccess::ContractWrites(*instruction, callees);
            possible = RegisterSet::Union(possible, writes.Possible);
            current = RegisterSet::Union(current, writes.Definite);

            if (const auto* call = instruction->As<IrCall>()) {
                uint32_t address = 0;
                if (GuestTargetParser::TryParseAddress(call->Target(), address)) {
                    if (!thunks.Lookup(address)) targets.push_back(address);
                    if (callees != nullptr)
                        if (auto it = callees->find(address); it != callees->end())
                            flags = flags | it->second.BoundaryFlags;
                } else {
                    flags = flags | GuestHelperEffectCatalog::Analyze(*call).BoundaryFlags;
                }
            } else if (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() ||
                       instruction->Is<IrUndefined>()) {
                flags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
            }
        }
    }

    RegisterSet definite;
    bool anyExit = false;
    for (size_t i = 0; i < count; ++i) {
        if (!isExit[i]) continue;
        definite = anyExit ? RegisterSet::Intersect(definite, out[i]) : out[i];
        anyExit = true;
    }

    GuestAbiContract contract;
    contract.GprReadBeforeWriteMask = readBeforeWrite.Gpr;
    contract.FprReadBeforeWriteMask = readBeforeWrite.Fpr;
    contract.CrReadBeforeWriteMask = readBeforeWrite.Cr;
    contract.ReadsXerBeforeWrite = readBeforeWrite.Xer;
    contract.ReadsCtrBeforeWrite = readBeforeWrite.Ctr;
    contract.ReadsLrBeforeWrite = readBeforeWrite.Lr;
    contract.ReadsFpscrBeforeWrite = readBeforeWrite.Fpscr;
    contract.GqrReadBeforeWriteMask = readBeforeWrite.Gqr;
    contract.HidReadBeforeWriteMask = readBeforeWrite.Hid;
    contract.GprPossibleWriteMask = possible.Gpr;
    contract.FprPossibleWriteMask = possible.Fpr;
    contract.CrPossibleWriteMask = possible.Cr;
    contract.MayWriteXer = possible.Xer;
    contract.MayWriteCtr = possible.Ctr;
    contract.MayWriteLr = possible.Lr;
    contract.MayWriteFpscr = possible.Fpscr;
    contract.GqrPossibleWriteMask = possible.Gqr;
    contract.HidPossibleWriteMask = possible.Hid;
    contract.GprReturnMask = possible.Gpr & 0x18u;
    contract.FprReturnMask = possible.Fpr & 0x2u;
    contract.GprDefiniteWriteMask = definite.Gpr;
    contract.FprDefiniteWriteMask = definite.Fpr;
    contract.CrDefiniteWriteMask = definite.Cr;
    contract.DefinitelyWritesXer = definite.Xer;
    contract.DefinitelyWritesCtr = definite.Ctr;
    contract.DefinitelyWritesLr = definite.Lr;
    contract.DefinitelyWritesFpscr = definite.Fpscr;
    contract.GqrDefiniteWriteMask = definite.Gqr;
    contract.HidDefiniteWriteMask = definite.Hid;
    contract.BoundaryFlags = flags;
    if (!targets.empty()) {
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        contract.DirectCallTargets = std::make_shared<const std::vector<uint32_t>>(std::move(targets));
    }
    return contract;
}

}  // namespace recomp
