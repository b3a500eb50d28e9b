#include "codegen/expr/CxxExpressions.h"

#include <charconv>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "codegen/registers/CxxRegisterAccess.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"
#include "core/TranslatorError.h"

namespace recomp {

namespace {

// One operator's text around its operands: Prefix L Middle R Suffix, or Prefix L Suffix for
// the one-operand operators (their right operand is ignored).
// A form with a Cast passes both operands to a helper of that 32-bit type.
enum class Cast32 { None, Signed, Unsigned };

struct OperatorForm {
    std::string_view Prefix;
    std::string_view Middle;
    std::string_view Suffix;
    bool Unary = false;
    Cast32 Cast = Cast32::None;
};

constexpr std::string_view kSext8Prefix = "(static_cast<int32_t>(static_cast<int8_t>(";
constexpr std::string_view kSext16Prefix = "(static_cast<int32_t>(static_cast<int16_t>(";

const std::unordered_map<std::string_view, OperatorForm>& OperatorForms() {
    static const std::unordered_map<std::string_view, OperatorForm> forms = {
        {"add", {"(", " + ", ")"}},
        {"sub", {"(", " - ", ")"}},
        {"mul", {"(", " * ", ")"}},
        {"div", {"PPC_Divw(", ", ", ")", false, Cast32::Signed}},
        {"divu", {"PPC_Divwu(", ", ", ")", false, Cast32::Unsigned}},
        {"and", {"(", " & ", ")"}},
        {"or", {"(", " | ", ")"}},
        {"xor", {"(", " ^ ", ")"}},
        {"nand", {"~(", " & ", ")"}},
        {"nor", {"~(", " | ", ")"}},
        {"andc", {"(", " & ~", ")"}},
        {"orc", {"(", " | ~", ")"}},
        {"eqv", {"~(", " ^ ", ")"}},
        {"not", {"~(", "", ")", true}},
        {"shl", {"(", " << ", ")"}},
        {"shr", {"(", " >> ", ")"}},
        {"sar", {"(static_cast<int32_t>(", ") >> ", ")"}},
        {"rotl", {"PpcRotl32Inline(", ", ", ")", false, Cast32::Unsigned}},
        {"sext16", {kSext16Prefix, "", ")))", true}},
        {"mulhw",
         {"(static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(",
          ")) * static_cast<int64_t>(static_cast<int32_t>(", "))) >> 32))"}},
        {"mulhwu", {"(static_cast<uint32_t>((static_cast<uint64_t>(", ") * static_cast<uint64_t>(", ")) >> 32))"}},
        {"sub_u", {"(CompareUnsigned(", ", ", "))", false, Cast32::Unsigned}},
        {"le_s", {"(", " <= ", " ? 1u : 0u)", false, Cast32::Signed}},
        {"fcmp", {"(", " - ", ")"}},
        {"fdiv", {"(", " / ", ")"}},
        {"fneg", {"(-(", "", "))", true}},
        {"fabs", {"std::fabs(", "", ")", true}},
        {"fsqrt", {"std::sqrt(", "", ")", true}},
        {"frsp", {"static_cast<double>(PpcForceSingleValueInline(", "", "))", true}},
        {"frsp_noni", {"static_cast<double>(static_cast<float>(", "", "))", true}},
        {"fctiw", {"PPC_Fctiw(", "", ")", true}},
        {"fctiwz", {"PPC_Fctiwz(", "", ")", true}},
        {"fpr_low_word", {"PPC_FprLowWordInline(", "", ")", true}},
        {"fpr_from_words", {"PpcDoubleFromWordsInline(", ", ", ")"}},
        {"ppc_slw", {"PPC_Slw(", ", ", ")", false, Cast32::Unsigned}},
        {"ppc_srw", {"PPC_Srw(", ", ", ")", false, Cast32::Unsigned}},
        {"ppc_sraw", {"PPC_Sraw(", ", ", ")", false, Cast32::Unsigned}},
    };
    return forms;
}

// "sext" takes its source width from the right operand's constant (8 when it has none).
OperatorForm SextForm(const IrValue& width) {
    if (!width.Constant() || *width.Constant() == 8) return {kSext8Prefix, "", ")))", true};
    if (*width.Constant() == 16) return {kSext16Prefix, "", ")))", true};
    return {"(static_cast<int32_t>(", "", "))", true};
}

// The names a residency gives the GPRs, CR, XER and CTR locals, all uint32_t.
bool IsResidentUnsignedLocal(std::string_view text) {
    if (text == "cr" || text == "xer" || text == "ctr") return true;
    if (text.size() < 2 || text.size() > 3 || text[0] != 'r' || (text[1] == '0' && text.size() == 3)) return false;
    int32_t n = -1;
    auto [end, error] = std::from_chars(text.data() + 1, text.data() + text.size(), n);
    return error == std::errc() && end == text.data() + text.size() && n >= 0 && n <= 31;
}

}  // namespace

std::string CxxExpressions::ToExpression(const IrValue& value) {
    if (value.Kind() == IrValue::kConstKind && value.Constant()) {
        // The literal 9223372036854775808 has no signed type, so its negation would not
        // compile warning-free; the most negative value is spelled as a sum.
        if (*value.Constant() == std::numeric_limits<int64_t>::min()) return "(-9223372036854775807 - 1)";
        return fmt::format("{}", *value.Constant());
    }
    if (value.IsRegisterKind() && value.HasName()) {
        const std::string_view name = value.Name();
        return RegisterNames::IsGuestRegister(name) ? CxxRegisterAccess::RegisterToCtxRead(name) : std::string(name);
    }
    return "0";
}

std::string CxxExpressions::ToRegisterAssignmentExpression(std::string_view destination, const IrValue& value) {
    if (value.Kind() == IrValue::kConstKind && value.Constant() && *value.Constant() < 0) {
        uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(*value.Constant()));
        if (low >= 0x80000000u && low < 0x94000000u && IsUnsigned32BitGuestRegister(destination))
            return fmt::format("0x{:08X}u", low);
    }
    return ToExpression(value);
}

bool CxxExpressions::IsUnsigned32BitGuestRegister(std::string_view name) noexcept {
    if (!RegisterNames::IsGuestRegister(name)) return false;
    std::string_view base = CxxRegisterAccess::BaseRegisterSpan(name);
    if (EqualsIgnoreCase(base, "lr") || EqualsIgnoreCase(base, "ctr")) return true;
    if (base.empty() || base[0] != 'r') return false;
    std::optional<int32_t> number = ParseDecimalInt32(base.substr(1));
    return number && *number >= 0 && *number <= 31;
}

std::string CxxExpressions::ToDestination(std::string_view name) {
    return RegisterNames::IsGuestRegister(name) ? CxxRegisterAccess::RegisterToCtxWrite(name) : std::string(name);
}

std::string CxxExpressions::Address(const IrAddress& address) {
    const std::string& base = address.Base();
    std::string text = RegisterNames::IsGuestRegister(base) ? CxxRegisterAccess::RegisterToCtxRead(base) : base;
    if (address.Offset() == 0) return text;
    return fmt::format("({} + {})", text, address.Offset());
}

int32_t CxxExpressions::Bits(int32_t sizeBytes) noexcept {
    switch (sizeBytes) {
        case 1: return 8;
        case 2: return 16;
        case 8: return 64;
        default: return 32;
    }
}

void CxxExpressions::AppendBinaryExpression(std::string& out, const IrBinary& binary, std::string_view left,
                                            std::string_view right) {
    OperatorForm form;
    if (binary.Op() == "sext") {
        form = SextForm(binary.Right());
    } else {
        auto found = OperatorForms().find(binary.Op());
        if (found == OperatorForms().end())
            throw TranslatorError(ErrorKind::ArgumentOutOfRange,
                                  fmt::format("Op is out of range: '{}' is no binary operator of the code generator.",
                                              binary.Op()),
                                  "Op");
        form = found->second;
    }
    out += form.Prefix;
    if (form.Cast == Cast32::None) {
        out += left;
        if (!form.Unary) {
            out += form.Middle;
            out += right;
        }
    } else {
        const bool isUnsigned = form.Cast == Cast32::Unsigned;
        out += As32(isUnsigned, left);
        out += form.Middle;
        out += As32(isUnsigned, right);
    }
    out += form.Suffix;
}

std::string CxxExpressions::As32(bool isUnsigned, std::string_view operand) {
    if (isUnsigned && IsResidentUnsignedLocal(operand)) return std::string(operand);
    // A literal in the type's range is written as one of that type.
    const bool negative = operand.starts_with('-');
    const std::string_view digits = negative ? operand.substr(1) : operand;
    int64_t value = 0;
    if (!digits.empty() && digits.size() <= 10 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
        std::from_chars(operand.data(), operand.data() + operand.size(), value).ec == std::errc()) {
        if (isUnsigned && value >= 0 && value <= 0xFFFFFFFFll) return fmt::format("{}u", value);
        if (!isUnsigned && value > std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max())
            return std::string(operand);
    }
    return fmt::format("static_cast<{}>({})", isUnsigned ? "uint32_t" : "int32_t", operand);
}

std::string CxxExpressions::BinaryExpressionWithOperands(const IrBinary& binary, std::string_view left,
                                                         std::string_view right) {
    std::string out;
    AppendBinaryExpression(out, binary, left, right);
    return out;
}

}  // namespace recomp
