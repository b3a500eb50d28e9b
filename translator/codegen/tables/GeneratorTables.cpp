/*
 * Derives register sets and call-target text from the IR for the generator. Operand names and save
 * or restore thunk calls feed the register sets, where a written register is also entered in the
 * plain set, so the written sets stay subsets. Call targets are gathered in instruction order,
 * then filtered, deduplicated and sorted into forward declarations.
 */
#include "codegen/tables/GeneratorTables.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "analysis/IgnoreCase.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/thunks/InlineGuestThunks.h"
#include "core/Text.h"
#include "ir/GuestTargetParser.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

namespace {

constexpr std::array<std::string_view, 18> kInlineHelperSwitchKeys = {
    "PPC_FCMP",        "PPC_CRSETBIT",       "PPC_CRLOGICAL",      "PPC_MCRF",
    "PPC_CNTLZW",      "PPC_GETCARRY",       "PPC_UPDATECARRYSUB", "PPC_UPDATECARRYADD",
    "PPC_UPDATECARRYSHIFTRIGHT", "PPC_PSMR",
    "PPC_PSCMPO0",     "PPC_PSCMPU0",        "PPC_PSCMPO1",        "PPC_PSCMPU1",
    "PPC_PSQL",        "PPC_PSQST",
};

bool TryThunk(const IrCall& call, InlineGuestThunkSpec& spec) { return InlineGuestThunks::TryGetCallThunkSpec(call, spec); }

}  // namespace

// The name is reduced to its base first, so versions of one register share one index. Blank names
// and names that are neither GPR nor FPR change nothing.
void LeafRegisterCacheRegisters::AddRegister(std::string_view name, bool write) {
    if (IsBlank(name)) return;
    std::string_view base = RegisterNames::RegisterBaseSpan(name);
    int32_t n = -1;
    if (RegisterNames::TryParseGprRegisterIndex(base, n)) {
        Gprs.insert(n);
        if (write) WrittenGprs.insert(n);
    } else if (RegisterNames::TryParseFloatRegisterIndex(base, n)) {
        Fprs.insert(n);
        if (write) WrittenFprs.insert(n);
    }
}

// A save thunk covers its first register up to 31, so a first register of 29 adds 29, 30 and 31.
// Other calls and restore thunks add nothing.
void LeafRegisterCacheRegisters::AddInlineGuestThunkReads(const IrCall& call) {
    InlineGuestThunkSpec spec;
    if (!TryThunk(call, spec)) return;
    for (int32_t n = spec.FirstRegister; n < 32; ++n) {
        if (spec.Kind == InlineGuestThunkKind::SaveGpr) Gprs.insert(n);
        if (spec.Kind == InlineGuestThunkKind::SaveFpr) Fprs.insert(n);
    }
}

// Mirrors the read side for restore thunks, entering each register in both sets because the
// write-back set must stay within the cached one.
void LeafRegisterCacheRegisters::AddInlineGuestThunkWrites(const IrCall& call) {
    InlineGuestThunkSpec spec;
    if (!TryThunk(call, spec)) return;
    for (int32_t n = spec.FirstRegister; n < 32; ++n) {
        if (spec.Kind == InlineGuestThunkKind::RestoreGpr) {
            Gprs.insert(n);
            WrittenGprs.insert(n);
        }
        if (spec.Kind == InlineGuestThunkKind::RestoreFpr) {
            Fprs.insert(n);
            WrittenFprs.insert(n);
        }
    }
}

// The result is a view of the table's own spelling, not of the argument, so it stays valid after
// the target string is gone.
std::optional<std::string_view> GeneratorTables::InlineHelperSwitchKey(std::string_view target) noexcept {
    for (std::string_view key : kInlineHelperSwitchKeys)
        if (EqualsIgnoreCase(target, key)) return key;
    return std::nullopt;
}

// Duplicates are kept, so a callee called twice appears twice; callers that need unique names
// remove them.
std::vector<std::string> GeneratorTables::CollectCallTargets(const IrFunction& function) {
    std::vector<std::string> targets;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (const auto* call = instruction->As<IrCall>(); call != nullptr && !IsBlank(call->Target()))
                targets.push_back(call->Target());
    return targets;
}

std::string GeneratorTables::CallTargetForwardDeclarations(const IrFunction& function, std::string_view ownSymbol) {
    std::vector<std::string> symbols;
    IgnoreCaseSet seen;
    for (const std::string& target : CollectCallTargets(function)) {
        std::string symbol = CxxIdentifiers::FormatSymbol(target);
        uint32_t address = 0;
        // Only names starting with "func_" pass, and those that parse as a guest address are
        // dropped. Among names that differ only in case, the first one met is kept.
        if (symbol.size() < 5 || !StartsWithIgnoreCase(symbol, "func_") || symbol == ownSymbol ||
            GuestTargetParser::TryParseAddress(symbol, address) || seen.contains(symbol))
            continue;
        // The insert has to come before the move, which leaves the string's contents unspecified.
        seen.insert(symbol);
        symbols.push_back(std::move(symbol));
    }
    // Sorting by the lower-case form makes the order of the lines independent of the order of the
    // calls.
    std::sort(symbols.begin(), symbols.end(), [](const std::string& a, const std::string& b) {
        return ToLowerAscii(a) < ToLowerAscii(b);
    });
    std::string text;
    for (const std::string& symbol : symbols) text += fmt::format("extern \"C\" void {}(CpuContext* ctx);\n", symbol);
    if (!symbols.empty()) text += "\n";
    return text;
}

bool GeneratorTables::MatchesOperand(const IrValue& value, std::string_view name) {
    // The name is read only once the value is known to be a register that has one.
    return value.IsRegisterKind() && value.HasName() && EqualsIgnoreCase(RegisterNameUtils::HardwareBase(value.Name()), name);
}

}  // namespace recomp
