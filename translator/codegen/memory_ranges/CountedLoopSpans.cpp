/*
 * Plans one check for all the memory a self-looping block touches through constant-step pointers.
 * Find first makes sure of the closing bdnz, then goes over the body twice: once to refuse
 * unsuitable instructions and learn which registers change only by constant adds, and once to
 * follow each register as a pass-start value plus an offset, widening a pointer's byte bounds at
 * each access. Last it takes the steps from the final offsets and restates each access from its
 * pointer's lowest byte. The second walk needs the finished result of the first, since a later
 * write can disqualify a register.
 */
#include "codegen/memory_ranges/CountedLoopSpans.h"

#include <algorithm>
#include <map>
#include <set>

#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/memory_ranges/LocalIdentity.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

constexpr int64_t kLargestOffset = CountedLoopSpans::kLargestOffset;

using Derived = PassOffset;

bool TouchesFloat(const IrInstruction& instruction, const RepresentationEnvironment& representations) {
    bool found = false;
    auto check = [&](std::string_view name) {
        if (IsFloatValueName(name, representations)) found = true;
        return !found;
    };
    IrRegisterDataFlow::ForEachDefinition(instruction, check);
    if (!found) IrRegisterDataFlow::ForEachUse(instruction, check);
    return found;
}

// An access of another size is left uncovered; it does not refuse the block.
bool IsCoverableSize(int32_t size) { return size == 1 || size == 2 || size == 4; }

}  // namespace

// Gives nothing when TryAffineAdd sees no sum. The constant is widened to 64 bits, so adding
// offsets to it later cannot wrap at 32.
std::optional<std::pair<std::string, int64_t>> CountedLoopSpans::AddOfConstant(const IrBinary& binary) {
    auto none = [](std::string_view) { return std::make_pair(std::string(), int32_t{0}); };
    std::optional<std::pair<std::string, int32_t>> sum = GuestMemoryRangeLowering::TryAffineAdd(binary, none);
    if (!sum) return std::nullopt;
    const IrValue& reg = binary.Left().Kind() == IrValue::kRegisterKind ? binary.Left() : binary.Right();
    return std::make_pair(std::string(reg.Name()), int64_t{sum->second});
}

std::optional<CountedLoopSpan> CountedLoopSpans::Find(const IrBasicBlock& block,
                                                      const RepresentationEnvironment& representations) {
    if (!block.Instructions() || block.Instructions()->empty()) return std::nullopt;
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    const auto* branch = instructions.back()->As<IrBranch>();
    if (branch == nullptr || !EqualsIgnoreCase(branch->Condition(), "bdnz") || branch->TrueLabel() != block.Label() ||
        LocalIdentity(branch->ConditionRegister()) != "ctr")
        return std::nullopt;
    const size_t count = instructions.size() - 1;

    // Pointers: identities every write of which in the block adds a constant to itself
    // (none at all for a pointer that stays put).
    std::set<std::string> written, stepped;
    std::map<std::string, int32_t> writes;
    for (size_t i = 0; i < count; ++i) {
        const IrInstruction& instruction = *instructions[i];
        switch (instruction.KindId()) {
            // Phis do not count as writes, or a pointer carried round the loop by one would no
            // longer pass as stepped by constants.
            case IrKind::Phi:
            case IrKind::TracePpc:
            case IrKind::Comment: continue;
            case IrKind::Assign:
            case IrKind::Binary:
            case IrKind::Load:
            case IrKind::Store:
            case IrKind::SetCrField: break;
            default: return std::nullopt;
        }
        if (TouchesFloat(instruction, representations)) return std::nullopt;
        std::optional<std::pair<std::string, int64_t>> self;
        // r3 = r3 + 4 steps r3, while r4 = r3 + 4 or a load into r4 puts r4 among the written. One
        // such write bars an identity from being a pointer.
        if (const auto* binary = instruction.As<IrBinary>()) self = AddOfConstant(*binary);
        IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
            const std::string id = LocalIdentity(name);
            ++writes[id];
            if (self && LocalIdentity(self->first) == id) stepped.insert(id);
            else written.insert(id);
        });
    }
    // The count register: written once, by its decrement.
    if (written.contains("ctr") || writes["ctr"] != 1) return std::nullopt;
    auto isPointer = [&](const std::string& id) { return !written.contains(id); };

    CountedLoopSpan span;
    // Per instruction: the covered access's pointer identity and offset from the pointer.
    std::vector<std::optional<Derived>> covered(instructions.size());
    std::map<std::string, Derived> values;  // identities known as a pointer plus an offset
    std::map<std::string, CountedLoopPointer> pointers;
    std::set<std::string> moved;  // pointers written so far in the pass
    // Known values come first, as they include the steps already made in this pass. Otherwise a
    // pointer not yet moved has its pass-start value and gets its entry in `pointers` here, even
    // if it is only read. An identity that is written some other way gives nothing, even ahead of
    // that write.
    auto lookup = [&](const std::string& name) -> std::optional<Derived> {
        const std::string id = LocalIdentity(name);
        if (auto found = values.find(id); found != values.end()) return found->second;
        if (isPointer(id) && !moved.contains(id)) {
            CountedLoopPointer& pointer = pointers[id];
            // First and End begin crossed, so the first access sets both, and bounds still crossed
            // at the end show there was none.
            if (pointer.EntryName.empty()) {
                pointer.EntryName = name;
                pointer.First = INT64_MAX;
                pointer.End = INT64_MIN;
            }
            return Derived{id, 0};
        }
        return std::nullopt;
    };
    auto cover = [&](size_t index, const IrAddress& address, int32_t size) {
        if (!IsCoverableSize(size)) return;
        const std::optional<Derived> base = lookup(address.Base());
        if (!base) return;
        const int64_t first = base->Delta + address.Offset();
        // Too far from the pointer: the access stays uncovered and leaves the bounds alone.
        if (first < -kLargestOffset || first > kLargestOffset) return;
        CountedLoopPointer& pointer = pointers[base->Root];
        // A word at offset 0 and a byte at offset 6 give First 0 and End 7.
        pointer.First = std::min(pointer.First, first);
        pointer.End = std::max(pointer.End, first + size);
        // Measured from the pointer for now, because a later access may still lower First.
        covered[index] = Derived{base->Root, first};
    };
    auto define = [&](std::string_view name, std::optional<Derived> value) {
        const std::string id = LocalIdentity(name);
        // Without this, a pointer whose value was lost would be looked up as if it still had its
        // pass-start value.
        if (isPointer(id)) moved.insert(id);
        if (value && value->Delta >= -kLargestOffset && value->Delta <= kLargestOffset) values[id] = *value;
        else values.erase(id);
    };

    for (size_t i = 0; i < count; ++i) {
        const IrInstruction& instruction = *instructions[i];
        if (instruction.Is<IrPhi>() || instruction.Is<IrTracePpc>() || instruction.Is<IrComment>()) continue;
        // For a word load at r3, then r3 = r3 + 4, then another word load at r3, the second load
        // is covered at offset 4 and r3 ends the pass as itself plus 4.
        TransferPassOffsets(
            instruction, [&](std::string_view name) { return lookup(std::string(name)); }, define,
            [&](const IrAddress& address, int32_t size) { cover(i, address, size); });
    }

    // The decrement is the count register's only write: ctr - 1 of its value as the pass began.
    const auto counter = values.find("ctr");
    if (counter == values.end() || counter->second.Root != "ctr" || counter->second.Delta != -1) return std::nullopt;
    span.Counter = pointers.contains("ctr") ? pointers["ctr"].EntryName : std::string();
    if (span.Counter.empty()) return std::nullopt;
    std::map<std::string, size_t> indices;
    for (auto& [id, pointer] : pointers) {
        // The count register has an entry because its decrement reads it; unless an access goes
        // through it, it is dropped here.
        if (pointer.First > pointer.End) continue;  // read, never accessed through
        const auto found = values.find(id);
        // No value means either a pointer that never moved, whose step is 0, or one whose offset
        // went past the limit, which gives up the plan.
        if (found == values.end() ? moved.contains(id) : found->second.Root != id) return std::nullopt;
        // Two adds of 4 in one pass make a step of 8.
        pointer.Step = found != values.end() ? found->second.Delta : 0;
        indices[id] = span.Pointers.size();
        span.Pointers.push_back(pointer);
    }
    if (span.Pointers.empty()) return std::nullopt;
    // One slot per instruction, the closing branch included; the branch's stays empty.
    span.Covered.resize(instructions.size());
    for (size_t i = 0; i < covered.size(); ++i)
        if (covered[i]) {
            // The lookup cannot miss: the access that filled covered[i] also set its pointer's
            // bounds, so that pointer was kept.
            const size_t index = indices.at(covered[i]->Root);
            // With First at -4, an access at the pointer itself gets offset 0 - (-4) = 4.
            span.Covered[i] = CountedLoopAccess{index, covered[i]->Delta - span.Pointers[index].First};
        }
    return span;
}

}  // namespace recomp
