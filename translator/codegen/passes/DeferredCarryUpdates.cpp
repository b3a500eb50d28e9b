#include "codegen/passes/DeferredCarryUpdates.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/GuestFlagLivenessAnalyzer.h"
#include "analysis/IgnoreCase.h"
#include "analysis/IrCfg.h"
#include "analysis/ValueRepresentation.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/emit/BlockEdges.h"
#include "codegen/passes/BlockEdits.h"
#include "codegen/passes/FlagElision.h"
#include "codegen/stack_slots/StackSlotFacts.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

using Key = StackSlotFacts::InstructionKey;

bool IsCarryUpdate(const IrInstruction& instruction) {
    const auto* call = instruction.As<IrCall>();
    if (call == nullptr || !IgnoreCaseEqual{}(RegisterNameUtils::HardwareBase(call->Destination()), "xer")) return false;
    for (std::string_view helper : {"PPC_UpdateCarryAdd", "PPC_UpdateCarrySub", "PPC_UpdateCarryShiftRight"})
        if (IgnoreCaseEqual{}(call->Target(), helper)) return true;
    return false;
}

// Whether a pending carry may stay pending across the instruction: it neither reads nor
// writes XER, nor leaves the function or calls anything that could.
bool LeavesXerAlone(const IrInstruction& instruction, const GuestFlagLivenessContext& context) {
    switch (instruction.KindId()) {
        case IrKind::Phi:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::JumpTable: break;
        default:
            if (!IsStraightLineKind(instruction.KindId())) return false;
    }
    bool touches = GuestFlagLivenessAnalyzer::Reads(instruction, context).Carry ||
                   GuestFlagLivenessAnalyzer::Kills(instruction).Carry;
    const auto visit = [&](std::string_view name) {
        touches = touches || IgnoreCaseEqual{}(RegisterNameUtils::HardwareBase(name), "xer");
    };
    IrRegisterDataFlow::ForEachDefinition(instruction, visit);
    if (const auto* compare = instruction.As<IrSetCrField>()) {
        // A compare copies XER's SO into its field, which the carry leaves alone: only
        // operands taken from XER itself would see the carry.
        std::string name;
        for (const IrValue* operand : {&compare->Left(), &compare->Right()})
            if (IrRegisterDataFlow::TryRegister(*operand, name)) visit(name);
    } else {
        IrRegisterDataFlow::ForEachUse(instruction, visit);
    }
    return !touches;
}

bool NamesXer(std::string_view name) { return IgnoreCaseEqual{}(RegisterNameUtils::HardwareBase(name), "xer"); }

int32_t FieldOf(int32_t index) { return ((index % 8) + 8) % 8; }

// The flag a walk defers: the carry, or one CR field.
struct DeferredFlag {
    std::function<bool(const IrInstruction&)> IsUpdate;
    // The flag among those a state names (live, read or killed).
    GuestFlagState Mask;
    std::function<bool(const IrInstruction&)> LeavesAlone;
    std::function<bool(const IrInstruction&)> Rewritable = [](const IrInstruction&) { return false; };
    std::string Prefix;
    // Whether it may stay pending through a loop whose branches test it and which computes it
    // only where the loop is left.
    bool ThroughLoops = false;
};

DeferredFlag CarryFlag(const GuestFlagLivenessContext& context) {
    return {IsCarryUpdate,
            GuestFlagState{0, true},
            [&context](const IrInstruction& i) { return LeavesXerAlone(i, context); },
            [](const IrInstruction&) { return false; },
            "deferred_carry"};
}

// A branch on one of the field's less, greater or equal bits, which can test the compare's
// operands instead while the field stays pending.
bool TestsFieldBit(const IrInstruction& instruction, int32_t field) {
    const auto* branch = instruction.As<IrBranch>();
    int32_t tested = 0, bit = 3;
    bool set = false;
    return branch != nullptr && FlagElision::TryParseSingleCrBitTest(*branch, tested, bit, set) && tested == field &&
           bit != 3;
}

// An integer compare into `field`: its less, greater and equal bits come from its operands,
// its SO bit from XER, which the walk keeps unchanged up to where the field is set.
DeferredFlag CrFieldFlag(int32_t field, const RepresentationEnvironment& representations) {
    const uint8_t bit = static_cast<uint8_t>(1u << field);
    DeferredFlag flag;
    flag.IsUpdate = [field, &representations](const IrInstruction& i) {
        const auto* compare = i.As<IrSetCrField>();
        return compare != nullptr && FieldOf(compare->FieldIndex()) == field &&
               !RegisterNames::IsFloatValue(compare->Left(), representations) &&
               !RegisterNames::IsFloatValue(compare->Right(), representations);
    };
    flag.Mask = GuestFlagState{bit, false};
    flag.Rewritable = [field](const IrInstruction& i) { return TestsFieldBit(i, field); };
    flag.LeavesAlone = [field](const IrInstruction& i) {
        if (TestsFieldBit(i, field)) return true;
        // A carry update writes CA alone, never SO.
        if (IsCarryUpdate(i)) return true;
        switch (i.KindId()) {
            case IrKind::Phi:
            case IrKind::Jump:
            case IrKind::JumpTable: break;
            case IrKind::SetCrField:
                if (FieldOf(i.As<IrSetCrField>()->FieldIndex()) == field) return false;
                break;
            case IrKind::Branch: break;
            default:
                if (!IsStraightLineKind(i.KindId())) return false;
        }
        if (!FlagElision::IsFusionTransparent(i, field) && !i.Is<IrPhi>() && !i.Is<IrJumpTable>()) return false;
        bool touches = false;
        const auto visit = [&](std::string_view name) { touches = touches || NamesXer(name); };
        IrRegisterDataFlow::ForEachDefinition(i, visit);
        if (i.Is<IrPhi>()) {
            IrRegisterDataFlow::ForEachDefinition(i, [&](std::string_view name) {
                const std::string_view base = RegisterNameUtils::HardwareBase(name);
                touches = touches || (base.size() >= 2 && IgnoreCaseEqual{}(base.substr(0, 2), "cr"));
            });
        }
        return !touches;
    };
    flag.Prefix = fmt::format("deferred_cr{}", field);
    flag.ThroughLoops = true;
    return flag;
}

bool IsTerminator(const IrInstruction& instruction) {
    return instruction.Is<IrBranch>() || instruction.Is<IrJump>() || instruction.Is<IrJumpTable>();
}

// Whether the block's end may leave the function while XER stays as it is: a branch or jump
// to a label that names no block here (a conditional return), or a block that falls off
// the end. A jump table's way out for a target it does not know is the emitter's (see
// DeferredCarries::OnTableFallback).
bool EndMayLeave(const IrCfg& cfg, size_t b) {
    const auto& instructions = *cfg.Block(b).Instructions();
    if (instructions.empty()) return cfg.SuccessorIndices(b).empty();
    const IrInstruction& last = *instructions.back();
    const auto outside = [&](const std::string& label) { return !cfg.IndexOf(label).has_value(); };
    if (const auto* branch = last.As<IrBranch>()) return outside(branch->TrueLabel()) || outside(branch->FalseLabel());
    if (const auto* jump = last.As<IrJump>()) return outside(jump->TargetLabel());
    if (last.Is<IrJumpTable>()) return false;
    return cfg.SuccessorIndices(b).empty();
}

// Where each block's walk starts: nothing pending, an update pending (by its key), or not
// reached yet.
struct Pending {
    enum class Kind { Unreached, None, Update } State = Kind::Unreached;
    Key Update;
    bool operator==(const Pending&) const = default;

    // The meet, in place: no label is copied where the state stays.
    void MeetWith(const Pending& other) {
        if (State == Kind::Unreached) *this = other;
        else if (other.State != Kind::Unreached && !(*this == other)) *this = {Kind::None, {}};
    }
};

bool Names(const GuestFlagState& flag, const GuestFlagState& state) {
    return (flag.CrFields & state.CrFields) != 0 || (flag.Carry && state.Carry);
}

// The targets of the edges back to a block on the depth-first path from the entry: a
// pending update never enters a loop there, or each pass would compute what ran once.
std::vector<bool> LoopHeaders(const IrCfg& cfg, const IrFunction& function) {
    const size_t count = cfg.BlockCount();
    std::vector<bool> headers(count, false);
    std::vector<uint8_t> state(count, 0);  // 0 unseen, 1 on the path, 2 done
    std::vector<std::pair<size_t, size_t>> path;  // block, next successor
    std::vector<size_t> roots;
    if (const std::optional<size_t> entry = cfg.IndexOf(function.EntryLabel())) roots.push_back(*entry);
    for (size_t b = 0; b < count; ++b) roots.push_back(b);
    for (size_t root : roots) {
        if (state[root] != 0) continue;
        state[root] = 1;
        path.emplace_back(root, 0);
        while (!path.empty()) {
            auto& [block, next] = path.back();
            const auto& successors = cfg.SuccessorIndices(block);
            if (next == successors.size()) {
                state[block] = 2;
                path.pop_back();
                continue;
            }
            const size_t s = successors[next++];
            if (state[s] == 1) headers[s] = true;
            if (state[s] != 0) continue;
            state[s] = 1;
            path.emplace_back(s, 0);
        }
    }
    return headers;
}

// The graph of a function, which flags are live at its blocks' ends, and what each
// instruction reads and kills: every flag's walk over the same function reads the same, so
// it is built again only once a flag's deferral has rewritten the function.
struct FlagGraph {
    FlagGraph(const IrFunction& function, const GuestFlagLivenessContext& context)
        : Cfg(IrCfg::Build(function)), Headers(LoopHeaders(*Cfg, function)) {
        const GuestFlagLivenessResult liveness =
            GuestFlagLivenessAnalyzer::Analyze(function, *Cfg, context, GuestFlagState::All());
        const size_t count = Cfg->BlockCount();
        LiveIn.resize(count);
        LiveOut.resize(count);
        Reads.resize(count);
        Kills.resize(count);
        for (size_t b = 0; b < count; ++b) {
            LiveIn[b] = liveness.LiveIn.at(Cfg->Label(b));
            LiveOut[b] = liveness.LiveOut.at(Cfg->Label(b));
            const auto& instructions = *Cfg->Block(b).Instructions();
            Reads[b].reserve(instructions.size());
            Kills[b].reserve(instructions.size());
            for (const IrInstructionPtr& instruction : instructions) {
                Reads[b].push_back(GuestFlagLivenessAnalyzer::Reads(*instruction, context));
                Kills[b].push_back(GuestFlagLivenessAnalyzer::Kills(*instruction));
            }
        }
    }
    IrCfgPtr Cfg;
    std::vector<bool> Headers;
    std::vector<GuestFlagState> LiveIn, LiveOut;  // by block
    std::vector<std::vector<GuestFlagState>> Reads, Kills;  // by block, then instruction
};

class Deferral {
public:
    Deferral(const IrFunction& function, const DeferredFlag& flag, const FlagGraph& graph)
        : function_(function), flag_(flag), cfg_(graph.Cfg), headers_(graph.Headers),
          endsInTransfer_(LastBlockEndsInTransfer()) {
        // The solver walks each block once per round: what is live in it is read once here.
        const size_t count = cfg_->BlockCount();
        liveIn_.resize(count);
        liveAfter_.resize(count);
        kills_.resize(count);
        leavesAlone_.resize(count);
        for (size_t b = 0; b < count; ++b) {
            liveIn_[b] = Names(flag_.Mask, graph.LiveIn[b]);
            ComputeLiveAfter(b, graph);
            leavesAlone_[b].assign(cfg_->Block(b).Instructions()->size(), kUnknown);
        }
    }

    // The updates whose carry is live right after them.
    std::set<Key> LiveUpdates() const {
        std::set<Key> updates;
        for (size_t b = 0; b < cfg_->BlockCount(); ++b) {
            const std::vector<bool>& live = liveAfter_[b];
            const auto& instructions = *cfg_->Block(b).Instructions();
            for (size_t i = 0; i < instructions.size(); ++i)
                if (live[i] && flag_.IsUpdate(*instructions[i])) updates.insert({cfg_->Label(b), static_cast<int32_t>(i)});
        }
        return updates;
    }

    // Where each of `deferred` is pending at each block's entry, then where each is computed
    // and which some path lets go.
    void Run(const std::set<Key>& deferred) {
        deferred_ = deferred;
        const size_t count = cfg_->BlockCount();
        deferredAt_.assign(count, {});
        for (size_t b = 0; b < count; ++b) deferredAt_[b].assign(cfg_->Block(b).Instructions()->size(), false);
        for (const Key& key : deferred_)
            if (const std::optional<size_t> b = cfg_->IndexOf(key.BlockLabel))
                deferredAt_[*b][static_cast<size_t>(key.Index)] = true;
        // A loop is entered pending only where that spares work (see SealLoopsItWouldNotSpare).
        sealed_ = flag_.ThroughLoops ? std::vector<bool>(count, false) : headers_;
        exits_.assign(count, std::nullopt);
        const std::optional<size_t> entry = cfg_->IndexOf(function_.EntryLabel());
        do {
            in_.assign(count, Pending{});
            out_.assign(count, Pending{});
            // A block the graph does not reach from the entry (a landing pad) starts with nothing
            // pending, as the entry does.
            if (entry) in_[*entry] = {Pending::Kind::None, {}};
            std::vector<size_t> every(count);
            for (size_t b = 0; b < count; ++b) every[b] = b;
            Solve(entry, every);
            for (size_t b = 0; b < count; ++b)
                if (in_[b].State == Pending::Kind::Unreached) {
                    in_[b] = {Pending::Kind::None, {}};
                    Solve(entry, {b});
                }
            Place();
        } while (SealLoopsItWouldNotSpare());
    }

    // The branches that test `update` while it is pending.
    std::vector<Key> BranchesTesting(const Key& update) const {
        std::vector<Key> branches;
        for (const auto& [at, tested] : rewrites_)
            if (tested == update) branches.push_back(at);
        return branches;
    }

    // Whether some loop is entered with `update` pending (its branches test the copies).
    bool PendsIntoALoop(const Key& update) const {
        for (size_t b = 0; b < cfg_->BlockCount(); ++b)
            if (headers_[b] && in_[b].State == Pending::Kind::Update && in_[b].Update == update) return true;
        return false;
    }

private:
    // Where the solved states compute each update, and which updates some path lets go.
    void Place() {
        const size_t count = cfg_->BlockCount();
        computeAt_.clear();
        edgeComputes_.clear();
        rewrites_.clear();
        onTableFallback_.clear();
        dropped_.clear();
        for (size_t b = 0; b < count; ++b) {
            std::vector<std::pair<size_t, Key>> computes;
            Walk(b, in_[b], &computes);
            if (out_[b].State == Pending::Kind::Update) {
                // A successor that does not go on with it and may read the carry has it computed
                // at the end of this block; one that sets it again first lets it go.
                bool compute = EndMayLeave(*cfg_, b);
                std::vector<size_t> needing;
                bool goesOn = false;
                for (size_t s : cfg_->SuccessorIndices(b)) {
                    if (in_[s] == out_[b]) {
                        goesOn = true;
                    } else if (liveIn_[s]) {
                        compute = true;
                        needing.push_back(s);
                    } else {
                        dropped_.insert(out_[b].Update);
                    }
                }
                const auto& instructions = *cfg_->Block(b).Instructions();
                if (compute && OnEdges(b, needing, goesOn)) {
                    // Computed only on the way to the successors that may read it: a loop's
                    // exit test no longer computes each pass what only the exit reads.
                    for (size_t s : needing) edgeComputes_[b].emplace_back(s, out_[b].Update);
                } else if (compute) {
                    const bool terminated = !instructions.empty() && IsTerminator(*instructions.back());
                    computes.emplace_back(terminated ? instructions.size() - 1 : instructions.size(), out_[b].Update);
                } else if (!instructions.empty() && instructions.back()->Is<IrJumpTable>()) {
                    onTableFallback_[b] = out_[b].Update;
                }
            }
            if (!computes.empty()) computeAt_[b] = std::move(computes);
        }
    }

    // A loop entered with an update pending spares work only when no pass computes it (it is
    // computed where the loop is left) and some branch inside tests it; any other loop is
    // entered with it computed, as before. True when a loop was sealed so.
    bool SealLoopsItWouldNotSpare() {
        bool sealed = false;
        for (size_t h = 0; h < cfg_->BlockCount(); ++h) {
            if (!headers_[h] || sealed_[h] || in_[h].State != Pending::Kind::Update) continue;
            const std::vector<bool> body = LoopBody(h);
            const Key& update = in_[h].Update;
            bool spares = false;
            for (const auto& [at, tested] : rewrites_)
                if (tested == update)
                    if (const std::optional<size_t> b = cfg_->IndexOf(at.BlockLabel); b && body[*b]) spares = true;
            for (const auto& [b, computes] : computeAt_)
                for (const auto& [at, computed] : computes)
                    if (body[b] && computed == update) spares = false;
            for (const auto& [b, edges] : edgeComputes_)
                for (const auto& [s, computed] : edges)
                    if (body[b] && body[s] && computed == update) spares = false;
            if (!spares) sealed_[h] = sealed = true;
        }
        return sealed;
    }

    // The blocks on some cycle through h: reached from it and reaching it.
    std::vector<bool> LoopBody(size_t h) const {
        const size_t count = cfg_->BlockCount();
        const auto reach = [&](bool forward) {
            std::vector<bool> seen(count, false);
            std::vector<size_t> work{h};
            while (!work.empty()) {
                const size_t b = work.back();
                work.pop_back();
                for (size_t n : forward ? cfg_->SuccessorIndices(b) : cfg_->PredecessorIndices(b))
                    if (!seen[n]) {
                        seen[n] = true;
                        work.push_back(n);
                    }
            }
            return seen;
        };
        std::vector<bool> body = reach(true);
        const std::vector<bool> back = reach(false);
        for (size_t b = 0; b < count; ++b) body[b] = body[b] && back[b];
        return body;
    }

public:

    const std::set<Key>& Dropped() const { return dropped_; }

    // The updates some path computes later: one none computes is read only by the branches
    // that follow it, which flag elision already fuses with their compare.
    std::set<Key> Computed() const {
        std::set<Key> computed;
        for (const auto& [b, computes] : computeAt_)
            for (const auto& [at, update] : computes) computed.insert(update);
        for (const auto& [b, update] : onTableFallback_) computed.insert(update);
        for (const auto& [b, edges] : edgeComputes_)
            for (const auto& [s, update] : edges) computed.insert(update);
        return computed;
    }

    DeferredCarries Rewrite(RepresentationEnvironment& representations) const {
        // The copies each deferred update's register operands are taken into, and the update
        // as computed later.
        std::map<Key, IrInstructionPtr> later;
        std::map<Key, std::vector<IrInstructionPtr>> copies;
        for (const Key& key : deferred_) {
            const IrInstruction& update = Instruction(key);
            const auto copied = [&](const IrValue& operand, size_t k) {
                std::string name;
                if (!IrRegisterDataFlow::TryRegister(operand, name)) return operand;
                std::string copy = fmt::format("{}_{}_{}", flag_.Prefix, later.size(), k);
                representations.Unify(copy, ValueRepresentation::UInt32);
                copies[key].push_back(std::make_shared<IrAssign>(copy, operand));
                return IrValue::Register(std::move(copy));
            };
            if (const auto* compare = update.As<IrSetCrField>()) {
                IrValue left = copied(compare->Left(), 0);
                IrValue right = copied(compare->Right(), 1);
                later.emplace(key, std::make_shared<IrSetCrField>(compare->FieldIndex(), std::move(left), std::move(right),
                                                                  compare->IsUnsigned()));
                continue;
            }
            const IrCall& call = *update.As<IrCall>();
            auto arguments = std::make_shared<std::vector<IrValue>>();
            for (size_t k = 0; k < call.Arguments()->size(); ++k) arguments->push_back(copied((*call.Arguments())[k], k));
            later.emplace(key, std::make_shared<IrCall>(call.Destination(), call.Target(), std::move(arguments)));
        }
        // A branch on the pending field tests the copied operands, as flag elision's fused
        // branches test a dead field's compare.
        std::map<Key, IrInstructionPtr> branches;
        for (const auto& [at, update] : rewrites_) {
            const auto& branch = *Instruction(at).As<IrBranch>();
            int32_t field = 0, bit = 3;
            bool set = false;
            FlagElision::TryParseSingleCrBitTest(branch, field, bit, set);
            const std::optional<FusedCompare> fused =
                FlagElision::BuildFusedCompare(*later.at(update)->As<IrSetCrField>(), bit, set, representations);
            if (!fused) continue;
            branches[at] = std::make_shared<IrBranch>(
                "raw", branch.TrueLabel(), branch.FalseLabel(),
                FlagElision::FusedConditionExpression(*fused, representations));
        }
        // A computation on an edge is a block of its own between the branch and the successor.
        std::vector<IrBasicBlock> edgeBlocks;
        std::map<Key, IgnoreCaseMap<std::string>> retargets;  // a branch -> its successors' edge blocks
        for (const auto& [b, edges] : edgeComputes_) {
            const Key branch{cfg_->Label(b), static_cast<int32_t>(cfg_->Block(b).Instructions()->size() - 1)};
            for (const auto& [s, update] : edges) {
                std::string label = FreshEdgeLabel(edgeBlocks.size());
                retargets[branch][cfg_->Label(s)] = label;
                edgeBlocks.emplace_back(std::move(label), std::make_shared<const std::vector<IrInstructionPtr>>(
                                                              std::vector<IrInstructionPtr>{
                                                                  later.at(update), std::make_shared<IrJump>(cfg_->Label(s))}));
            }
        }
        const auto retargeted = [&](const Key& at, const IrInstructionPtr& instruction) -> IrInstructionPtr {
            const auto found = retargets.find(at);
            if (found == retargets.end()) return instruction;
            const auto& branch = *instruction->As<IrBranch>();
            const auto target = [&](const std::string& label) {
                const auto edge = found->second.find(label);
                return edge == found->second.end() ? label : edge->second;
            };
            return std::make_shared<IrBranch>(branch.Condition(), target(branch.TrueLabel()), target(branch.FalseLabel()),
                                              branch.ConditionRegister());
        };
        IgnoreCaseMap<std::vector<IrInstructionPtr>> onTableFallback;
        for (const auto& [b, update] : onTableFallback_) onTableFallback[cfg_->Label(b)].push_back(later.at(update));
        IrFunction rewritten = BlockEdits::ApplyToBlocks(function_, [&](const IrBasicBlock& block) {
            BlockEdits edits;
            const auto& instructions = *block.Instructions();
            // Most blocks hold no deferred update and no rewritten branch: their instructions
            // are not looked up one by one.
            const Key first{block.Label(), 0};
            const auto mapHolds = [&](const auto& map) {
                const auto found = map.lower_bound(first);
                return found != map.end() && found->first.BlockLabel == block.Label();
            };
            const auto deferred = deferred_.lower_bound(first);
            const bool edited = mapHolds(branches) || mapHolds(retargets) ||
                                (deferred != deferred_.end() && deferred->BlockLabel == block.Label());
            for (size_t i = 0; edited && i < instructions.size(); ++i) {
                const Key at{block.Label(), static_cast<int32_t>(i)};
                if (const auto branch = branches.find(at); branch != branches.end())
                    edits.Replacements[i] = retargeted(at, branch->second);
                else if (retargets.contains(at))
                    edits.Replacements[i] = retargeted(at, instructions[i]);
                const auto found = copies.find(Key{block.Label(), static_cast<int32_t>(i)});
                if (!deferred_.contains(Key{block.Label(), static_cast<int32_t>(i)})) continue;
                edits.Removed.insert(i);
                if (found != copies.end()) edits.Insertions[i] = found->second;
            }
            if (const std::optional<size_t> index = cfg_->IndexOf(block.Label()); index && computeAt_.contains(*index))
                for (const auto& [at, update] : computeAt_.at(*index)) edits.Insertions[at].push_back(later.at(update));
            return edits;
        });
        if (!edgeBlocks.empty()) {
            std::vector<IrBasicBlock> blocks = *rewritten.Blocks();
            blocks.insert(blocks.end(), std::make_move_iterator(edgeBlocks.begin()),
                          std::make_move_iterator(edgeBlocks.end()));
            rewritten = IrFunction(rewritten.Name(), rewritten.EntryLabel(),
                                   std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
        }
        return {std::move(rewritten), std::move(onTableFallback)};
    }

private:
    // Whether block b's computation goes on the edges to `needing` instead of before its
    // branch: only when some other successor does without it, none of `needing` is a loop
    // header (a loop keeps the shape its back edges give it), and the function's last block
    // ends in a transfer, so that blocks put after it are entered only by their edges.
    bool OnEdges(size_t b, const std::vector<size_t>& needing, bool goesOn) const {
        const auto& instructions = *cfg_->Block(b).Instructions();
        if (needing.empty() || instructions.empty() || !instructions.back()->Is<IrBranch>() || EndMayLeave(*cfg_, b))
            return false;
        const auto& branch = *instructions.back()->As<IrBranch>();
        if (IgnoreCaseEqual{}(branch.TrueLabel(), branch.FalseLabel())) return false;
        if (!goesOn && needing.size() == cfg_->SuccessorIndices(b).size()) return false;
        for (size_t s : needing)
            if (headers_[s]) return false;
        return endsInTransfer_;
    }

    bool LastBlockEndsInTransfer() const {
        const auto& blocks = *function_.Blocks();
        if (blocks.empty() || blocks.back().Instructions()->empty()) return false;
        switch (blocks.back().Instructions()->back()->KindId()) {
            case IrKind::Branch:
            case IrKind::Jump:
            case IrKind::JumpTable:
            case IrKind::IndirectJump:
            case IrKind::Return:
            case IrKind::Undefined: return true;
            default: return false;
        }
    }

    // A label no block of the function has, for the n-th edge block of this flag.
    std::string FreshEdgeLabel(size_t n) const {
        for (size_t k = n;; ++k) {
            std::string label = fmt::format("{}_edge_{}", flag_.Prefix, k);
            if (!cfg_->IndexOf(label)) return label;
        }
    }

    // The states only ever fall (unreached, one update pending, nothing pending) and every
    // block's step is monotone, so the order blocks are taken in does not change where they
    // settle: a block is taken again only when a predecessor's exit changed, starting from
    // `from`, instead of sweeping every block until a sweep changes nothing.
    void Solve(std::optional<size_t> entry, std::vector<size_t> from) {
        std::vector<char> queued(cfg_->BlockCount(), 0);
        for (size_t b : from) queued[b] = 1;
        for (size_t next = 0; next < from.size(); ++next) {
            const size_t b = from[next];
            queued[b] = 0;
            Pending state = in_[b];
            if (sealed_[b] && state.State == Pending::Kind::Unreached) state = {Pending::Kind::None, {}};
            if ((!entry || b != *entry) && !sealed_[b])
                for (size_t p : cfg_->PredecessorIndices(b)) state.MeetWith(out_[p]);
            if (state.State == Pending::Kind::Unreached) continue;
            Pending exit = Exit(b, state);
            const bool exitChanged = exit != out_[b];
            if (state != in_[b]) in_[b] = std::move(state);
            if (!exitChanged) continue;
            out_[b] = std::move(exit);
            for (size_t s : cfg_->SuccessorIndices(b))
                if (!queued[s]) {
                    queued[s] = 1;
                    from.push_back(s);
                }
        }
    }

    // What a block leaves pending, as its walk would find, from what it finds on entry. Past
    // a deferred update the walk no longer depends on what it entered with; a block without
    // one lets any pending update through, or none, alike: so one or two walks per block
    // serve every round of the solver.
    struct BlockExit {
        bool Defers = false;
        Pending AfterLast;  // Defers: what the block leaves whatever it is entered with
        // Otherwise, once a pending update has reached the block: whether it is still
        // pending at its end (asked only then, as the walk would).
        std::optional<bool> Passes;
    };

    Pending Exit(size_t b, const Pending& state) {
        std::optional<BlockExit>& known = exits_[b];
        if (!known) {
            const std::vector<bool>& deferredHere = deferredAt_[b];
            known.emplace();
            known->Defers = std::find(deferredHere.begin(), deferredHere.end(), true) != deferredHere.end();
            if (known->Defers) known->AfterLast = Walk(b, {Pending::Kind::None, {}}, nullptr);
        }
        if (known->Defers) return known->AfterLast;
        if (state.State != Pending::Kind::Update) return {Pending::Kind::None, {}};
        if (!known->Passes) known->Passes = Walk(b, {Pending::Kind::Update, {}}, nullptr).State == Pending::Kind::Update;
        return *known->Passes ? state : Pending{Pending::Kind::None, {}};
    }

    const IrInstruction& Instruction(const Key& key) const {
        return *(*cfg_->FindBlock(key.BlockLabel)->Instructions())[static_cast<size_t>(key.Index)];
    }

    // Whether the carry is live right after each instruction of block b.
    void ComputeLiveAfter(size_t b, const FlagGraph& graph) {
        const size_t size = cfg_->Block(b).Instructions()->size();
        std::vector<bool>& live = liveAfter_[b];
        std::vector<bool>& kills = kills_[b];
        live.assign(size, false);
        kills.assign(size, false);
        bool carry = Names(flag_.Mask, graph.LiveOut[b]);
        for (size_t i = size; i-- > 0;) {
            live[i] = carry;
            kills[i] = Names(flag_.Mask, graph.Kills[b][i]);
            if (kills[i]) carry = false;
            if (Names(flag_.Mask, graph.Reads[b][i])) carry = true;
        }
    }

    bool LeavesAlone(size_t b, size_t i) {
        int8_t& known = leavesAlone_[b][i];
        if (known == kUnknown) known = flag_.LeavesAlone(*(*cfg_->Block(b).Instructions())[i]) ? 1 : 0;
        return known == 1;
    }

    // The block's walk from `state`: the state it leaves, and (when `computes` is given) the
    // indices before which a pending update is computed inside it; the updates it lets go
    // are noted then too.
    Pending Walk(size_t b, Pending state, std::vector<std::pair<size_t, Key>>* computes) {
        const auto& instructions = *cfg_->Block(b).Instructions();
        const std::vector<bool>& live = liveAfter_[b];
        const std::vector<bool>& deferredHere = deferredAt_[b];
        const std::vector<bool>& kills = kills_[b];
        bool liveBefore = liveIn_[b];
        for (size_t i = 0; i < instructions.size(); ++i) {
            if (state.State == Pending::Kind::Update) {
                if (!liveBefore) {
                    // Set again before anyone reads it, on every path from here.
                    if (computes) dropped_.insert(state.Update);
                    state = {Pending::Kind::None, {}};
                } else if (!LeavesAlone(b, i)) {
                    // Before the link register's constant that a call follows, whose pair the
                    // emitter reads as the call's return address to check.
                    const bool linked = BlockEdges::TryGetLocalFallthroughLr(instructions, static_cast<int32_t>(i)).has_value();
                    if (computes) computes->emplace_back(linked ? i - 1 : i, state.Update);
                    state = {Pending::Kind::None, {}};
                } else if (computes && flag_.Rewritable(*instructions[i])) {
                    rewrites_[Key{cfg_->Label(b), static_cast<int32_t>(i)}] = state.Update;
                }
            }
            if (deferredHere[i])
                state = {Pending::Kind::Update, Key{cfg_->Label(b), static_cast<int32_t>(i)}};
            else if (kills[i])
                state = {Pending::Kind::None, {}};
            liveBefore = live[i];
        }
        return state;
    }

    const IrFunction& function_;
    const DeferredFlag& flag_;
    IrCfgPtr cfg_;
    const std::vector<bool>& headers_;
    std::vector<bool> sealed_;  // the loop headers a pending update may not enter
    bool endsInTransfer_ = false;
    static constexpr int8_t kUnknown = -1;
    std::vector<bool> liveIn_;
    std::vector<std::vector<bool>> liveAfter_, kills_, deferredAt_;
    std::vector<std::vector<int8_t>> leavesAlone_;  // 1, 0, or kUnknown until first asked
    std::set<Key> deferred_;
    std::vector<Pending> in_, out_;
    std::vector<std::optional<BlockExit>> exits_;
    std::map<size_t, std::vector<std::pair<size_t, Key>>> computeAt_;
    std::map<size_t, std::vector<std::pair<size_t, Key>>> edgeComputes_;  // block -> (successor, update)
    std::map<size_t, Key> onTableFallback_;
    std::map<Key, Key> rewrites_;  // a branch on the pending field -> the compare it tests
    std::set<Key> dropped_;
};

}  // namespace

namespace {

// One flag's updates deferred in `carried`; the table fallbacks gain that flag's computations.
// `graph` is the graph of `carried.Function`, built when absent and let go when the function
// is rewritten.
void DeferFlag(DeferredCarries& carried, const GuestFlagLivenessContext& context, const DeferredFlag& flag,
               RepresentationEnvironment& representations, std::optional<FlagGraph>& graph) {
    if (!graph) graph.emplace(carried.Function, context);
    Deferral deferral(carried.Function, flag, *graph);
    std::set<Key> deferred = deferral.LiveUpdates();
    if (deferred.empty()) return;
    // Only an update some path lets go gains; the others are left where they stand.
    deferral.Run(deferred);
    const std::set<Key> computed = deferral.Computed();
    // An update no path computes is read only by branches, which flag elision fuses with the
    // compare unless one of its operands is written in between (`mr` of a new value into a
    // compared register before the branch): the copies taken at the compare fuse those too.
    const auto fusedWithoutDeferral = [&](const Key& update) {
        for (const Key& at : deferral.BranchesTesting(update)) {
            const std::optional<size_t> b = graph->Cfg->IndexOf(at.BlockLabel);
            FusedCompare fused;
            std::string label;
            int32_t index = -1;
            if (!b || !FlagElision::TryPlanCompareBranchFusion(carried.Function, *graph->Cfg, graph->Cfg->Block(*b),
                                                               graph->LiveOut[*b], representations, fused, label, index))
                return false;
            if (label != update.BlockLabel || index != update.Index) return false;
        }
        return true;
    };
    std::erase_if(deferred, [&](const Key& key) {
        return (!deferral.Dropped().contains(key) && !deferral.PendsIntoALoop(key)) ||
               (!computed.contains(key) && fusedWithoutDeferral(key));
    });
    if (deferred.empty()) return;
    deferral.Run(deferred);
    DeferredCarries next = deferral.Rewrite(representations);
    for (auto& [label, instructions] : carried.OnTableFallback) {
        auto& merged = next.OnTableFallback[label];
        merged.insert(merged.begin(), instructions.begin(), instructions.end());
    }
    carried = std::move(next);
    graph.reset();
}

}  // namespace

DeferredCarries DeferredCarryUpdates::DeferCarryUpdates(const IrFunction& function,
                                                        const GuestAbiContractMap& contracts,
                                                        RepresentationEnvironment& representations) {
    DeferredCarries carried{function, {}};
    if (!function.Blocks() || function.Blocks()->empty()) return carried;
    const GuestFlagLivenessContext context(std::shared_ptr<const GuestAbiContractMap>(std::shared_ptr<void>(), &contracts));
    std::optional<FlagGraph> graph;
    // A flag no instruction updates has nothing to defer: no graph is built for it.
    const auto updates = [&](const DeferredFlag& flag) {
        for (const IrBasicBlock& block : *function.Blocks())
            for (const IrInstructionPtr& instruction : *block.Instructions())
                if (flag.IsUpdate(*instruction)) return true;
        return false;
    };
    if (const DeferredFlag carry = CarryFlag(context); updates(carry))
        DeferFlag(carried, context, carry, representations, graph);
    // The CR fields after the carry, whose computations no longer stand between a compare and
    // its branch; only fields an integer compare sets are walked.
    uint8_t compared = 0;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* compare = instruction->As<IrSetCrField>())
                compared = static_cast<uint8_t>(compared | (1u << FieldOf(compare->FieldIndex())));
    for (int32_t field = 0; field < 8; ++field)
        if ((compared >> field) & 1u)
            DeferFlag(carried, context, CrFieldFlag(field, representations), representations, graph);
    return carried;
}

}  // namespace recomp
