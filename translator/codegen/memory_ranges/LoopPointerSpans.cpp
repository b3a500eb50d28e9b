#include "codegen/memory_ranges/LoopPointerSpans.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "analysis/IrCfg.h"
#include "codegen/memory_ranges/LocalIdentity.h"
#include "codegen/memory_ranges/NaturalLoops.h"
#include "core/Text.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

constexpr int64_t kLargestOffset = CountedLoopSpans::kLargestOffset;

using Derived = PassOffset;

// What the pass has made of each identity so far: absent = as the pass began (Derived{id,
// 0}), nullopt = not known as an offset from any register's starting value.
using PassState = std::map<std::string, std::optional<Derived>>;

std::optional<Derived> ValueOf(const PassState& state, const std::string& id) {
    if (auto found = state.find(id); found != state.end()) return found->second;
    return Derived{id, 0};
}

void Define(PassState& state, std::string_view name, std::optional<Derived> value) {
    const std::string id = LocalIdentity(name);
    if (value && (value->Delta < -kLargestOffset || value->Delta > kLargestOffset)) value.reset();
    if (value && value->Root == id && value->Delta == 0) state.erase(id);
    else state[id] = std::move(value);
}

// Predecessors' states met at a block: a value known only where all agree.
void Meet(PassState& into, const PassState& other) {
    std::vector<std::string> ids;
    for (const auto& [id, value] : into) ids.push_back(id);
    for (const auto& [id, value] : other) ids.push_back(id);
    PassState met;
    for (const std::string& id : ids) {
        std::optional<Derived> a = ValueOf(into, id), b = ValueOf(other, id);
        if (a != b) met[id] = std::nullopt;
        else if (!(a && a->Root == id && a->Delta == 0)) met[id] = a;
    }
    into = std::move(met);
}

bool IsAllowed(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Assign:
        case IrKind::Binary:
        case IrKind::Load:
        case IrKind::Store:
        case IrKind::ResolveGuestMemoryRange:
        case IrKind::ResolvedLoad:
        case IrKind::ResolvedStore:
        case IrKind::ResolvedLoadPair:
        case IrKind::ResolvedStorePair:
        case IrKind::SetCrField:
        case IrKind::Phi:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::Comment:
        case IrKind::TracePpc: return true;
        case IrKind::Call: return NaturalLoops::IsInlineArithmetic(*instruction.As<IrCall>());
        default: return false;
    }
}

bool IsCoverableSize(int32_t size) { return size == 1 || size == 2 || size == 4 || size == 8; }

struct Access {
    const IrInstruction* Instruction = nullptr;
    std::string Root;
    int64_t First = 0;
    int32_t Size = 0;
};

// The blocks of the loop, each after its predecessors in the loop, the header first; none
// when the body has a cycle that does not pass through the header (an inner loop).
std::vector<IrCfg::BlockIndex> PassOrder(const IrCfg& cfg, const NaturalLoop& loop) {
    const IrCfg::BlockIndex header = static_cast<IrCfg::BlockIndex>(loop.Header);
    std::vector<int> mark(loop.Body.size(), 0);  // 1 on the walk's path, 2 done
    std::vector<IrCfg::BlockIndex> postorder;
    std::vector<std::pair<IrCfg::BlockIndex, size_t>> stack{{header, 0}};
    mark[header] = 1;
    while (!stack.empty()) {
        auto& [block, next] = stack.back();
        const IrCfg::IndexList successors = cfg.SuccessorIndices(block);
        if (next < successors.size()) {
            const IrCfg::BlockIndex s = successors[next++];
            if (s == header || !loop.Holds(s)) continue;
            if (mark[s] == 1) return {};
            if (mark[s] == 0) {
                mark[s] = 1;
                stack.emplace_back(s, 0);
            }
            continue;
        }
        mark[block] = 2;
        postorder.push_back(block);
        stack.pop_back();
    }
    std::reverse(postorder.begin(), postorder.end());
    return postorder;
}

// The count register's write in a block of the loop is its decrement by one, the block's
// only write of it, and the block's branch leaves the loop when the count reaches zero.
bool DecrementsAndExitsAtZero(const IrBasicBlock& block, const IrCfg& cfg, const NaturalLoop& loop) {
    int32_t writes = 0;
    bool decrement = false;
    for (const IrInstructionPtr& instruction : *block.Instructions()) {
        if (instruction->Is<IrPhi>()) continue;  // the versions' meeting, no write
        IrRegisterDataFlow::ForEachDefinition(*instruction, [&](std::string_view name) {
            if (LocalIdentity(name) != "ctr") return true;
            ++writes;
            if (const auto* binary = instruction->As<IrBinary>())
                if (auto add = CountedLoopSpans::AddOfConstant(*binary))
                    decrement = LocalIdentity(add->first) == "ctr" && add->second == -1;
            return true;
        });
    }
    if (writes == 0) return true;
    if (writes != 1 || !decrement) return false;
    const auto* branch = block.Instructions()->back()->As<IrBranch>();
    if (branch == nullptr || LocalIdentity(branch->ConditionRegister()) != "ctr") return false;
    auto outside = [&](const std::string& label) {
        const std::optional<IrCfg::BlockIndex> index = cfg.IndexOf(label);
        return index && !loop.Holds(*index);
    };
    if (EqualsIgnoreCase(branch->Condition(), "bdnz")) return outside(branch->FalseLabel());
    if (EqualsIgnoreCase(branch->Condition(), "bdz")) return outside(branch->TrueLabel());
    return false;
}

bool BranchesOnCtr(const IrBasicBlock& block) {
    if (!block.Instructions() || block.Instructions()->empty()) return false;
    const auto* branch = block.Instructions()->back()->As<IrBranch>();
    return branch != nullptr && LocalIdentity(branch->ConditionRegister()) == "ctr";
}

// A back edge of a loop counted in a general register: the branch goes back while the CR
// field it tests, set by a compare of the count with zero, is not equal, and leaves the
// loop otherwise. The count as the next pass begins is what was compared: the count and
// its step per pass (the negated decrement), or none.
std::optional<PassOffset> CountTestedOnBackEdge(const IrBasicBlock& block, const PassState& state, const IrCfg& cfg,
                                                const NaturalLoop& loop) {
    const auto* branch = block.Instructions()->back()->As<IrBranch>();
    if (branch == nullptr) return std::nullopt;
    const std::string header = cfg.Label(static_cast<IrCfg::BlockIndex>(loop.Header));
    auto outside = [&](const std::string& label) {
        const std::optional<IrCfg::BlockIndex> index = cfg.IndexOf(label);
        return index && !loop.Holds(*index);
    };
    const bool continues = EqualsIgnoreCase(branch->Condition(), "bne")
                               ? branch->TrueLabel() == header && outside(branch->FalseLabel())
                               : EqualsIgnoreCase(branch->Condition(), "beq") && branch->FalseLabel() == header &&
                                     outside(branch->TrueLabel());
    if (!continues) return std::nullopt;
    const std::string field = LocalIdentity(branch->ConditionRegister());
    const std::optional<Derived> tested = ValueOf(state, field);
    if (!tested || tested->Root == field || tested->Root == "ctr" || tested->Delta >= 0) return std::nullopt;
    if (ValueOf(state, tested->Root) != tested) return std::nullopt;
    return tested;
}

// The plan of one loop's span, if it qualifies.
struct FoundSpan {
    std::string Counter;
    int64_t CountStep = 1;
    std::vector<CountedLoopPointer> Pointers;
    std::vector<Access> Covered;
};

std::optional<FoundSpan> SpanOf(const IrCfg& cfg, const NaturalLoop& loop) {
    const std::vector<IrCfg::BlockIndex> order = PassOrder(cfg, loop);
    if (order.empty()) return std::nullopt;
    const IrCfg::BlockIndex header = static_cast<IrCfg::BlockIndex>(loop.Header);
    std::vector<std::optional<PassState>> entry(loop.Body.size());
    entry[header] = PassState{};
    std::vector<Access> accesses;
    std::vector<PassState> backEdges;
    // Counted by ctr when a branch of the loop tests it, else by the general register its
    // back edges test against zero.
    const bool byCtr = std::any_of(order.begin(), order.end(), [&](IrCfg::BlockIndex b) { return BranchesOnCtr(cfg.Block(b)); });
    std::optional<PassOffset> count;
    for (IrCfg::BlockIndex index : order) {
        const IrBasicBlock& block = cfg.Block(index);
        if (!entry[index] || !block.Instructions() || block.Instructions()->empty()) return std::nullopt;
        if (byCtr && !DecrementsAndExitsAtZero(block, cfg, loop)) return std::nullopt;
        PassState state = *entry[index];
        auto cover = [&](const IrInstruction& instruction, const IrAddress& address, int32_t size) {
            if (size <= 0 || address.Base().empty()) return;
            const std::optional<Derived> base = ValueOf(state, LocalIdentity(address.Base()));
            if (!base || base->Root == "ctr") return;
            const int64_t first = base->Delta + address.Offset();
            if (first < -kLargestOffset || first > kLargestOffset) return;
            accesses.push_back({&instruction, base->Root, first, size});
        };
        for (const IrInstructionPtr& pointer : *block.Instructions()) {
            const IrInstruction& instruction = *pointer;
            if (!IsAllowed(instruction)) return std::nullopt;
            // A range the pass resolves through a moving pointer: its bytes are in the span.
            if (const auto* range = instruction.As<IrResolveGuestMemoryRange>();
                range != nullptr && range->Base().IsRegisterKind() && range->Length() <= kLargestOffset)
                cover(instruction, IrAddress(std::string(range->Base().Name()), range->MinOffset()), range->Length());
            if (const auto* phi = instruction.As<IrPhi>()) {
                // The versions of one register meet as the predecessors' states did.
                const std::string id = LocalIdentity(phi->Destination());
                for (const auto& [from, source] : *phi->Sources())
                    if (LocalIdentity(source) != id) Define(state, phi->Destination(), std::nullopt);
            } else {
                // A CR write other than a field's compare (mtcrf, a logical op of CR bits)
                // would leave a field's compared value behind: not followed.
                bool otherCrWrite = false;
                if (!instruction.Is<IrSetCrField>())
                    IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
                        const std::string id = LocalIdentity(name);
                        otherCrWrite = otherCrWrite || id == "cr" || (id.size() > 2 && id.starts_with("cr") && id[2] >= '0' && id[2] <= '9');
                        return true;
                    });
                if (otherCrWrite && !byCtr) return std::nullopt;
                CountedLoopSpans::TransferPassOffsets(
                    instruction, [&](std::string_view name) { return ValueOf(state, LocalIdentity(name)); },
                    [&](std::string_view name, std::optional<Derived> value) { Define(state, name, std::move(value)); },
                    [&](const IrAddress& address, int32_t size) {
                        if (IsCoverableSize(size)) cover(instruction, address, size);
                    });
                // A compare with zero: the field holds the compared value, for a branch on it.
                if (const auto* field = instruction.As<IrSetCrField>();
                    field != nullptr && field->Left().IsRegisterKind() && field->Right().IsConstKind() &&
                    field->Right().Constant() == int64_t{0})
                    Define(state, fmt::format("cr{}", field->FieldIndex()),
                           ValueOf(state, LocalIdentity(field->Left().Name())));
            }
        }
        for (IrCfg::BlockIndex s : cfg.SuccessorIndices(index)) {
            if (s == header) {
                if (!byCtr) {
                    const std::optional<PassOffset> tested = CountTestedOnBackEdge(block, state, cfg, loop);
                    if (!tested || (count && count != tested)) return std::nullopt;
                    count = tested;
                }
                backEdges.push_back(state);
            } else if (loop.Holds(s)) {
                if (!entry[s]) entry[s] = state;
                else Meet(*entry[s], state);
            }
        }
    }
    // A block of the loop entered from outside it is a second way in.
    for (IrCfg::BlockIndex index : order)
        if (index != header)
            for (IrCfg::BlockIndex p : cfg.PredecessorIndices(index))
                if (!loop.Holds(p)) return std::nullopt;

    // Every pass counts down by one and moves each pointer by its step.
    std::map<std::string, std::optional<int64_t>> steps;
    for (const PassState& state : backEdges) {
        if (byCtr && ValueOf(state, "ctr") != Derived{"ctr", -1}) return std::nullopt;
        for (const Access& access : accesses) {
            const std::optional<Derived> value = ValueOf(state, access.Root);
            std::optional<int64_t> step;
            if (value && value->Root == access.Root) step = value->Delta;
            auto [found, inserted] = steps.emplace(access.Root, step);
            if (!inserted && found->second != step) found->second.reset();
        }
    }
    if (backEdges.empty()) return std::nullopt;
    std::map<std::string, size_t> indices;
    std::vector<CountedLoopPointer> pointers;
    std::vector<Access> covered;
    for (const Access& access : accesses) {
        const std::optional<int64_t>& step = steps[access.Root];
        if (!step) continue;
        auto [found, inserted] = indices.emplace(access.Root, pointers.size());
        if (inserted) pointers.push_back({access.Root, *step, access.First, access.First + access.Size});
        CountedLoopPointer& pointer = pointers[found->second];
        pointer.First = std::min(pointer.First, access.First);
        pointer.End = std::max(pointer.End, access.First + access.Size);
        covered.push_back(access);
    }
    if (covered.empty()) return std::nullopt;
    if (byCtr) return FoundSpan{"ctr", 1, std::move(pointers), std::move(covered)};
    return FoundSpan{count->Root, -count->Delta, std::move(pointers), std::move(covered)};
}

}  // namespace

LoopPointerSpanPlan LoopPointerSpans::Find(const IrFunction& function, const RepresentationEnvironment* countedLoops) {
    if (!function.Blocks() || function.Blocks()->empty()) return {};
    const IrCfgPtr cfg = IrCfg::Build(function);
    return Find(*cfg, NaturalLoops::Find(*cfg), countedLoops);
}

LoopPointerSpanPlan LoopPointerSpans::Find(const IrCfg& cfg, const std::vector<NaturalLoop>& loops,
                                           const RepresentationEnvironment* countedLoops) {
    LoopPointerSpanPlan plan;
    for (const NaturalLoop& loop : loops) {
        const IrBasicBlock& header = cfg.Block(static_cast<IrCfg::BlockIndex>(loop.Header));
        if (countedLoops != nullptr && loop.Size == 1 && CountedLoopSpans::Find(header, *countedLoops)) continue;
        auto span = SpanOf(cfg, loop);
        if (!span) continue;
        const size_t index = plan.Spans.size();
        plan.Spans.push_back({fmt::format("loop_span{}", index), span->Counter, span->CountStep, std::move(span->Pointers)});
        for (const Access& access : span->Covered) plan.Covered.emplace(access.Instruction, index);
        for (const std::string& label : NaturalLoops::OutsidePredecessors(cfg, loop)) plan.CheckAtEnd[label].push_back(index);
        for (size_t block = 0; block < loop.Body.size(); ++block)
            if (loop.Body[block]) plan.SpanOfBlock.emplace(cfg.Label(static_cast<IrCfg::BlockIndex>(block)), index);
    }
    return plan;
}

}  // namespace recomp
