/*
 * Removes paired-single loads from the stack whose FPR is replaced, before any use in the same
 * block, by an 8-byte scalar load from the slot 8 bytes lower. Each candidate is checked by a
 * forward scan, and its key is collected together with that of an address temporary nothing else
 * uses. The function is rewritten once at the end, so the collected instruction indices stay valid
 * throughout.
 */
#include "codegen/stack_slots/OverwrittenPsqStackLoads.h"

#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "ir/IrInstructions.h"

namespace recomp {

// Walks forward from the candidate and gives up at a call or control transfer, past which the
// register's value might still be needed. Returns null when the block ends without a match.
const IrLoad* OverwrittenPsqStackLoads::TryFindOverwritingScalarFprLoad(const std::vector<IrInstructionPtr>& instructions,
                                                                       size_t index, const StackAddressFacts& facts,
                                                                       const PsqStackAccess& access) {
    const std::string fpr = fmt::format("f{}", access.Fpr);
    for (size_t k = index + 1; k < instructions.size(); ++k) {
        const IrInstruction& instruction = *instructions[k];
        switch (instruction.KindId()) {
            case IrKind::Comment:
            case IrKind::TracePpc: continue;
            case IrKind::Call:
            case IrKind::IndirectCall:
            case IrKind::Branch:
            case IrKind::Jump:
            case IrKind::IndirectJump:
            case IrKind::JumpTable:
            case IrKind::Return: return nullptr;
            default: break;
        }
        // A load at offset 16 matches a candidate at offset 24. The subtraction is done in 64 bits
        // so that it cannot overflow.
        if (const auto* load = instruction.As<IrLoad>(); load != nullptr && load->SizeBytes() == 8) {
            int32_t number = -1;
            int32_t offset = 0;
            if (StackSlotFacts::TryParseNonvolatileFpr(load->Destination(), number) && number == access.Fpr &&
                facts.TryResolve(load->Address(), offset) && int64_t{offset} == int64_t{access.Offset} - 8)
                return load;
        }
        // This test must follow the match above, because the overwriting load itself defines the
        // register and would otherwise end the search.
        if (StackSlotFacts::InstructionUsesRegister(instruction, fpr) ||
            StackSlotFacts::InstructionDefinesRegister(instruction, fpr))
            return nullptr;
    }
    return nullptr;
}

IrFunction OverwrittenPsqStackLoads::ElideOverwrittenPsqStackLoads(const IrFunction& function) {
    const StackAddressFacts facts = StackAddressFacts::Build(function);
    // Who uses each register and which temporaries hold stack addresses matter only once a
    // load goes, which in most functions none does: they are counted then.
    std::optional<StackSlotFacts::RegisterUseCounts> uses;
    std::optional<StackSlotFacts::StackAddressTemporaryDefinitions> temporaries;
    std::set<StackSlotFacts::InstructionKey> removed;

    for (const IrBasicBlock& block : *function.Blocks()) {
        const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
        // The last instruction is left out, as nothing after it in the block could overwrite its
        // result.
        for (size_t i = 0; i + 1 < instructions.size(); ++i) {
            const auto* call = instructions[i]->As<IrCall>();
            PsqStackAccess access;
            if (call == nullptr || !StackSlotFacts::TryGetPsqStackAccess(*call, facts, access)) continue;
            // An offset below 8 would put the scalar slot at a negative offset.
            if (access.IsStore || !access.IsSaveRestoreCandidate || access.SizeBytes != 8 || access.Offset < 8) continue;
            if (TryFindOverwritingScalarFprLoad(instructions, i, facts, access) == nullptr) continue;
            removed.insert({block.Label(), static_cast<int32_t>(i)});
            // The address computation only this load used goes with it.
            if (!uses) {
                uses = StackSlotFacts::CountRegisterUses(function);
                temporaries = StackSlotFacts::CollectStackAddressTemporaryDefinitions(function, facts);
            }
            const std::string address(StackSlotFacts::RegisterOf((*call->Arguments())[0]));
            auto count = uses->find(address);
            auto definition = temporaries->find(address);
            // A count of 1 means the removed load was the only use. Counts come from the
            // unmodified function and are not lowered as loads go, so a temporary shared by two
            // removed loads has count 2 and keeps its definition.
            if (count != uses->end() && count->second == 1 && definition != temporaries->end())
                removed.insert(definition->second.Key());
        }
    }
    if (removed.empty()) return function;
    return StackSlotFacts::Rewrite(function, removed, {}, {});
}

}  // namespace recomp
