#include "codegen/passes/DeferredCarryUpdates.h"

#include <fmt/format.h>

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
#include "codegen/passes/BlockEdits.h"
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

    static Pending Meet(const Pending& a, const Pending& b) {
        if (a.State == Kind::Unreached) return b;
        if (b.State == Kind::Unreached || a == b) return a;
        return {Kind::None, {}};
    }
};

class Deferral {
public:
    Deferral(const IrFunction& function, const GuestFlagLivenessContext& context)
        : function_(function),
          context_(context),
          cfg_(IrCfg::Build(function)),
          liveness_(GuestFlagLivenessAnalyzer::Analyze(function, *cfg_, context, GuestFlagState::All())),
          headers_(LoopHeaders()) {}

    // The updates whose carry is live right after them.
    std::set<Key> LiveUpdates() const {
        std::set<Key> updates;
        for (size_t b = 0; b < cfg_->BlockCount(); ++b) {
            const std::vector<bool> live = LiveAfter(b);
            const auto& instructions = *cfg_->Block(b).Instructions();
            for (size_t i = 0; i < instructions.size(); ++i)
                if (live[i] && IsCarryUpdate(*instructions[i])) updates.insert({cfg_->Label(b), static_cast<int32_t>(i)});
        }
        return updates;
    }

    // Where each of `deferred` is pending at each block's entry, then where each is computed
    // and which some path lets go.
    void Run(const std::set<Key>& deferred) {
        deferred_ = deferred;
        const size_t count = cfg_->BlockCount();
        in_.assign(count, Pending{});
        out_.assign(count, Pending{});
        // A block the graph does not reach from the entry (a landing pad) starts with nothing
        // pending, as the entry does.
        if (const std::optional<size_t> entry = cfg_->IndexOf(function_.EntryLabel())) in_[*entry] = {Pending::Kind::None, {}};
        Solve();
        for (size_t b = 0; b < count; ++b)
            if (in_[b].State == Pending::Kind::Unreached) {
                in_[b] = {Pending::Kind::None, {}};
                Solve();
            }
        computeAt_.clear();
        onTableFallback_.clear();
        dropped_.clear();
        for (size_t b = 0; b < count; ++b) {
            std::vector<std::pair<size_t, Key>> computes;
            Walk(b, in_[b], &computes);
            if (out_[b].State == Pending::Kind::Update) {
                // A successor that does not go on with it and may read the carry has it computed
                // at the end of this block; one that sets it again first lets it go.
                bool compute = EndMayLeave(*cfg_, b);
                for (size_t s : cfg_->SuccessorIndices(b)) {
                    if (in_[s] == out_[b]) continue;
                    if (liveness_.LiveIn.at(cfg_->Label(s)).Carry)
                        compute = true;
                    else
                        dropped_.insert(out_[b].Update);
                }
                const auto& instructions = *cfg_->Block(b).Instructions();
                if (compute) {
                    const bool terminated = !instructions.empty() && IsTerminator(*instructions.back());
                    computes.emplace_back(terminated ? instructions.size() - 1 : instructions.size(), out_[b].Update);
                } else if (!instructions.empty() && instructions.back()->Is<IrJumpTable>()) {
                    onTableFallback_[b] = out_[b].Update;
                }
            }
            if (!computes.empty()) computeAt_[b] = std::move(computes);
        }
    }

    const std::set<Key>& Dropped() const { return dropped_; }

    DeferredCarries Rewrite(RepresentationEnvironment& representations) const {
        // The copies each deferred update's register operands are taken into, and the update
        // as computed later.
        std::map<Key, IrInstructionPtr> later;
        std::map<Key, std::vector<IrInstructionPtr>> copies;
        for (const Key& key : deferred_) {
            const IrCall& call = *Instruction(key).As<IrCall>();
            auto arguments = std::make_shared<std::vector<IrValue>>();
            for (size_t k = 0; k < call.Arguments()->size(); ++k) {
                const IrValue& argument = (*call.Arguments())[k];
                std::string name;
                if (!IrRegisterDataFlow::TryRegister(argument, name)) {
                    arguments->push_back(argument);
                    continue;
                }
                std::string copy = fmt::format("deferred_carry_{}_{}", later.size(), k);
                representations.Unify(copy, ValueRepresentation::UInt32);
                copies[key].push_back(std::make_shared<IrAssign>(copy, argument));
                arguments->push_back(IrValue::Register(std::move(copy)));
            }
            later.emplace(key, std::make_shared<IrCall>(call.Destination(), call.Target(), std::move(arguments)));
        }
        IgnoreCaseMap<std::vector<IrInstructionPtr>> onTableFallback;
        for (const auto& [b, update] : onTableFallback_) onTableFallback[cfg_->Label(b)].push_back(later.at(update));
        IrFunction rewritten = BlockEdits::ApplyToBlocks(function_, [&](const IrBasicBlock& block) {
            BlockEdits edits;
            const auto& instructions = *block.Instructions();
            for (size_t i = 0; i < instructions.size(); ++i) {
                const auto found = copies.find(Key{block.Label(), static_cast<int32_t>(i)});
                if (!deferred_.contains(Key{block.Label(), static_cast<int32_t>(i)})) continue;
                edits.Removed.insert(i);
                if (found != copies.end()) edits.Insertions[i] = found->second;
            }
            if (const std::optional<size_t> index = cfg_->IndexOf(block.Label()); index && computeAt_.contains(*index))
                for (const auto& [at, update] : computeAt_.at(*index)) edits.Insertions[at].push_back(later.at(update));
            return edits;
        });
        return {std::move(rewritten), std::move(onTableFallback)};
    }

private:
    // The targets of the edges back to a block on the depth-first path from the entry: a
    // pending update never enters a loop there, or each pass would compute what ran once.
    std::vector<bool> LoopHeaders() const {
        const size_t count = cfg_->BlockCount();
        std::vector<bool> headers(count, false);
        std::vector<uint8_t> state(count, 0);  // 0 unseen, 1 on the path, 2 done
        std::vector<std::pair<size_t, size_t>> path;  // block, next successor
        std::vector<size_t> roots;
        if (const std::optional<size_t> entry = cfg_->IndexOf(function_.EntryLabel())) roots.push_back(*entry);
        for (size_t b = 0; b < count; ++b) roots.push_back(b);
        for (size_t root : roots) {
            if (state[root] != 0) continue;
            state[root] = 1;
            path.emplace_back(root, 0);
            while (!path.empty()) {
                auto& [block, next] = path.back();
                const auto& successors = cfg_->SuccessorIndices(block);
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

    void Solve() {
        const std::optional<size_t> entry = cfg_->IndexOf(function_.EntryLabel());
        for (bool changed = true; changed;) {
            changed = false;
            for (size_t b = 0; b < cfg_->BlockCount(); ++b) {
                Pending state = in_[b];
                if (headers_[b] && state.State == Pending::Kind::Unreached) state = {Pending::Kind::None, {}};
                if ((!entry || b != *entry) && !headers_[b])
                    for (size_t p : cfg_->PredecessorIndices(b)) state = Pending::Meet(state, out_[p]);
                if (state.State == Pending::Kind::Unreached) continue;
                const Pending exit = Walk(b, state, nullptr);
                if (state != in_[b] || exit != out_[b]) {
                    in_[b] = state;
                    out_[b] = exit;
                    changed = true;
                }
            }
        }
    }

    const IrInstruction& Instruction(const Key& key) const {
        return *(*cfg_->FindBlock(key.BlockLabel)->Instructions())[static_cast<size_t>(key.Index)];
    }

    // Whether the carry is live right after each instruction of block b.
    std::vector<bool> LiveAfter(size_t b) const {
        const auto& instructions = *cfg_->Block(b).Instructions();
        std::vector<bool> live(instructions.size(), false);
        bool carry = liveness_.LiveOut.at(cfg_->Label(b)).Carry;
        for (size_t i = instructions.size(); i-- > 0;) {
            live[i] = carry;
            if (GuestFlagLivenessAnalyzer::Kills(*instructions[i]).Carry) carry = false;
            if (GuestFlagLivenessAnalyzer::Reads(*instructions[i], context_).Carry) carry = true;
        }
        return live;
    }

    // The block's walk from `state`: the state it leaves, and (when `computes` is given) the
    // indices before which a pending update is computed inside it; the updates it lets go
    // are noted then too.
    Pending Walk(size_t b, Pending state, std::vector<std::pair<size_t, Key>>* computes) {
        const auto& instructions = *cfg_->Block(b).Instructions();
        const std::vector<bool> live = LiveAfter(b);
        bool liveBefore = liveness_.LiveIn.at(cfg_->Label(b)).Carry;
        for (size_t i = 0; i < instructions.size(); ++i) {
            const IrInstruction& instruction = *instructions[i];
            const Key key{cfg_->Label(b), static_cast<int32_t>(i)};
            if (state.State == Pending::Kind::Update) {
                if (!liveBefore) {
                    // Set again before anyone reads it, on every path from here.
                    if (computes) dropped_.insert(state.Update);
                    state = {Pending::Kind::None, {}};
                } else if (!LeavesXerAlone(instruction, context_)) {
                    if (computes) computes->emplace_back(i, state.Update);
                    state = {Pending::Kind::None, {}};
                }
            }
            if (deferred_.contains(key))
                state = {Pending::Kind::Update, key};
            else if (GuestFlagLivenessAnalyzer::Kills(instruction).Carry)
                state = {Pending::Kind::None, {}};
            liveBefore = live[i];
        }
        return state;
    }

    const IrFunction& function_;
    const GuestFlagLivenessContext& context_;
    IrCfgPtr cfg_;
    GuestFlagLivenessResult liveness_;
    std::vector<bool> headers_;
    std::set<Key> deferred_;
    std::vector<Pending> in_, out_;
    std::map<size_t, std::vector<std::pair<size_t, Key>>> computeAt_;
    std::map<size_t, Key> onTableFallback_;
    std::set<Key> dropped_;
};

}  // namespace

DeferredCarries DeferredCarryUpdates::DeferCarryUpdates(const IrFunction& function,
                                                        const GuestAbiContractMap& contracts,
                                                        RepresentationEnvironment& representations) {
    DeferredCarries unchanged{function, {}};
    if (!function.Blocks() || function.Blocks()->empty()) return unchanged;
    const GuestFlagLivenessContext context(std::shared_ptr<const GuestAbiContractMap>(std::shared_ptr<void>(), &contracts));
    Deferral deferral(function, context);
    std::set<Key> deferred = deferral.LiveUpdates();
    if (deferred.empty()) return unchanged;
    // Only an update some path lets go gains; the others are left where they stand.
    deferral.Run(deferred);
    std::erase_if(deferred, [&](const Key& key) { return !deferral.Dropped().contains(key); });
    if (deferred.empty()) return unchanged;
    deferral.Run(deferred);
    return deferral.Rewrite(representations);
}

}  // namespace recomp
