/*
 * Finds accesses specialised for an assumed GQR value and rewrites a function's finished text so
 * that the assumption is tested once, in a dispatcher. Guards are collected from the IR as a
 * sorted list without duplicates, and CanVersionGuardedGqrFunction depends on that order. It
 * decides whether versioning applies and must be asked first, because the rewriting step does not
 * check again and would write an empty condition for an empty list. The rewriting works purely on
 * lines of text, so it depends on the exact spelling of the definition line and of the guard
 * declarations.
 */
#include "codegen/gqr/GqrEntryGuards.h"

#include <algorithm>

#include <fmt/format.h>

#include "analysis/GqrRules.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "core/Text.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

constexpr std::string_view kGuardedLoadPrefix = "PPC_PsqLKnownGuarded_";
constexpr std::string_view kGuardedStorePrefix = "PPC_PsqStKnownGuarded_";

// Both the flag and a known value are needed; a known value without the flag adds nothing to the
// entry test.
std::optional<GqrEntryGuard> GuardOfResolved(const IrInstruction& instruction) {
    if (const auto* load = instruction.As<IrResolvedPsqLoad>())
        if (load->GuardKnownGqr() && load->KnownGqr()) return GqrEntryGuard{load->I(), *load->KnownGqr()};
    if (const auto* store = instruction.As<IrResolvedPsqStore>())
        if (store->GuardKnownGqr() && store->KnownGqr()) return GqrEntryGuard{store->I(), *store->KnownGqr()};
    return std::nullopt;
}

// The guard of one instruction, if it is a guarded access.
std::optional<GqrEntryGuard> GuardOf(const IrInstruction& instruction) {
    if (const auto* call = instruction.As<IrCall>()) return GqrEntryGuards::TryGetGuardedGqr(*call);
    return GuardOfResolved(instruction);
}

// The search resumes behind the inserted text, so a replacement that contains the searched text
// cannot loop. An empty search text would match at every position, hence the early return.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::string ToString(const GqrEntryGuard& guard) {
    // The value is printed in decimal here, unlike in the guard's name: 0x00040004 reads 262148.
    return fmt::format("GqrEntryGuard {{ Index = {}, Value = {} }}", guard.Index, guard.Value);
}

std::string GqrEntryGuardName(uint32_t index, uint32_t value) {
    // The fixed eight digits and the underscore after the index keep one name from being the start
    // of another, which matters because the names are later replaced as plain text.
    return fmt::format("gqr_entry_{}_{:08X}", index, value);
}

// The value comes from the hex digits that end the target name, the index from a constant
// argument. PPC_PsqLKnownGuarded_00040004 with the constant 2 as argument 2 gives Index 2 and
// Value 0x00040004. A missing or non-constant index, or a suffix that does not parse, gives no
// guard.
std::optional<GqrEntryGuard> GqrEntryGuards::TryGetGuardedGqr(const IrCall& call) {
    const std::string& target = call.Target();
    size_t argument = 0;
    std::string_view suffix;
    if (StartsWithIgnoreCase(target, kGuardedLoadPrefix)) {
        argument = 2;
        suffix = std::string_view(target).substr(kGuardedLoadPrefix.size());
    } else if (StartsWithIgnoreCase(target, kGuardedStorePrefix)) {
        argument = 3;
        suffix = std::string_view(target).substr(kGuardedStorePrefix.size());
    } else {
        return std::nullopt;
    }
    if (call.Arguments() == nullptr || call.Arguments()->size() <= argument) return std::nullopt;
    const IrValue& gqr = (*call.Arguments())[argument];
    if (gqr.Kind() != IrValue::kConstKind || !gqr.Constant()) return std::nullopt;
    // As an unsigned number a negative constant becomes huge, so the single upper bound refuses it
    // too.
    const uint64_t index = static_cast<uint64_t>(*gqr.Constant());
    if (index > 7) return std::nullopt;
    std::optional<uint32_t> value = ParseHexUInt32(suffix);
    if (!value) return std::nullopt;
    return GqrEntryGuard{static_cast<uint32_t>(index), *value};
}

std::vector<GqrEntryGuard> GqrEntryGuards::CollectGqrEntryGuards(const IrFunction& function) {
    std::vector<GqrEntryGuard> guards;
    for (const IrBasicBlock& block : *function.Blocks())
        for (const IrInstructionPtr& instruction : *block.Instructions())
            if (std::optional<GqrEntryGuard> guard = GuardOf(*instruction)) guards.push_back(*guard);
    // Only neighbouring duplicates are removed by unique, so the sort has to come first.
    std::sort(guards.begin(), guards.end());
    guards.erase(std::unique(guards.begin(), guards.end()), guards.end());
    return guards;
}

bool GqrEntryGuards::CanVersionGuardedGqrFunction(const IrFunction& function,
                                                  const std::vector<GqrEntryGuard>& guards) {
    if (guards.empty()) return false;
    uint8_t guarded = 0;
    for (size_t i = 0; i < guards.size(); ++i) {
        if (i > 0 && guards[i].Index == guards[i - 1].Index) return false;  // one GQR, two values
        if (guards[i].Index < 8) guarded |= static_cast<uint8_t>(1u << guards[i].Index);
    }
    int32_t accesses = 0;
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            // An assignment to a guarded GQR inside the body would make the entry test stale, so
            // the function is refused; assignments to other GQRs do not matter.
            if (const auto* assign = instruction->As<IrAssign>()) {
                std::optional<uint32_t> gqr = GqrRegisterOf(assign->Destination());
                if (gqr && ((guarded >> *gqr) & 1u)) return false;
            }
            if (GuardOf(*instruction)) ++accesses;
        }
    }
    // Accesses are counted, not distinct guards: three accesses under one guard qualify, two
    // accesses under two guards do not.
    return accesses >= 3;
}

std::string GqrEntryGuards::ApplyGuardedGqrFunctionVersioning(std::string_view code, std::string_view symbol,
                                                              const std::vector<GqrEntryGuard>& guards) {
    const std::string definition = CxxIdentifiers::FunctionDefinitionSignature(symbol);
    const std::string implementation = fmt::format("{}_gqr_impl", symbol);
    std::vector<std::string> names, declarations, conditions;
    for (const GqrEntryGuard& guard : guards) {
        names.push_back(GqrEntryGuardName(guard.Index, guard.Value));
        declarations.push_back("const bool " + names.back() + " =");
        conditions.push_back(fmt::format("ctx->gqr[{}u] == 0x{:08X}u", guard.Index, guard.Value));
    }

    std::string text(code);
    // A carriage return left at the end of a line would defeat the whole-line comparisons with the
    // definition and the lone brace. The result therefore has plain newlines.
    ReplaceAll(text, "\r\n", "\n");
    enum class State { Outside, AwaitingBrace, InBody } state = State::Outside;
    int64_t depth = 0;
    std::string result;
    result.reserve(text.size() + 256);
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        switch (state) {
            case State::Outside:
                if (line == definition) {
                    result += "template <bool gqr_entry_profile>\n";
                    result += fmt::format("ZRQ_PPC_NO_INLINE static void {}(CpuContext* ZRQ_RESTRICT ctx)\n",
                                          implementation);
                    state = State::AwaitingBrace;
                } else {
                    result += line + "\n";
                }
                break;
            case State::AwaitingBrace:
                result += line + "\n";
                if (line == "{") {
                    depth = 1;
                    state = State::InBody;
                }
                break;
            case State::InBody: {
                bool declaration = std::any_of(declarations.begin(), declarations.end(), [&](const std::string& d) {
                    return line.find(d) != std::string::npos;
                });
                // The template parameter replaces the guard locals, so their declarations go. Only
                // the matching line is dropped, which is why a declaration has to fit on one line.
                if (declaration) break;
                // All guard names collapse into one parameter. With two guards of which one fails,
                // the false instance runs and treats both as failed.
                for (const std::string& name : names) ReplaceAll(line, name, kProfileParameter);
                // Only this exact condition becomes a compile-time branch; a longer condition that
                // mentions the parameter keeps its ordinary if.
                ReplaceAll(line, "if (gqr_entry_profile)", "if constexpr (gqr_entry_profile)");
                result += line + "\n";
                // A line such as } else { leaves the depth as it was; the body ends with the line
                // that brings it down to 0.
                depth += std::count(line.begin(), line.end(), '{');
                depth -= std::count(line.begin(), line.end(), '}');
                if (depth <= 0) {
                    // The dispatcher comes after the template, so the implementation is already
                    // defined where it is called, and it takes over the original signature so that
                    // callers need no change.
                    result += "\n" + definition + "\n{\n";
                    result += fmt::format("    if ({})\n", fmt::join(conditions, " && "));
                    result += fmt::format("        {}<true>(ctx);\n    else\n        {}<false>(ctx);\n}}\n",
                                          implementation, implementation);
                    state = State::Outside;
                }
                break;
            }
        }
        // The piece after the last newline is handled as a line too, so text without a final
        // newline gains one.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

}  // namespace recomp
