#include "codegen/passes/WordPairStackLoads.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/IrCfg.h"
#include "analysis/StackAddressFacts.h"
#include "analysis/ValueRepresentation.h"
#include "codegen/passes/BlockEdits.h"
#include "codegen/passes/FctiwStackRoundTrip.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "ir/IrInstructions.h"

namespace recomp {

namespace {

using Access = FctiwStackRoundTrip::StackAccessInfo;

bool Overlaps(const Access& access, int32_t start, int32_t length) {
    return static_cast<int64_t>(access.Offset) + access.SizeBytes > start &&
           static_cast<int64_t>(access.Offset) < static_cast<int64_t>(start) + length;
}

// A word store of an integer (a GPR or a constant) to a known stack offset.
std::optional<int32_t> WordStoreOffset(const IrInstruction& instruction, const StackAddressFacts& facts) {
    const auto* store = instruction.As<IrStore>();
    if (store == nullptr || store->SizeBytes() != 4) return std::nullopt;
    const std::string_view source = StackSlotFacts::RegisterOf(store->Source());
    if (!source.empty() && RegisterNames::IsFloatRegister(source)) return std::nullopt;
    int32_t offset = 0;
    if (!facts.TryResolve(store->Address(), offset)) return std::nullopt;
    return offset;
}

struct WordPair {
    size_t High = 0;
    size_t Low = 0;
    size_t Load = 0;
    int32_t Slot = 0;
};

// From the word store at `first`: the other word of the same doubleword stored next and
// then the doubleword loaded into an FPR, with no other access to the slot between them.
// Any call, and any store whose address is not a known stack offset, ends the search: it
// may write the slot.
std::optional<WordPair> FindWordPair(const std::vector<IrInstructionPtr>& instructions, size_t first,
                                     const StackAddressFacts& facts, const std::set<size_t>& claimed) {
    const std::optional<int32_t> firstOffset = WordStoreOffset(*instructions[first], facts);
    if (!firstOffset) return std::nullopt;
    std::optional<WordPair> pair;
    for (size_t k = first + 1; k < instructions.size(); ++k) {
        const IrInstruction& instruction = *instructions[k];
        if (instruction.Is<IrCall>() || instruction.Is<IrIndirectCall>()) return std::nullopt;
        Access access;
        const bool onStack = FctiwStackRoundTrip::TryGetStackAccessInfo(instruction, facts, access);
        if (!onStack) {
            if (instruction.Is<IrStore>()) return std::nullopt;
            continue;
        }
        if (!pair) {
            // The second word: the slot starts at the lower of the two.
            const std::optional<int32_t> offset = WordStoreOffset(instruction, facts);
            if (offset && (*offset == *firstOffset + 4 || *offset == *firstOffset - 4) && !claimed.contains(k)) {
                const bool firstIsHigh = *offset > *firstOffset;
                pair = WordPair{firstIsHigh ? first : k, firstIsHigh ? k : first, 0, std::min(*offset, *firstOffset)};
                continue;
            }
            // Anything else in either doubleword the first word may belong to.
            if (Overlaps(access, *firstOffset - 4, 12)) return std::nullopt;
            continue;
        }
        if (!Overlaps(access, pair->Slot, 8)) continue;
        const auto* load = instruction.As<IrLoad>();
        if (load == nullptr || access.IsStore || access.SizeBytes != 8 || access.Offset != pair->Slot ||
            !RegisterNames::IsFloatRegister(load->Destination()))
            return std::nullopt;
        pair->Load = k;
        return pair;
    }
    return std::nullopt;
}

}  // namespace

IrFunction WordPairStackLoads::ElideWordPairStackLoads(const IrFunction& function,
                                                       RepresentationEnvironment& representations) {
    const StackAddressFacts facts = StackAddressFacts::Build(function);
    const std::shared_ptr<const IrCfg> cfg = IrCfg::Build(function);
    int32_t counter = 0;
    return BlockEdits::ApplyToBlocks(function, [&](const IrBasicBlock& block) {
        const auto& instructions = *block.Instructions();
        BlockEdits edits;  // inserted: each word's value where it is stored; replaced: the load
        std::set<size_t> claimed;
        for (size_t i = 0; i < instructions.size(); ++i) {
            if (claimed.contains(i)) continue;
            const std::optional<WordPair> pair = FindWordPair(instructions, i, facts, claimed);
            if (!pair) continue;
            const std::string high = fmt::format("wordpairhigh{}", counter);
            const std::string low = fmt::format("wordpairlow{}", counter++);
            edits.Insertions[pair->High].push_back(std::make_shared<IrAssign>(high, instructions[pair->High]->As<IrStore>()->Source()));
            edits.Insertions[pair->Low].push_back(std::make_shared<IrAssign>(low, instructions[pair->Low]->As<IrStore>()->Source()));
            edits.Replacements[pair->Load] =
                std::make_shared<IrBinary>(instructions[pair->Load]->As<IrLoad>()->Destination(),
                                           IrValue::Register(high), IrValue::Register(low), "fpr_from_words");
            if (FctiwStackRoundTrip::CanRemoveFctiwStackStore(function, *cfg, block.Label(),
                                                              static_cast<int32_t>(pair->Load) + 1, facts, pair->Slot)) {
                edits.Removed.insert(pair->High);
                edits.Removed.insert(pair->Low);
            }
            claimed.insert({pair->High, pair->Low, pair->Load});
            representations.Unify(high, ValueRepresentation::UInt32);
            representations.Unify(low, ValueRepresentation::UInt32);
        }
        return edits;
    });
}

}  // namespace recomp
