#include "codegen/calls/PairedNanRuns.h"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "codegen/calls/InlineCallSpecs.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

// The forms whose lanes stand wherever their result holds no NaN. The multiply-adds have no
// such form: their lanes also fail to stand off NaNs (a sum in the denormal range, a double
// sum halfway between two singles).
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kHostNanForms = {{
    {"PPC_PsAddInline", "PPC_PsAddHostNanInline"},
    {"PPC_PsSubInline", "PPC_PsSubHostNanInline"},
    {"PPC_PsMulInline", "PPC_PsMulHostNanInline"},
    {"PPC_PsDivInline", "PPC_PsDivHostNanInline"},
    {"PPC_PsMuls0Inline", "PPC_PsMuls0HostNanInline"},
    {"PPC_PsMuls1Inline", "PPC_PsMuls1HostNanInline"},
    {"PPC_PsSum0Inline", "PPC_PsSum0HostNanInline"},
    {"PPC_PsSum1Inline", "PPC_PsSum1HostNanInline"},
}};

std::string_view HostNanOf(std::string_view helper) {
    for (const auto& [ordinary, hostNan] : kHostNanForms)
        if (ordinary == helper) return hostNan;
    return {};
}

const PairedNanRuns::Run*& Active() {
    static thread_local const PairedNanRuns::Run* active = nullptr;
    return active;
}

std::string BaseName(std::string_view name) { return RegisterNames::GetRegisterBaseName(std::string(name)); }

bool IsFpr(std::string_view name) { return RegisterNames::IsFloatRegister(BaseName(name)); }

// A call a run may hold, with the base names of the registers it reads (the destination as
// it was, its last argument, excluded: with every exception disabled nothing reads it).
std::optional<std::vector<std::string>> Operands(const IrCall& call) {
    const PairedInlineSpec* spec = InlineCallSpecs::FindPaired(call.Target());
    if (spec == nullptr || !spec->TakesContext || HostNanOf(spec->Helper).empty() || spec->ArgumentOrder.size() < 2)
        return std::nullopt;
    if (IsBlank(call.Destination()) || !IsFpr(call.Destination())) return std::nullopt;
    std::vector<std::string> operands;
    for (size_t k = 0; k + 1 < spec->ArgumentOrder.size(); ++k) {
        const size_t index = static_cast<size_t>(spec->ArgumentOrder[k]);
        if (index >= call.Arguments()->size()) return std::nullopt;
        std::string_view name;
        if (!IrRegisterDataFlow::TryRegister((*call.Arguments())[index], name) || !IsFpr(name)) return std::nullopt;
        operands.push_back(BaseName(name));
    }
    return operands;
}

// Instructions that write no code (a comment at most): they may stand between a run's
// operations.
bool Silent(const IrInstruction& instruction) {
    const IrKind kind = instruction.KindId();
    return kind == IrKind::Phi || kind == IrKind::TracePpc || kind == IrKind::Comment;
}

// The quantized loads a restarted pass reads again: the entry check proves them RAM.
bool IsQuantizedLoad(const IrInstruction& instruction) {
    const IrCall* call = instruction.As<IrCall>();
    PsqAccess psq;
    return call != nullptr && GuestMemoryRangeLowering::TryParsePsq(*call, psq) && !psq.IsStore &&
           !IsBlank(call->Destination()) && IsFpr(call->Destination());
}

// The local a name is written to: a register's versions are the register, a temporary the
// lifter named after one (r9_psq_tmp) is a local of its own.
std::string StorageName(std::string_view name) {
    const std::string_view base = RegisterNames::RegisterBaseSpan(name);
    std::string_view rest = name.substr(base.size());
    if (rest.empty()) return std::string(base);
    if (rest.front() == '_') rest.remove_prefix(1);
    const bool version = !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    return std::string(version ? base : name);
}

bool Contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

std::optional<PairedNanRuns::Run> PairedNanRuns::Find(const IrBasicBlock& block, int32_t count,
                                                     const std::vector<bool>* suppressed, std::string exactLabel) {
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    Run run;
    run.ExactLabel = std::move(exactLabel);
    std::vector<std::string> written;  // registers the pass wrote so far, as base names
    bool exposedWritten = false;
    // A read of a register the pass has not written yet: the pass must not write it before
    // the test.
    std::vector<std::string> exposed;
    auto read = [&](std::string_view name) {
        const std::string base = StorageName(name);
        if (!Contains(written, base) && !Contains(exposed, base)) exposed.push_back(base);
    };
    auto write = [&](std::string_view name) {
        const std::string base = StorageName(name);
        exposedWritten = exposedWritten || Contains(exposed, base);
        if (!Contains(written, base)) written.push_back(base);
    };
    for (int32_t i = 0; i < count; ++i) {
        if (suppressed != nullptr && static_cast<size_t>(i) < suppressed->size() && (*suppressed)[static_cast<size_t>(i)])
            continue;
        const IrInstruction& instruction = *instructions[static_cast<size_t>(i)];
        if (Silent(instruction)) continue;
        const IrCall* call = instruction.As<IrCall>();
        if (const std::optional<std::vector<std::string>> operands = call != nullptr ? Operands(*call) : std::nullopt) {
            // The destination as it was (the last argument) is read by nothing here.
            for (const std::string& operand : *operands) read(operand);
            write(call->Destination());
            run.Calls.push_back(call);
            run.Last = i;
            run.Left.push_back(BaseName(call->Destination()));
            if (exposedWritten) return std::nullopt;
            continue;
        }
        // The run ends at anything else; a pass that cannot start again has none.
        if (run.Calls.size() >= 2) break;
        if (!run.Calls.empty()) return std::nullopt;
        const IrKind kind = instruction.KindId();
        if (kind != IrKind::Binary && kind != IrKind::Assign && !IsQuantizedLoad(instruction)) return std::nullopt;
        IrRegisterDataFlow::ForEachUse(instruction, [&](std::string_view name) {
            read(name);
            return true;
        });
        IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view name) {
            write(name);
            return true;
        });
        if (exposedWritten) return std::nullopt;
    }
    if (run.Calls.size() < 2) return std::nullopt;
    // A pass with no load has nothing to prove; one whose loads no span holds cannot start again.
    if (std::optional<CountedLoopSpan> loads = CountedLoopSpans::FindQuantizedLoads(block, run.Last, suppressed))
        run.Loads = std::move(*loads);
    else if (std::any_of(instructions.begin(), instructions.begin() + run.Last, [](const IrInstructionPtr& i) { return IsQuantizedLoad(*i); }))
        return std::nullopt;
    std::sort(run.Left.begin(), run.Left.end());
    run.Left.erase(std::unique(run.Left.begin(), run.Left.end()), run.Left.end());
    return run;
}

PairedNanRuns::FastScope::FastScope(const Run& run) : saved_(Active()) { Active() = &run; }

PairedNanRuns::FastScope::~FastScope() { Active() = saved_; }

std::string_view PairedNanRuns::HostNanForm(const IrCall& call, std::string_view helper) {
    const Run* run = Active();
    if (run == nullptr || std::find(run->Calls.begin(), run->Calls.end(), &call) == run->Calls.end()) return {};
    return HostNanOf(helper);
}

}  // namespace recomp
