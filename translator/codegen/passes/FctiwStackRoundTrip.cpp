/*
 * Rewrites, block by block, an 8-byte stack store of a converted FPR and the 4-byte load that
 * picks up its low word into a direct read of the register. A forward walk tracks which FPRs hold
 * a conversion result; at a store of one it looks ahead in the same block for the load, and then
 * follows the graph from that load to decide whether the store can go too. The edits are only
 * recorded during the walk and applied per block afterwards, so the indices, the stack facts and
 * the graph all describe the unmodified function throughout.
 */
#include "codegen/passes/FctiwStackRoundTrip.h"

#include <fmt/format.h>

#include <map>
#include <memory>
#include <utility>

#include "analysis/ValueRepresentation.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/passes/BlockEdits.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

bool EqualsIgnoreCase(std::string_view a, std::string_view b) { return IgnoreCaseEqual{}(a, b); }

// Half-open ranges against the eight bytes at offset, widened to 64 bits so the sums cannot
// overflow near the int32 limits. For a slot at 8, a 4-byte access at 12 overlaps (16 > 8 and 12 <
// 16), while one at 16 does not (16 < 16 fails).
bool Overlaps(const FctiwStackRoundTrip::StackAccessInfo& access, int32_t offset) {
    return static_cast<int64_t>(access.Offset) + access.SizeBytes > offset &&
           static_cast<int64_t>(access.Offset) < static_cast<int64_t>(offset) + 8;
}

// Writers of the state key it by this base, and the lookup at a store reduces its source the same
// way; the two must agree or a conversion would be missed.
std::string FprBase(const std::string& name) { return std::string(RegisterNames::RegisterBaseSpan(name)); }

}  // namespace

bool FctiwStackRoundTrip::IsFctiwOp(std::string_view op) noexcept {
    return EqualsIgnoreCase(op, "fctiw") || EqualsIgnoreCase(op, "fctiwz");
}

// A direct call counts only when its target is guest code; calls to other helpers pass, and the
// stack access such a helper may make is judged by TryGetStackAccessInfo instead.
bool FctiwStackRoundTrip::IsGuestMemoryBarrier(const IrInstruction& instruction) noexcept {
    if (instruction.Is<IrIndirectCall>()) return true;
    const auto* call = instruction.As<IrCall>();
    return call != nullptr && CxxIdentifiers::IsGuestCallTarget(call->Target());
}

// False means either that the instruction is no load, store or paired-single helper, or that the
// facts give its address no stack offset. The info is written only on true.
bool FctiwStackRoundTrip::TryGetStackAccessInfo(const IrInstruction& instruction, const StackAddressFacts& facts,
                                                StackAccessInfo& info) {
    int32_t offset = 0;
    if (const auto* store = instruction.As<IrStore>()) {
        if (!facts.TryResolve(store->Address(), offset)) return false;
        info = {offset, store->SizeBytes(), true};
        return true;
    }
    if (const auto* load = instruction.As<IrLoad>()) {
        if (!facts.TryResolve(load->Address(), offset)) return false;
        info = {offset, load->SizeBytes(), false};
        return true;
    }
    if (const auto* call = instruction.As<IrCall>()) {
        PsqStackAccess access;
        if (!StackSlotFacts::TryGetPsqStackAccess(*call, facts, access)) return false;
        info = {access.Offset, access.SizeBytes, access.IsStore};
        return true;
    }
    return false;
}

// Applies one instruction's effect: a register maps to true only while its latest write is a
// conversion. A missing entry and false mean the same to the reader.
void FctiwStackRoundTrip::UpdateConvertedFprState(const IrInstruction& instruction, ConvertedFprState& state) {
    switch (instruction.KindId()) {
        case IrKind::Binary: {
            const auto& b = *instruction.As<IrBinary>();
            if (RegisterNames::IsFloatRegister(b.Destination())) state[FprBase(b.Destination())] = IsFctiwOp(b.Op());
            break;
        }
        // A plain copy clears the mark even when its source holds a converted value, so the store
        // of a copy is left as it is.
        case IrKind::Assign: {
            const auto& d = instruction.As<IrAssign>()->Destination();
            if (RegisterNames::IsFloatRegister(d)) state[FprBase(d)] = false;
            break;
        }
        case IrKind::Load: {
            const auto& d = instruction.As<IrLoad>()->Destination();
            if (RegisterNames::IsFloatRegister(d)) state[FprBase(d)] = false;
            break;
        }
        case IrKind::Call: {
            const auto& c = *instruction.As<IrCall>();
            if (!c.Destination().empty()) {
                if (RegisterNames::IsFloatRegister(c.Destination())) state[FprBase(c.Destination())] = false;
            } else if (CxxIdentifiers::IsGuestCallTarget(c.Target())) {
                // A guest callee may overwrite floating-point registers, so nothing known before
                // the call is kept.
                state.clear();
            }
            break;
        }
        case IrKind::IndirectCall: state.clear(); break;
        default: break;
    }
}

bool FctiwStackRoundTrip::TryFindFctiwLowWordLoad(const std::vector<IrInstructionPtr>& instructions,
                                                  size_t storeIndex, const StackAddressFacts& facts,
                                                  int32_t storeOffset, const std::set<size_t>& claimed,
                                                  int32_t& loadIndex) {
    loadIndex = -1;
    for (size_t k = storeIndex + 1; k < instructions.size(); ++k) {
        const IrInstruction& instruction = *instructions[k];
        if (IsGuestMemoryBarrier(instruction)) return false;
        StackAccessInfo access;
        if (!TryGetStackAccessInfo(instruction, facts, access) || !Overlaps(access, storeOffset)) continue;
        // For a store at 8 only a plain 4-byte load at 12 fits. A load at 8 reads the high word
        // and an 8-byte load reads both, and either ends the search, as does a store into the
        // slot. The IrLoad test keeps out helper calls that also report a 4-byte read, since the
        // caller takes the instruction for an IrLoad.
        if (!access.IsStore && access.SizeBytes == 4 && static_cast<int64_t>(access.Offset) == storeOffset + 4LL &&
            !claimed.contains(k) && instruction.Is<IrLoad>()) {
            loadIndex = static_cast<int32_t>(k);
            return true;
        }
        return false;
    }
    return false;
}

bool FctiwStackRoundTrip::CanRemoveFctiwStackStore(const IrFunction&, const IrCfg& cfg, const std::string& label,
                                                   int32_t start, const StackAddressFacts& facts,
                                                   int32_t storeOffset) {
    std::vector<std::pair<std::string, int32_t>> work{{label, start}};
    // The start index is part of the key because the first block is entered midway: if a loop
    // leads back to it, it must be scanned again from 0, which covers the instructions ahead of
    // the store. Each pair is taken once, so the walk ends on cyclic graphs.
    std::set<std::pair<IrCfg::BlockIndex, int32_t>> taken;
    while (!work.empty()) {
        auto [current, from] = std::move(work.back());
        work.pop_back();
        const std::optional<IrCfg::BlockIndex> index = cfg.IndexOf(current);
        if (!index || !taken.emplace(*index, from).second) continue;
        const auto& instructions = *cfg.Block(*index).Instructions();
        bool overwritten = false;
        for (size_t k = static_cast<size_t>(std::max(from, 0)); k < instructions.size(); ++k) {
            const IrInstruction& instruction = *instructions[k];
            if (IsGuestMemoryBarrier(instruction)) return false;
            StackAccessInfo access;
            if (!TryGetStackAccessInfo(instruction, facts, access) || !Overlaps(access, storeOffset)) continue;
            // Reading even one byte of the slot needs the store, so a single such path settles the
            // answer for all of them.
            if (!access.IsStore) return false;
            overwritten = true;
            break;
        }
        if (overwritten) continue;
        for (IrCfg::BlockIndex successor : cfg.SuccessorIndices(*index)) work.emplace_back(cfg.Label(successor), 0);
    }
    // The work ran out without meeting a reader or a barrier. Paths that left the function count
    // as not reading the slot.
    return true;
}

IrFunction FctiwStackRoundTrip::ElideFctiwStackLowWordLoads(const IrFunction& function,
                                                            RepresentationEnvironment& representations) {
    const StackAddressFacts facts = StackAddressFacts::Build(function);
    const std::shared_ptr<const IrCfg> cfg = IrCfg::Build(function);
    // Shared by the edits of all blocks, so the temporaries are numbered through the whole
    // function and never collide with each other.
    int32_t counter = 0;
    return BlockEdits::ApplyToBlocks(function, [&](const IrBasicBlock& block) {
        const auto& instructions = *block.Instructions();
        ConvertedFprState state;
        BlockEdits edits;
        std::set<size_t> claimed;
        for (size_t i = 0; i < instructions.size(); ++i) {
            const IrInstruction& instruction = *instructions[i];
            const auto* store = instruction.As<IrStore>();
            int32_t offset = 0;
            int32_t j = -1;
            if (store != nullptr && store->SizeBytes() == 8) {
                const std::string_view source = StackSlotFacts::RegisterOf(store->Source());
                const auto converted = source.empty() ? state.end() : state.find(RegisterNames::RegisterBaseSpan(source));
                // The search comes last in this chain, once the source is known to be a converted
                // FPR and the address has a stack offset that the search can compare with.
                if (!source.empty() && RegisterNames::IsFloatRegister(source) && converted != state.end() &&
                    converted->second && facts.TryResolve(store->Address(), offset) &&
                    TryFindFctiwLowWordLoad(instructions, i, facts, offset, claimed, j)) {
                    const std::string temporary = fmt::format("fctiwzword{}", counter++);
                    // The low word is taken at the store, not at the load, because the FPR may be
                    // overwritten between the two while the slot would still have held the old
                    // value.
                    edits.Insertions[i].push_back(
                        std::make_shared<IrBinary>(temporary, store->Source(), IrValue::Imm(0), "fpr_low_word"));
                    const auto& load = *instructions[static_cast<size_t>(j)]->As<IrLoad>();
                    edits.Replacements[static_cast<size_t>(j)] =
                        std::make_shared<IrAssign>(load.Destination(), IrValue::Register(temporary));
                    // The scan starts after the load, which no longer reads the slot. With the
                    // store at index 3 and the load at 5 it begins at 6; a second load of the slot
                    // at 8 would keep the store, and that load goes on reading memory.
                    if (CanRemoveFctiwStackStore(function, *cfg, block.Label(), j + 1, facts, offset)) edits.Removed.insert(i);
                    claimed.insert(static_cast<size_t>(j));
                    representations.Unify(temporary, ValueRepresentation::UInt32);
                }
            }
            // Done last, so that the checks above see the registers as they were before this
            // instruction.
            UpdateConvertedFprState(instruction, state);
        }
        return edits;
    });
}

}  // namespace recomp
