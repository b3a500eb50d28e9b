#include "codegen/calls/FloatNanDeferral.h"

#include <fmt/format.h>

#include <array>
#include <map>
#include <unordered_map>
#include <utility>

#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/registers/RegisterNames.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kHostNanForms = {{
    {"PpcFaddInline", "PpcFaddHostNanInline"},
    {"PpcFsubInline", "PpcFsubHostNanInline"},
    {"PpcFmulInline", "PpcFmulHostNanInline"},
    {"PpcFdivInline", "PpcFdivHostNanInline"},
    {"PpcFmaddInline", "PpcFmaddHostNanInline"},
    {"PpcFmsubInline", "PpcFmsubHostNanInline"},
    {"PpcFnmaddInline", "PpcFnmaddHostNanInline"},
    {"PpcFnmsubInline", "PpcFnmsubHostNanInline"},
}};

struct Member {
    int32_t Sequence = 0;
    int32_t Index = 0;
    // Per argument of the helper (in the order it is written): the index of the operation
    // of the same sequence whose result it reads, or -1 for a value from outside.
    std::vector<int32_t> Sources;
    // The last operation only: the operations whose results are in registers after it, and
    // those of them whose results are tested.
    bool Last = false;
    std::vector<int32_t> Live;
    std::vector<int32_t> Tested;
};

// What the block's emission remembers of a sequence: each operation's text pieces.
struct Emitted {
    std::string Helper;
    std::string Destination;
    std::vector<std::string> Arguments;  // the second computation's, context first when taken
};

struct BlockState {
    std::unordered_map<const IrCall*, Member> Members;
    std::map<int32_t, std::vector<Emitted>> Sequences;
    std::string LoopFpscr;  // FPSCR as the block's loop read it on entry, or empty
};

BlockState& State() {
    static thread_local BlockState state;
    return state;
}

std::string BaseName(std::string_view name) { return RegisterNames::GetRegisterBaseName(std::string(name)); }

bool IsFpr(std::string_view name) { return RegisterNames::IsFloatRegister(BaseName(name)); }

// The in-place double-precision form a call expands to, when it is one a sequence may hold.
const ScalarInlineSpec* DeferrableSpec(const IrCall& call) {
    const ScalarInlineSpec* spec = InlineCallSpecs::FindScalar(call.Target());
    if (spec == nullptr || spec->Kind != ScalarInlineKind::HelperCall || !spec->TakesContext || !spec->Helper ||
        FloatNanDeferral::HostNanForm(*spec->Helper).empty())
        return nullptr;
    if (call.Destination().empty() || !IsFpr(call.Destination())) return nullptr;
    for (int32_t k : spec->ArgumentOrder) {
        if (k < 0 || static_cast<size_t>(k) >= call.Arguments()->size()) return nullptr;
        const IrValue& value = (*call.Arguments())[static_cast<size_t>(k)];
        std::string_view name;
        if (IrRegisterDataFlow::TryRegister(value, name)) {
            if (!IsFpr(name)) return nullptr;
        } else if (value.Kind() != IrValue::kConstKind) {
            return nullptr;
        }
    }
    return spec;
}

// Instructions that may stand between the operations of a sequence: they read no FPR, and
// neither call anything that could change FPSCR nor leave the block.
bool MayStandBetween(const IrInstruction& instruction) {
    if (!IsStraightLineKind(instruction.KindId())) return false;
    bool readsFpr = false;
    IrRegisterDataFlow::ForEachUse(instruction, [&readsFpr](std::string_view name) {
        readsFpr = IsFpr(name);
        return !readsFpr;
    });
    return !readsFpr;
}

class SequenceFinder {
public:
    explicit SequenceFinder(BlockState& state) : state_(state) {}

    void Add(const IrCall& call, const ScalarInlineSpec& spec) {
        Member member;
        member.Sequence = sequence_;
        member.Index = static_cast<int32_t>(calls_.size());
        for (int32_t k : spec.ArgumentOrder) {
            const IrValue& value = (*call.Arguments())[static_cast<size_t>(k)];
            std::string_view name;
            int32_t source = -1;
            if (IrRegisterDataFlow::TryRegister(value, name))
                if (auto found = current_.find(BaseName(name)); found != current_.end()) source = found->second;
            member.Sources.push_back(source);
        }
        current_[BaseName(call.Destination())] = member.Index;
        calls_.push_back(&call);
        members_.push_back(std::move(member));
    }

    void Overwrite(const IrInstruction& instruction) {
        IrRegisterDataFlow::ForEachDefinition(instruction, [this](std::string_view name) {
            current_.erase(BaseName(name));
            return true;
        });
    }

    // A NaN result is seen if it stays in a register or an operation that reads it as an
    // operand (not as the destination kept under an enabled exception, which the result
    // does not depend on) has a NaN result that is seen. The results to test are the ones
    // in registers that no later test would find; a sequence is worth its constants when
    // it tests fewer results than it has operations.
    void Close() {
        const size_t count = calls_.size();
        std::vector<bool> live(count, false), found(count, false);
        for (const auto& [name, index] : current_) live[static_cast<size_t>(index)] = true;
        std::vector<int32_t> tested;
        for (size_t m = count; m-- > 0;) {
            for (size_t r = m + 1; r < count && !found[m]; ++r) {
                const std::vector<int32_t>& sources = members_[r].Sources;
                for (size_t k = 0; k + 1 < sources.size(); ++k)
                    if (sources[k] == static_cast<int32_t>(m) && found[r]) found[m] = true;
            }
            if (!found[m] && live[m]) {
                found[m] = true;
                tested.push_back(static_cast<int32_t>(m));
            }
        }
        if (count >= 2 && tested.size() < count) {
            Member& last = members_.back();
            last.Last = true;
            for (size_t m = 0; m < count; ++m)
                if (live[m]) last.Live.push_back(static_cast<int32_t>(m));
            last.Tested.assign(tested.rbegin(), tested.rend());
            for (size_t i = 0; i < count; ++i) state_.Members.emplace(calls_[i], std::move(members_[i]));
            ++sequence_;
        }
        calls_.clear();
        members_.clear();
        current_.clear();
    }

private:
    BlockState& state_;
    int32_t sequence_ = 0;
    std::vector<const IrCall*> calls_;
    std::vector<Member> members_;
    // Register -> the operation of the open sequence whose result it holds.
    std::map<std::string, int32_t> current_;
};

}  // namespace

std::string_view FloatNanDeferral::HostNanForm(std::string_view helper) {
    for (const auto& [ordinary, hostNan] : kHostNanForms)
        if (ordinary == helper) return hostNan;
    return {};
}

void FloatNanDeferral::BeginBlock(const IrBasicBlock& block, const std::vector<bool>* suppressed, bool resident,
                                  std::string_view loopFpscr) {
    BlockState& state = State();
    state.Members.clear();
    state.Sequences.clear();
    state.LoopFpscr = loopFpscr;
    if (!resident) return;
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    auto emitted = [&](size_t i) { return suppressed == nullptr || i >= suppressed->size() || !(*suppressed)[i]; };
    // A sequence holds two operations at least: a block with fewer has none, and the walk
    // over every instruction's registers is left out.
    int32_t operations = 0;
    for (size_t i = 0; i < instructions.size() && operations < 2; ++i)
        if (const auto* call = instructions[i]->As<IrCall>(); call != nullptr && emitted(i) && DeferrableSpec(*call) != nullptr)
            ++operations;
    if (operations < 2) return;
    SequenceFinder finder(state);
    for (size_t i = 0; i < instructions.size(); ++i) {
        if (!emitted(i)) continue;
        const IrInstruction& instruction = *instructions[i];
        if (const auto* call = instruction.As<IrCall>())
            if (const ScalarInlineSpec* spec = DeferrableSpec(*call)) {
                finder.Add(*call, *spec);
                continue;
            }
        if (MayStandBetween(instruction)) {
            finder.Overwrite(instruction);
            continue;
        }
        finder.Close();
    }
    finder.Close();
}

void FloatNanDeferral::EndBlock() {
    BlockState& state = State();
    state.Members.clear();
    state.Sequences.clear();
}

bool FloatNanDeferral::TryEmit(const IrCall& call, std::string& out, std::string_view pad,
                               std::string_view destination, std::string_view helper, bool takesContext,
                               const std::vector<std::string>& arguments) {
    BlockState& state = State();
    const auto found = state.Members.find(&call);
    const std::string_view hostNan = HostNanForm(helper);
    if (found == state.Members.end() || hostNan.empty() || !takesContext ||
        arguments.size() != 1 + found->second.Sources.size())
        return false;
    const Member& member = found->second;
    auto line = std::back_inserter(out);
    std::vector<Emitted>& sequence = state.Sequences[member.Sequence];
    // The second computation runs only where no exception is enabled (with one enabled, the
    // HostNan forms give the processor's results themselves), so it takes the forms
    // without the destination as it was, and that destination needs no constant.
    Emitted emitted{std::string(helper), std::string(destination), {}};
    const std::string fpscr = fmt::format("ppc_nan{}_fpscr", member.Sequence);
    if (member.Index == 0 && !state.LoopFpscr.empty())
        fmt::format_to(line, "{}const uint32_t {} = {};\n", pad, fpscr, state.LoopFpscr);
    else if (member.Index == 0)
        fmt::format_to(line, "{}const uint32_t {} = PpcFloatFpscrInline({});\n", pad, fpscr, arguments[0]);
    std::vector<std::string> fast{fpscr};
    for (size_t k = 0; k < member.Sources.size(); ++k) {
        const std::string& argument = arguments[1 + k];
        if (k + 1 == member.Sources.size()) {
            fast.push_back(argument);
        } else if (member.Sources[k] >= 0) {
            fast.push_back(argument);
            emitted.Arguments.push_back(fmt::format("ppc_nan{}_{}", member.Sequence, member.Sources[k]));
        } else {
            std::string name = fmt::format("ppc_nan{}_{}_{}", member.Sequence, member.Index, k);
            fmt::format_to(line, "{}const double {} = {};\n", pad, name, argument);
            fast.push_back(name);
            emitted.Arguments.push_back(std::move(name));
        }
    }
    fmt::format_to(line, "{}{} = {}({});\n", pad, destination, hostNan, fmt::join(fast, ", "));
    sequence.push_back(std::move(emitted));
    if (!member.Last) return true;

    std::vector<std::string> tested;
    for (int32_t index : member.Tested) tested.push_back(sequence[static_cast<size_t>(index)].Destination);
    fmt::format_to(line, "{}if (PpcFloatHostNanSeenInline({}, {})) {{\n", pad, fpscr, fmt::join(tested, ", "));
    for (size_t i = 0; i < sequence.size(); ++i)
        fmt::format_to(line, "{}    const double ppc_nan{}_{} = {}({});\n", pad, member.Sequence, i, sequence[i].Helper,
                       fmt::join(sequence[i].Arguments, ", "));
    for (int32_t index : member.Live)
        fmt::format_to(line, "{}    {} = ppc_nan{}_{};\n", pad, sequence[static_cast<size_t>(index)].Destination,
                       member.Sequence, index);
    fmt::format_to(line, "{}}}\n", pad);
    return true;
}

}  // namespace recomp
