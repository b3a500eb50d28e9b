/*
 * Classifies register names, supplies the fixed texts for numbered registers and gathers the names
 * a function body must declare. Most queries strip the version suffix first and then classify the
 * base, so "r3_12" and "r3" get the same answer. The name tables are immutable after construction,
 * while the base-name cache belongs to each thread.
 */
#include "codegen/registers/RegisterNames.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "analysis/IgnoreCase.h"
#include "analysis/StackAddressFacts.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"
#include "core/Text.h"

namespace recomp {

namespace {

constexpr size_t kBaseNameCacheLimit = 8192;

struct NameTables {
    std::array<std::string, 32> Gpr, Fpr, FprScalar, CtxGpr, CtxFprScalar;
    NameTables() {
        for (int n = 0; n < 32; ++n) {
            Gpr[n] = fmt::format("r{}", n);
            Fpr[n] = fmt::format("f{}", n);
            FprScalar[n] = fmt::format("f{}.d", n);
            CtxGpr[n] = fmt::format("ctx->gpr[{}]", n);
            CtxFprScalar[n] = fmt::format("ctx->fpr[{}].d", n);
        }
    }
};

// Initialisation of a function-local static is thread-safe, so the first caller builds the tables
// and later readers need no lock.
const NameTables& Tables() {
    static const NameTables tables;
    return tables;
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }
char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// `prefix` must be lower case, because only the name's first character is folded. The index is
// reset first, so each failure leaves -1: "R31_4" gives 31, "r32" gives -1.
bool TryParseIndexAfterPrefix(std::string_view name, char prefix, int32_t& index) noexcept {
    index = -1;
    if (IsBlank(name) || Lower(name[0]) != prefix) return false;
    std::string_view base = RegisterNames::RegisterBaseSpan(name);
    std::optional<int32_t> value = ParseDecimalInt32(base.substr(1));
    if (!value || *value < 0 || *value > 31) return false;
    index = *value;
    return true;
}

}  // namespace

std::string_view RegisterNames::RegisterBaseSpan(std::string_view name) noexcept {
    return StackAddressFacts::GetRegisterBaseName(name);
}

const std::string& RegisterNames::GetRegisterBaseName(const std::string& name) {
    std::string_view base = RegisterBaseSpan(name);
    // Without a suffix the argument itself is returned, so the reference lives no longer than the
    // caller's string.
    if (base.size() == name.size()) return name;
    thread_local std::unordered_map<std::string, std::string> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    // Clearing before the insertion bounds the cache and keeps the new entry valid, but ends all
    // references returned earlier on this thread.
    if (cache.size() >= kBaseNameCacheLimit) cache.clear();
    return cache.emplace(name, std::string(base)).first->second;
}

RegisterClassification RegisterNames::ClassifyRegisterBase(std::string_view base) noexcept {
    if (base.size() < 2 || base.size() > 4) return {};
    if ((base[0] == 'r' || base[0] == 'f') && base.size() <= 3 && IsDigit(base[1]) &&
        (base.size() == 2 || IsDigit(base[2]))) {
        // The number is built digit by digit, so "r31" gives 3 * 10 + 1 = 31, and "r32" to "r99"
        // have no class.
        int32_t value = base[1] - '0';
        if (base.size() == 3) value = value * 10 + (base[2] - '0');
        if (value >= 32) return {};
        return {base[0] == 'r' ? RegisterClass::Gpr : RegisterClass::Fpr, value};
    }
    if (base.size() == 3 && Lower(base[0]) == 'c' && Lower(base[1]) == 'r' && base[2] >= '0' && base[2] <= '7')
        return {RegisterClass::CrField, base[2] - '0'};
    // GQRs are the only special registers that carry a number.
    if (base.size() == 4 && StartsWithIgnoreCase(base, "gqr") && base[3] >= '0' && base[3] <= '7')
        return {RegisterClass::Special, base[3] - '0'};
    static constexpr std::array<std::string_view, 10> kSpecial = {"lr",   "cr",   "ctr",  "xer",  "msr",
                                                                  "hid0", "hid1", "hid2", "srr0", "srr1"};
    for (std::string_view special : kSpecial)
        if (EqualsIgnoreCase(base, special)) return {RegisterClass::Special, -1};
    return {};
}

// The range is f1 to f13; f0 is a float register but not an argument.
bool RegisterNames::IsAbiFloatArgumentRegister(std::string_view name) noexcept {
    RegisterClassification c = Classify(name);
    return c.Class == RegisterClass::Fpr && c.Number >= 1 && c.Number <= 13;
}

bool RegisterNames::IsFloatValue(const IrValue& value, const RepresentationEnvironment& representations) {
    const std::string_view name = value.Name();
    if (!value.IsRegisterKind() || IsBlank(name)) return false;
    // An FPR name is enough by itself. Other names count only if a representation is recorded,
    // which is checked before it is fetched.
    return IsFloatRegister(name) || (representations.Has(name) && representations.Get(name).IsFloat);
}

// CR fields and unclassified names return false, which makes CollectNonRegisterLocals declare
// them.
bool RegisterNames::IsCpuRegisterNoLocalNeeded(std::string_view name) noexcept {
    RegisterClass c = Classify(name).Class;
    return c == RegisterClass::Gpr || c == RegisterClass::Fpr || c == RegisterClass::Special;
}

std::vector<std::string> RegisterNames::CollectNonRegisterLocals(const IrFunction& function) {
    IgnoreCaseSet seen;
    std::vector<std::string> names;
    auto add = [&](std::string_view name) {
        // The first spelling met is the one kept; later ones that differ only in case are dropped.
        if (IsCpuRegisterNoLocalNeeded(name) || seen.contains(name)) return;
        seen.emplace(name);
        names.emplace_back(name);
    };
    for (const IrBasicBlock& block : *function.Blocks()) {
        for (const IrInstructionPtr& instruction : *block.Instructions()) {
            // Only the definitions of these two kinds are skipped. Their operands are still
            // collected below, and a CR field they set is still declared if some instruction uses
            // it by name.
            if (!instruction->Is<IrResolveGuestMemoryRange>() && !instruction->Is<IrSetCrField>())
                IrRegisterDataFlow::ForEachDefinition(*instruction, add);
            IrRegisterDataFlow::ForEachUse(*instruction, add);
        }
    }
    // Sorting makes the declaration order independent of the order in which blocks are visited.
    std::sort(names.begin(), names.end());
    return names;
}

bool RegisterNames::TryParseGprRegisterIndex(std::string_view name, int32_t& index) noexcept {
    return TryParseIndexAfterPrefix(name, 'r', index);
}

bool RegisterNames::TryParseFloatRegisterIndex(std::string_view name, int32_t& index) noexcept {
    return TryParseIndexAfterPrefix(name, 'f', index);
}

// The range check keeps numbers such as -1 or 32 from indexing outside the table; they are
// formatted instead. The four functions below follow the same pattern.
std::string RegisterNames::GprRegisterName(int32_t n) {
    return n >= 0 && n < 32 ? Tables().Gpr[n] : fmt::format("r{}", n);
}
std::string RegisterNames::FprRegisterName(int32_t n) {
    return n >= 0 && n < 32 ? Tables().Fpr[n] : fmt::format("f{}", n);
}
std::string RegisterNames::FprScalarLocalName(int32_t n) {
    return n >= 0 && n < 32 ? Tables().FprScalar[n] : fmt::format("f{}.d", n);
}
std::string RegisterNames::CtxGprName(int32_t n) {
    return n >= 0 && n < 32 ? Tables().CtxGpr[n] : fmt::format("ctx->gpr[{}]", n);
}
std::string RegisterNames::CtxFprScalarName(int32_t n) {
    return n >= 0 && n < 32 ? Tables().CtxFprScalar[n] : fmt::format("ctx->fpr[{}].d", n);
}

}  // namespace recomp
