/*
 * Infers from a function's IR which registers it reads before writing them, taken as its
 * arguments, and which of f1 to f13 reach a scalar float use. The first is a backward liveness
 * fixpoint over successors, fed by the Visit helpers that list each instruction's reads and
 * writes. The second is a forward fixpoint over predecessors in which each float register carries
 * a mask of the arguments it may hold. Both number the blocks through IndexBlocks and ask the
 * callee provider about calls, so facts about callees shape the result for their callers.
 */
#include "native/GuestFunctionAbiInference.h"

#include <algorithm>
#include <bit>
#include <optional>

#include <fmt/format.h>

#include "analysis/GuestSaveRestoreThunks.h"
#include "analysis/PpcFloatCallSemantics.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/GuestTargetParser.h"
#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {
namespace {

using Inference = GuestFunctionAbiInference;

std::string_view Strip(std::string_view name) noexcept { return RegisterNameUtils::StripNumericSuffix(name); }

bool AllDigits(std::string_view text) noexcept {
    // all_of is true for empty text, so the separate test is what stops a bare "r" or "f" from
    // passing as a numbered register.
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check; the register tests call it with at most two
// digits.
int DecimalOf(std::string_view digits) noexcept {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// A register value's name; none (empty) for any other value and for a blank name.
std::string_view RegisterOf(const IrValue& value) noexcept {
    const std::string_view name = value.Name();
    return value.IsRegisterKind() && !IsBlank(name) ? name : std::string_view();
}

// The first register of a save/restore run entry, when the address is one.
std::optional<int32_t> ThunkFirstRegister(const std::optional<GuestSaveRestoreThunkRange>& range, uint32_t address) {
    if (!range) return std::nullopt;
    std::optional<int32_t> first = range->RegisterAt(address);
    // Numbers above 31 name no register, and InlineThunkDefs counts from this value up to 31.
    if (!first || *first > 31) return std::nullopt;
    return first;
}

// A symbolic target that does not parse as an address gives nothing, so only calls by address can
// be recognised as thunks.
std::optional<uint32_t> CallAddress(const IrCall& call) noexcept {
    uint32_t address = 0;
    if (!GuestTargetParser::TryParseAddress(call.Target(), address)) return std::nullopt;
    return address;
}

// Function blocks by label ignoring case, and each block's neighbours (by `edges` of the
// graph) as indices of the function's blocks; labels naming no block are left out.
struct BlockIndex {
    IgnoreCaseMap<size_t> ByLabel;
    std::vector<std::vector<size_t>> Neighbours;
};

// Liveness pulls facts back from successors, the scalar analysis pulls them forward from
// predecessors.
enum class Edges { Successors, Predecessors };

// With failOnRepeat a repeated label is an error; otherwise the last block bearing it owns the
// label and edges lead there. Both callers keep self-edges, so a block that loops to itself feeds
// its own state back.
BlockIndex IndexBlocks(const IrFunction& function, const IrCfg& graph, Edges edges, bool failOnRepeat,
                       bool skipSelf) {
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    BlockIndex index;
    index.ByLabel.reserve(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        auto [it, added] = index.ByLabel.insert_or_assign(blocks[i].Label(), i);
        if (!added && failOnRepeat)
            Fail(ErrorKind::InvalidArgument,
                 fmt::format("Block label '{}' occurs more than once in {}.", blocks[i].Label(), function.Name()));
    }
    index.Neighbours.resize(blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const std::string& label = blocks[i].Label();
        std::vector<std::string> labels =
            edges == Edges::Successors ? graph.Successors(label) : graph.Predecessors(label);
        for (const std::string& other : labels) {
            if (skipSelf && IgnoreCaseEqual{}(other, label)) continue;
            auto it = index.ByLabel.find(other);
            if (it != index.ByLabel.end()) index.Neighbours[i].push_back(it->second);
        }
    }
    return index;
}

// Register names numbered in the order first met, ignoring case.
class NameNumbers {
public:
    // Numbers are dense from 0 so that they can serve as bit positions. A new name takes the
    // current size as its number before it is appended, which keeps numbers_ and names_ in step;
    // "R3" after "r3" gets the same number and the first spelling stays.
    size_t Number(std::string_view name) {
        auto it = numbers_.find(name);
        if (it != numbers_.end()) return it->second;
        numbers_.emplace(std::string(name), names_.size());
        names_.emplace_back(name);
        return names_.size() - 1;
    }
    size_t Count() const noexcept { return names_.size(); }
    const std::string& Name(size_t number) const noexcept { return names_[number]; }

private:
    IgnoreCaseMap<size_t> numbers_;
    std::vector<std::string> names_;
};

// The alias masks of the scalar-float analysis: one per key, -1 for "no argument's value".
class AliasState {
public:
    // Real masks use bits 0 to 12 and are never negative, so -1 cannot be mistaken for one. It has
    // all bits set, so it must be skipped, not OR-ed, when masks are merged or recorded.
    static constexpr int32_t kNone = -1;

    // The argument registers are entered first so that keys 0 to 12 are f1 to f13, which
    // InitialState relies on. All other float names are collected here too, so the key count is
    // final before a state vector is sized.
    AliasState(const IrFunction& function) {
        for (const std::string& name : Inference::FloatArgumentRegisters()) Key(name);
        for (const IrBasicBlock& block : *function.Blocks())
            for (const IrInstructionPtr& instruction : *block.Instructions()) CollectKeys(*instruction);
    }

    size_t KeyCount() const noexcept { return keys_.size(); }
    // Names that are not float registers, or were not collected, have no key; callers take that as
    // nothing to track, which lets them pass integer registers without a check.
    std::optional<size_t> KeyOf(std::string_view name) const {
        name = Strip(name);
        if (!Inference::IsFloatRegister(name)) return std::nullopt;
        auto it = keys_.find(name);
        if (it == keys_.end()) return std::nullopt;
        return it->second;
    }

    std::vector<int32_t> EmptyState() const { return std::vector<int32_t>(keys_.size(), kNone); }
    std::vector<int32_t> InitialState() const {
        std::vector<int32_t> state = EmptyState();
        // On entry each argument register holds just its own argument: f1 has mask 1, f3 has 4 and
        // f13 has 4096. Further registers start at kNone.
        for (size_t i = 0; i < Inference::kFloatArgumentCount; ++i) state[i] = int32_t{1} << i;
        return state;
    }

private:
    void Key(std::string_view name) {
        name = Strip(name);
        if (Inference::IsFloatRegister(name) && !keys_.contains(name)) keys_.emplace(std::string(name), keys_.size());
    }
    void KeyValue(const IrValue& value) {
        if (const std::string_view name = RegisterOf(value); !name.empty()) Key(name);
    }
    void KeyValues(const IrValueList& values) {
        if (values)
            for (const IrValue& value : *values) KeyValue(value);
    }

    // Covers the same instruction kinds and operands that ScalarArgumentTransfer looks up. A kind
    // handled there but not here would have no key for its registers and would be ignored without
    // an error.
    void CollectKeys(const IrInstruction& instruction) {
        if (const auto* assign = instruction.As<IrAssign>()) {
            Key(assign->Destination());
            KeyValue(assign->Value());
        } else if (const auto* binary = instruction.As<IrBinary>()) {
            Key(binary->Destination());
            KeyValue(binary->Left());
            KeyValue(binary->Right());
        } else if (const auto* load = instruction.As<IrLoad>()) {
            Key(load->Destination());
        } else if (const auto* store = instruction.As<IrStore>()) {
            KeyValue(store->Source());
        } else if (const auto* call = instruction.As<IrCall>()) {
            KeyValues(call->Arguments());
            Key(call->Destination());
        } else if (const auto* indirect = instruction.As<IrIndirectCall>()) {
            KeyValues(indirect->Arguments());
            Key(indirect->Destination());
        } else if (const auto* compare = instruction.As<IrSetCrField>()) {
            KeyValue(compare->Left());
            KeyValue(compare->Right());
        } else if (const auto* phi = instruction.As<IrPhi>()) {
            Key(phi->Destination());
        }
    }

    IgnoreCaseMap<size_t> keys_;
};

// One pass's transfer of the scalar-float analysis over one state.
class ScalarArgumentTransfer {
public:
    ScalarArgumentTransfer(const AliasState& keys, const IGuestFunctionAbiProvider& callees, uint32_t& result)
        : keys_(keys), callees_(callees), result_(result) {}

    // Applies one instruction to the state. Reads are marked before the destination is cleared,
    // because f1 = f1 + f2 uses the old f1. The method is const, yet it adds bits to the shared
    // result through a reference; bits are never removed, so running a block again in a later pass
    // is harmless.
    void Process(const IrInstruction& instruction, std::vector<int32_t>& state) const {
        if (const auto* assign = instruction.As<IrAssign>()) {
            // A plain copy is not a scalar use in itself; it only passes the mask on to the new
            // register.
            PropagateFloatAlias(*assign, state);
        } else if (const auto* binary = instruction.As<IrBinary>()) {
            MarkScalarUse(binary->Left(), state);
            MarkScalarUse(binary->Right(), state);
            Kill(binary->Destination(), state);
        } else if (const auto* load = instruction.As<IrLoad>()) {
            Kill(load->Destination(), state);
        } else if (const auto* store = instruction.As<IrStore>()) {
            // Only stores of 4 or 8 bytes count as scalar uses; an integer source has no key and
            // marks nothing.
            if (store->SizeBytes() == 4 || store->SizeBytes() == 8) MarkScalarUse(store->Source(), state);
        } else if (const auto* call = instruction.As<IrCall>()) {
            ProcessCall(*call, state);
            Kill(call->Destination(), state);
        } else if (const auto* indirect = instruction.As<IrIndirectCall>()) {
            // Nothing is known about the callee here, so each float argument handed over counts as
            // a scalar use, unlike a direct call to an unknown guest function, which marks none.
            // f1 is then cleared as the possible result.
            if (indirect->Arguments())
                for (const IrValue& argument : *indirect->Arguments()) MarkScalarUse(argument, state);
            Kill("f1", state);
            Kill(indirect->Destination(), state);
        } else if (const auto* compare = instruction.As<IrSetCrField>()) {
            MarkScalarUse(compare->Left(), state);
            MarkScalarUse(compare->Right(), state);
        } else if (const auto* phi = instruction.As<IrPhi>()) {
            // A phi's result counts as no argument's value; its inputs are neither marked nor
            // passed on.
            Kill(phi->Destination(), state);
        }
    }

private:
    void Kill(std::string_view name, std::vector<int32_t>& state) const {
        if (auto key = keys_.KeyOf(name)) state[*key] = AliasState::kNone;
    }

    void MarkScalarUse(const IrValue& value, const std::vector<int32_t>& state) const {
        const std::string_view name = RegisterOf(value);
        if (name.empty()) return;
        auto key = keys_.KeyOf(name);
        if (!key) return;
        int32_t mask = state[*key];
        // kNone cast to unsigned would report all arguments at once, so it has to be stopped here.
        // A mask of 5 reports both f1 and f3.
        if (mask == AliasState::kNone || mask == 0) return;
        result_ |= static_cast<uint32_t>(mask);
    }

    // After f5 = f1, f5 carries mask 1, so a later scalar use of f5 is credited to f1. A constant
    // or a source that is not a tracked float leaves kNone, which also wipes what the destination
    // held before.
    void PropagateFloatAlias(const IrAssign& assign, std::vector<int32_t>& state) const {
        auto destination = keys_.KeyOf(assign.Destination());
        if (!destination) return;
        int32_t mask = AliasState::kNone;
        if (const std::string_view source = RegisterOf(assign.Value()); !source.empty())
            if (auto key = keys_.KeyOf(source)) mask = state[*key];
        state[*destination] = mask;
    }

    void ProcessCall(const IrCall& call, std::vector<int32_t>& state) const {
        if (!Inference::IsGuestCallTarget(call.Target())) {
            // A runtime helper leaves f1 alone; only scalar consumers use their operands.
            if (Inference::IsScalarHelperConsumer(call.Target()) && call.Arguments())
                for (const IrValue& argument : *call.Arguments()) MarkScalarUse(argument, state);
            return;
        }
        SharedGuestFunctionAbi abi;
        // For an unknown guest callee no argument is marked, since how it reads them is not known,
        // but f1 is assumed to be overwritten by its result.
        if (!callees_.TryGetGuestFunctionAbi(call.Target(), abi) || !abi) {
            Kill("f1", state);
            return;
        }
        if (call.Arguments())
            for (const IrValue& argument : *call.Arguments()) {
                const std::string_view name = RegisterOf(argument);
                // The set holds base names and is searched directly, so the version suffix has to
                // come off first.
                if (!name.empty() && abi->ScalarFloatArgumentRegisters().contains(Strip(name)))
                    MarkScalarUse(argument, state);
            }
        // A known callee that returns no float leaves the mask of f1 in place, so a use after the
        // call can still be credited to the argument.
        if (abi->ReturnsFloat()) Kill("f1", state);
    }

    const AliasState& keys_;
    const IGuestFunctionAbiProvider& callees_;
    uint32_t& result_;  // bit i: argument i reached a scalar use
};

}  // namespace

// Index i is register f(i + 1), the same numbering as the mask bits.
const std::array<std::string, GuestFunctionAbiInference::kFloatArgumentCount>&
GuestFunctionAbiInference::FloatArgumentRegisters() {
    static const std::array<std::string, kFloatArgumentCount> names = [] {
        std::array<std::string, kFloatArgumentCount> built;
        for (size_t i = 0; i < kFloatArgumentCount; ++i) built[i] = fmt::format("f{}", i + 1);
        return built;
    }();
    return names;
}

// Accepts r0 to r31 and f0 to f31 with a lower-case prefix. The length limit rejects a versioned
// name such as r3_1, so callers have to strip it first.
bool GuestFunctionAbiInference::IsGprOrFprRegister(std::string_view name) noexcept {
    if (name.size() < 2 || name.size() > 3 || (name[0] != 'r' && name[0] != 'f')) return false;
    std::string_view number = name.substr(1);
    return AllDigits(number) && DecimalOf(number) < 32;
}

bool GuestFunctionAbiInference::IsFloatRegister(std::string_view name) noexcept {
    if (name.empty() || name[0] != 'f') return false;
    std::string_view number = name.substr(1);
    if (!AllDigits(number)) return false;
    // The length is tested before the value, which keeps DecimalOf to two digits: f31 passes, f32
    // and f100 do not.
    return number.size() == 1 || (number.size() == 2 && DecimalOf(number) < 32);
}

bool GuestFunctionAbiInference::IsGuestRegisterName(std::string_view name) noexcept {
    if (IsBlank(name)) return false;
    if (IsGprOrFprRegister(name)) return true;
    // Whole condition fields cr0 to cr7 qualify, in either case; a single bit such as cr0lt is too
    // long and does not.
    if (name.size() == 3 && StartsWithIgnoreCase(name, "cr") && name[2] >= '0' && name[2] <= '7') return true;
    for (std::string_view special : {"cr", "lr", "ctr", "xer", "fpscr"})
        if (EqualsIgnoreCase(name, special)) return true;
    return false;
}

// A target is guest code when it parses as an address, starts with a hex prefix even if the rest
// does not parse, or starts with func_. ProcessCall treats other names as runtime helpers.
bool GuestFunctionAbiInference::IsGuestCallTarget(std::string_view target) noexcept {
    if (IsBlank(target)) return false;
    uint32_t address = 0;
    if (GuestTargetParser::TryParseAddress(target, address)) return true;
    std::string_view trimmed = Trim(target);
    return trimmed.starts_with("0x") || trimmed.starts_with("0X") || StartsWithIgnoreCase(target, "func_");
}

bool GuestFunctionAbiInference::IsScalarHelperConsumer(std::string_view helper) noexcept {
    // A helper that matches both tests counts as paired, so its operands are not taken as scalar
    // uses.
    return !PpcFloatCallSemantics::IsPairedConsumerTarget(helper) &&
           PpcFloatCallSemantics::IsScalarFloatConsumerTarget(helper);
}

// True when the target lies in the general or float register save run and maps to a register up to
// 31. A range that is not set matches nothing.
bool GuestFunctionAbiInference::IsInlineSaveThunk(const IrCall& call) {
    auto address = CallAddress(call);
    if (!address) return false;
    const GuestSaveRestoreThunks& thunks = GuestSaveRestoreThunks::Current();
    return ThunkFirstRegister(thunks.SaveGpr(), *address) || ThunkFirstRegister(thunks.SaveFpr(), *address);
}

// Lists the registers a restore thunk reloads: entering at register 29 of the general run gives
// r29, r30 and r31. The float run is tried only if the general one does not match, and any other
// call gives an empty list.
std::vector<std::string> GuestFunctionAbiInference::InlineThunkDefs(const IrCall& call) {
    std::vector<std::string> defs;
    auto address = CallAddress(call);
    if (!address) return defs;
    const GuestSaveRestoreThunks& thunks = GuestSaveRestoreThunks::Current();
    char prefix = 'r';
    std::optional<int32_t> first = ThunkFirstRegister(thunks.RestoreGpr(), *address);
    if (!first) {
        first = ThunkFirstRegister(thunks.RestoreFpr(), *address);
        prefix = 'f';
    }
    if (first)
        for (int32_t n = *first; n <= 31; ++n) defs.push_back(fmt::format("{}{}", prefix, n));
    return defs;
}

namespace {

// The call's arguments for the liveness: without the register arguments a known callee
// with a known argument set does not take.
template <typename Visit>
void VisitCallArguments(const IrCall& call, const IGuestFunctionAbiProvider& callees, Visit&& visit) {
    if (!call.Arguments()) return;
    SharedGuestFunctionAbi abi;
    const IgnoreCaseSet* taken = nullptr;
    // The filter applies only when a guest callee is found and its argument set is not empty;
    // otherwise all arguments are visited. The pointer reaches into the ABI object, so abi must
    // stay alive through the loop below.
    if (Inference::IsGuestCallTarget(call.Target()) && callees.TryGetGuestFunctionAbi(call.Target(), abi) && abi &&
        !abi->ArgumentRegisters().empty())
        taken = &abi->ArgumentRegisters();
    for (const IrValue& argument : *call.Arguments()) {
        const std::string_view name = RegisterOf(argument);
        // Only register arguments can be dropped. For a call carrying the full 21 registers, r3 to
        // r10 and f1 to f13, a callee known to take r3 and f1 leaves just those two; without this
        // the caller would seem to need all the others as well.
        if (taken && !name.empty() && !taken->contains(Strip(name))) continue;
        visit(argument);
    }
}

// The operands an instruction names, stripped, in table order: the registers a kind implies
// (a compare's XER and field) carry no arguments, a blank name names nothing, and a branch
// condition counts only when it is a register.
template <typename Visit>
void VisitOperands(const IrInstruction& instruction, bool uses, Visit&& visit) {
    auto each = [&](IrOperand operand) {
        if (operand.Form == IrOperandForm::Implied || IsBlank(operand.Name)) return;
        std::string_view name = Strip(operand.Name);
        if (operand.Form == IrOperandForm::Condition && !Inference::IsGuestRegisterName(name)) return;
        visit(name);
    };
    if (uses) IrRegisterDataFlow::ForEachUseOperand(instruction, each);
    else IrRegisterDataFlow::ForEachDefinitionOperand(instruction, each);
}

// The registers an instruction reads, stripped, in table order.
template <typename Visit>
void VisitUses(const IrInstruction& instruction, const IGuestFunctionAbiProvider& callees, Visit&& visit) {
    const auto* call = instruction.As<IrCall>();
    // Direct calls bypass the operand table so that the callee filter can apply; indirect calls
    // have no known callee and go through the table with the rest.
    if (call == nullptr) return VisitOperands(instruction, true, visit);
    // A save thunk's stores keep the caller's registers; they are not argument reads.
    if (!Inference::IsInlineSaveThunk(*call))
        VisitCallArguments(*call, callees, [&](const IrValue& argument) {
            if (const std::string_view name = RegisterOf(argument); !name.empty()) visit(Strip(name));
        });
}

constexpr std::array<std::string_view, 3> kCallResults = {"r3", "r4", "f1"};

// The registers an instruction writes, stripped, in table order.
template <typename Visit>
void VisitDefs(const IrInstruction& instruction, Visit&& visit) {
    VisitOperands(instruction, false, visit);
    if (const auto* call = instruction.As<IrCall>()) {
        // A save thunk writes nothing beyond its stated destination. Were r3, r4 and f1 counted as
        // written by it, a register save at the start of a function would hide the real arguments
        // read afterwards.
        if (!Inference::IsInlineSaveThunk(*call)) {
            for (const std::string& reloaded : Inference::InlineThunkDefs(*call)) visit(reloaded);
            // A guest callee returns in r3/r4 or f1; whatever the caller reads there after
            // the call is the callee's result, not the caller's own argument.
            if (Inference::IsGuestCallTarget(call->Target()))
                for (std::string_view result : kCallResults) visit(result);
        }
    } else if (instruction.Is<IrIndirectCall>()) {
        // The target is unknown, so the usual result registers are assumed to be overwritten, and
        // no thunk test is possible.
        for (std::string_view result : kCallResults) visit(result);
    }
}

}  // namespace

// List form of the visitor, in call order and with non-register arguments kept.
std::vector<IrValue> GuestFunctionAbiInference::CallArgumentsForArgumentInference(
    const IrCall& call, const IGuestFunctionAbiProvider& callees) {
    std::vector<IrValue> arguments;
    VisitCallArguments(call, callees, [&](const IrValue& argument) { arguments.push_back(argument); });
    return arguments;
}

// Collects the reads the liveness below works from; names are stripped and repeats are kept.
std::vector<std::string> GuestFunctionAbiInference::InstructionRegisterUsesForArgumentInference(
    const IrInstruction& instruction, const IGuestFunctionAbiProvider& callees) {
    std::vector<std::string> uses;
    VisitUses(instruction, callees, [&](std::string_view name) { uses.emplace_back(name); });
    return uses;
}

// Collects the matching writes. Repeats are kept, so a guest call whose destination is r3 can list
// r3 both as destination and as implied result.
std::vector<std::string> GuestFunctionAbiInference::InstructionRegisterDefsForArgumentInference(
    const IrInstruction& instruction) {
    std::vector<std::string> defs;
    VisitDefs(instruction, [&](std::string_view name) { defs.emplace_back(name); });
    return defs;
}

// A register live on entry is one that some path reads before writing, and is therefore taken as
// an argument. Repeated block labels are rejected, because an edge could not tell such blocks
// apart.
IgnoreCaseSet GuestFunctionAbiInference::InferArgumentRegisters(const IrFunction& function, const IrCfg& graph,
                                                                const IGuestFunctionAbiProvider& callees) {
    BlockIndex index = IndexBlocks(function, graph, Edges::Successors, true, false);
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();

    // Uses and definitions per block as name numbers, then the bit sets once the name
    // count is known.
    NameNumbers names;
    std::vector<std::vector<size_t>> blockUses(blocks.size()), blockDefs(blocks.size());
    // Storing the block number plus one leaves 0 for "never written" and saves clearing the table
    // for each block.
    std::vector<size_t> writtenIn;  // per name: 1 + the last block that wrote it
    for (size_t b = 0; b < blocks.size(); ++b) {
        auto number = [&](std::string_view name) {
            size_t n = names.Number(name);
            if (n >= writtenIn.size()) writtenIn.resize(n + 1, 0);
            return n;
        };
        for (const IrInstructionPtr& instruction : *blocks[b].Instructions()) {
            // Reads come before the writes of the same instruction, so r3 = r3 + 1 counts as a
            // read of the incoming r3. A read after a write in the same block is left out, since
            // it sees the block's own value.
            VisitUses(*instruction, callees, [&](std::string_view name) {
                size_t n = number(name);
                if (writtenIn[n] != b + 1) blockUses[b].push_back(n);
            });
            VisitDefs(*instruction, [&](std::string_view name) {
                size_t n = number(name);
                writtenIn[n] = b + 1;
                blockDefs[b].push_back(n);
            });
        }
    }

    // Rounds up to whole 64-bit words: 70 names need (70 + 63) / 64 = 2. At least one word is kept
    // even when no name was met.
    const size_t words = std::max<size_t>(1, (names.Count() + 63) / 64);
    std::vector<uint64_t> uses(blocks.size() * words, 0), defs(blocks.size() * words, 0),
        liveIn(blocks.size() * words, 0);
    auto set = [&](std::vector<uint64_t>& bits, size_t block, size_t number) {
        // Each block owns a row of words. With 2 words per row, name 70 of block 2 is word 2 * 2 +
        // 1 = 5, bit 6.
        bits[block * words + number / 64] |= uint64_t{1} << (number % 64);
    };
    for (size_t b = 0; b < blocks.size(); ++b) {
        for (size_t number : blockUses[b]) set(uses, b, number);
        for (size_t number : blockDefs[b]) set(defs, b, number);
    }

    std::vector<uint64_t> next(words);
    // Live sets only gain bits and are finite, so the passes must end; a pass without a change is
    // the solution.
    for (bool changed = true; changed;) {
        changed = false;
        // Counts down to block 0 without the unsigned index wrapping. Liveness flows backwards, so
        // going from the last block lets a fresh result reach earlier blocks within the same pass.
        for (size_t b = blocks.size(); b-- > 0;) {
            std::fill(next.begin(), next.end(), 0);
            for (size_t successor : index.Neighbours[b])
                for (size_t w = 0; w < words; ++w) next[w] |= liveIn[successor * words + w];
            for (size_t w = 0; w < words; ++w) {
                // Live at the start is what the block reads first, plus what its successors need
                // and it does not write. If a successor needs r3 and r4 and this block writes r4,
                // only r3 passes through.
                uint64_t value = uses[b * words + w] | (next[w] & ~defs[b * words + w]);
                if (value != liveIn[b * words + w]) {
                    liveIn[b * words + w] = value;
                    changed = true;
                }
            }
        }
    }

    IgnoreCaseSet result;
    auto entry = index.ByLabel.find(function.EntryLabel());
    // An entry label that names no block gives an empty set, not an error.
    if (entry == index.ByLabel.end()) return result;
    // Only general and float registers can be arguments, so a live lr or condition field is
    // dropped here.
    for (size_t number = 0; number < names.Count(); ++number)
        if ((liveIn[entry->second * words + number / 64] >> (number % 64)) & 1u)
            if (IsGprOrFprRegister(names.Name(number))) result.insert(names.Name(number));
    return result;
}

// Finds the float arguments whose value may reach a scalar use, following copies between registers
// and across blocks. Repeated labels are tolerated here, unlike in the liveness above.
IgnoreCaseSet GuestFunctionAbiInference::InferScalarFloatArguments(const IrFunction& function, const IrCfg& graph,
                                                                   const IGuestFunctionAbiProvider& callees) {
    BlockIndex index = IndexBlocks(function, graph, Edges::Predecessors, false, false);
    const std::vector<IrBasicBlock>& blocks = *function.Blocks();
    AliasState keys(function);
    uint32_t found = 0;
    // The transfer keeps references to keys and found, so both must outlive it; found gathers the
    // answer while the passes run.
    ScalarArgumentTransfer transfer(keys, callees, found);

    std::vector<bool> isEntry(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) isEntry[b] = EqualsIgnoreCase(blocks[b].Label(), function.EntryLabel());
    const std::vector<int32_t> initial = keys.InitialState();
    const std::vector<int32_t> empty = keys.EmptyState();
    std::vector<std::vector<int32_t>> in(blocks.size()), out(blocks.size());
    for (size_t b = 0; b < blocks.size(); ++b) in[b] = out[b] = isEntry[b] ? initial : empty;

    std::vector<int32_t> state;
    // Repeats until neither the incoming nor the outgoing state of a block changes, so that masks
    // carried round a loop are seen by the blocks at its head.
    for (bool changed = true; changed;) {
        changed = false;
        for (size_t b = 0; b < blocks.size(); ++b) {
            // The entry restarts from the arguments in each pass, and edges leading back to it add
            // nothing.
            if (isEntry[b]) {
                state = initial;
            } else {
                state = empty;
                for (size_t predecessor : index.Neighbours[b])
                    for (size_t k = 0; k < state.size(); ++k) {
                        int32_t mask = out[predecessor][k];
                        if (mask == AliasState::kNone) continue;
                        // The merge is a union, meaning "may hold": f5 holding f1 on one path (1)
                        // and f2 on another (2) gets 3. A path on which it holds no argument does
                        // not erase the others.
                        state[k] = state[k] == AliasState::kNone ? mask : state[k] | mask;
                    }
            }
            // Must be compared before the instructions run, because they change state in place
            // into the outgoing state.
            if (state != in[b]) {
                in[b] = state;
                changed = true;
            }
            for (const IrInstructionPtr& instruction : *blocks[b].Instructions()) transfer.Process(*instruction, state);
            if (state != out[b]) {
                // Moving is allowed because the next block assigns state afresh before reading it.
                out[b] = std::move(state);
                changed = true;
            }
        }
    }

    IgnoreCaseSet result;
    // Turns mask bits back into names: found = 5 has bits 0 and 2 set and gives f1 and f3.
    for (size_t i = 0; i < kFloatArgumentCount; ++i)
        if ((found >> i) & 1u) result.insert(FloatArgumentRegisters()[i]);
    return result;
}

}  // namespace recomp
