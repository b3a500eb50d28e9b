/*
 * Replaces the stack save and restore of a nonvolatile FPR in an eligible leaf by a named value
 * captured at entry. Collect walks the function once, numbers the instructions, records the stack
 * accesses it can resolve and groups likely saves and restores by register and offset.
 * ElideLeafStackFprSaveRestore then tests each group for position, order and overlap, and gathers
 * removals, replacements and prologue assignments that a single Rewrite applies at the end. A
 * group that fails a test keeps its instructions, and a function without exactly one return comes
 * back unchanged.
 */
#include "codegen/leaf/LeafStackFprSaveRestore.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "analysis/StackAddressFacts.h"
#include "codegen/leaf/LeafRegisterCacheEligibility.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

using Site = StackSlotFacts::InstructionSite;
using Key = StackSlotFacts::InstructionKey;

// Scalar accesses lie at the offset the slot is filed under, paired ones 8 bytes above it.
struct FprStackSaveSlot {
    std::vector<Site> ScalarSaves;
    std::vector<Site> ScalarRestores;
    std::vector<Site> PairedSaves;
    std::vector<Site> PairedRestores;
};

// Everything one walk over the function records.
struct Collection {
    // The pointers refer to the function's own instructions, so a Collection must not outlive
    // them.
    std::vector<std::pair<Site, const IrInstruction*>> Instructions;  // in function order
    std::vector<Site> Returns;
    std::vector<StackSlotFacts::StackAccess> Accesses;
    // Maps a paired access to the register holding its address, for the later removal of that
    // register's definition.
    std::map<Key, std::string> PairedAddressRegisters;
    std::map<std::pair<int32_t, int32_t>, FprStackSaveSlot> Slots;  // (FPR, offset), ascending
};

Collection Collect(const IrFunction& function, const StackAddressFacts& facts) {
    Collection c;
    int32_t order = 0;
    for (const IrBasicBlock& block : *function.Blocks()) {
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        // The order number runs on across blocks, so sites in different blocks can be compared. It
        // advances in the loop header, so a continue below still counts its instruction.
        for (size_t i = 0; i < instructions.size(); ++i, ++order) {
            const Site site{block.Label(), static_cast<int32_t>(i), order};
            const IrInstruction& instruction = *instructions[i];
            c.Instructions.emplace_back(site, &instruction);
            int32_t offset = 0;
            int32_t fpr = -1;
            if (instruction.Is<IrReturn>()) {
                c.Returns.push_back(site);
            } else if (const auto* store = instruction.As<IrStore>()) {
                if (!facts.TryResolve(store->Address(), offset)) continue;
                // Recorded before the save test, so that a store of another size or source still
                // counts as an overlap later.
                c.Accesses.push_back({site, offset, store->SizeBytes()});
                const std::string source(StackSlotFacts::RegisterOf(store->Source()));
                if (store->SizeBytes() == 8 && StackSlotFacts::TryParseNonvolatileFpr(source, fpr))
                    c.Slots[{fpr, offset}].ScalarSaves.push_back(site);
            } else if (const auto* load = instruction.As<IrLoad>()) {
                if (!facts.TryResolve(load->Address(), offset)) continue;
                c.Accesses.push_back({site, offset, load->SizeBytes()});
                if (load->SizeBytes() == 8 && StackSlotFacts::TryParseNonvolatileFpr(load->Destination(), fpr))
                    c.Slots[{fpr, offset}].ScalarRestores.push_back(site);
            } else if (const auto* call = instruction.As<IrCall>()) {
                PsqStackAccess psq;
                if (!StackSlotFacts::TryGetPsqStackAccess(*call, facts, psq)) continue;
                c.Accesses.push_back({site, psq.Offset, psq.SizeBytes});
                // The paired half is filed under the scalar offset 8 bytes below: an access at 24
                // joins the slot at 16. An offset under 8 would give a negative key and is left
                // out, though its access stays recorded.
                if (!psq.IsSaveRestoreCandidate || psq.SizeBytes != 8 || psq.Offset < 8) continue;
                const std::string_view address = StackSlotFacts::RegisterOf((*call->Arguments())[0]);
                if (!address.empty()) c.PairedAddressRegisters[site.Key()] = std::string(address);
                FprStackSaveSlot& slot = c.Slots[{psq.Fpr, psq.Offset - 8}];
                (psq.IsStore ? slot.PairedSaves : slot.PairedRestores).push_back(site);
            }
        }
    }
    return c;
}

}  // namespace

std::string LeafStackFprSaveRestore::LeafStackSavedFprName(int32_t n) { return fmt::format("leaf_stack_saved_f{}_entry", n); }

IrFunction LeafStackFprSaveRestore::ElideLeafStackFprSaveRestore(const IrFunction& function,
                                                                 RepresentationEnvironment& representations) {
    if (!LeafRegisterCacheEligibility::FunctionEligibleForLeafRegisterCache(function)) return function;
    const StackAddressFacts facts = StackAddressFacts::Build(function);
    const Collection c = Collect(function, facts);
    // The position tests below compare a restore with one return, so functions with none or
    // several are left alone.
    if (c.Returns.size() != 1) return function;
    const Site& ret = c.Returns.front();
    const StackSlotFacts::RegisterUseCounts uses = StackSlotFacts::CountRegisterUses(function);
    const StackSlotFacts::StackAddressTemporaryDefinitions temporaries =
        StackSlotFacts::CollectStackAddressTemporaryDefinitions(function, facts);

    auto inEntry = [&](const Site& s) { return EqualsIgnoreCase(s.BlockLabel, function.EntryLabel()); };
    auto inReturnBlock = [&](const Site& s) { return EqualsIgnoreCase(s.BlockLabel, ret.BlockLabel); };
    // Whether an instruction with order in (after, before) satisfies `test`.
    auto anyBetween = [&](int32_t after, int32_t before, auto&& test) {
        for (const auto& [site, instruction] : c.Instructions)
            if (site.Order > after && site.Order < before && test(*instruction)) return true;
        return false;
    };

    std::set<int32_t> elided;
    std::set<Key> removed;
    std::map<Key, IrInstructionPtr> replacements;
    // The address temporary can go only if the paired access was its single use. If the save and
    // the restore share one temporary, its count is 2 and the definition stays.
    auto removeSingleUseAddressTemporary = [&](const Site& site) {
        auto address = c.PairedAddressRegisters.find(site.Key());
        if (address == c.PairedAddressRegisters.end()) return;
        auto count = uses.find(address->second);
        auto definition = temporaries.find(address->second);
        if (count != uses.end() && count->second == 1 && definition != temporaries.end())
            removed.insert(definition->second.Key());
    };

    for (const auto& [slotKey, slot] : c.Slots) {
        const auto [n, offset] = slotKey;
        // A second save or restore at the same offset would make it unclear which value comes
        // back, so the slot must have exactly one of each.
        if (slot.ScalarSaves.size() != 1 || slot.ScalarRestores.size() != 1) continue;
        const Site& save = slot.ScalarSaves.front();
        const Site& restore = slot.ScalarRestores.front();
        // The save must lie in the entry block and the restore in the return's block, ahead of the
        // return, so that both are on the path to it.
        if (!inEntry(save) || !inReturnBlock(restore) || !(save.Order < restore.Order && restore.Order < ret.Order))
            continue;
        const std::string fpr = fmt::format("f{}", n);
        // The replacement value is the register's value at entry, which equals the saved one only
        // if nothing defines the register before the save. The bounds are exclusive, so -1
        // includes the instruction with order 0.
        if (anyBetween(-1, save.Order, [&](const IrInstruction& i) { return StackSlotFacts::InstructionDefinesRegister(i, fpr); }))
            continue;

        std::set<Key> own{save.Key(), restore.Key()};
        int32_t protectedSize = 8;
        const bool paired = slot.PairedSaves.size() == 1 && slot.PairedRestores.size() == 1;
        if (paired) {
            const Site& pairedSave = slot.PairedSaves.front();
            const Site& pairedRestore = slot.PairedRestores.front();
            if (!inEntry(pairedSave) || !inReturnBlock(pairedRestore)) continue;
            // The paired accesses must nest inside the scalar ones: save, paired save, paired
            // restore, restore.
            if (!(save.Order < pairedSave.Order && pairedSave.Order < pairedRestore.Order &&
                  pairedRestore.Order < restore.Order))
                continue;
            // The paired restore will vanish without a replacement, so an instruction that used
            // the register before the scalar restore would see the body's value instead of the
            // restored one.
            if (anyBetween(pairedRestore.Order, restore.Order, [&](const IrInstruction& i) {
                    return StackSlotFacts::InstructionUsesRegister(i, fpr) ||
                           StackSlotFacts::InstructionDefinesRegister(i, fpr);
                }))
                continue;
            // Both halves are now protected: for offset 16 that is bytes 16 to 31.
            protectedSize = 16;
            own.insert(pairedSave.Key());
            own.insert(pairedRestore.Key());
        } else if (!slot.PairedSaves.empty() || !slot.PairedRestores.empty()) {
            continue;
        }
        // Another access to these bytes may depend on the stored value, so the stores have to
        // stay. The slot's own sites are exempt.
        if (StackSlotFacts::HasOverlappingStackAccess(c.Accesses, own, offset, protectedSize)) continue;

        elided.insert(n);
        removed.insert(save.Key());
        // The restore becomes an assignment and is not just dropped, because the body may have
        // changed the register since the save.
        replacements[restore.Key()] = std::make_shared<IrAssign>(fpr, IrValue::Register(LeafStackSavedFprName(n)));
        if (paired) {
            removed.insert(slot.PairedSaves.front().Key());
            removed.insert(slot.PairedRestores.front().Key());
            removeSingleUseAddressTemporary(slot.PairedSaves.front());
            removeSingleUseAddressTemporary(slot.PairedRestores.front());
        }
    }
    if (elided.empty()) return function;

    std::vector<IrInstructionPtr> prologue;
    // The set holds a register once even if two of its slots were elided, so it gets one prologue
    // assignment that both restores read.
    for (int32_t n : elided) {
        representations.Unify(LeafStackSavedFprName(n), ValueRepresentation::Double);
        // For register 31 this assigns f31_0 to leaf_stack_saved_f31_entry, the name its restore
        // now reads.
        prologue.push_back(std::make_shared<IrAssign>(LeafStackSavedFprName(n), IrValue::Register(fmt::format("f{}_0", n))));
    }
    return StackSlotFacts::Rewrite(function, removed, replacements, prologue);
}

}  // namespace recomp
