/*
 * Turns operands into text and keeps the process-wide table of operand names. A name is an id: the
 * low ids index a constant array without locking, and the rest go to one mutex-guarded table that
 * only grows. Interning must send a register's text to the same id the decoder's factories
 * compute, because two names are compared by id alone. Each operand kind appends its own text, and
 * the variant forwards to whichever kind it holds.
 */
#include "ppc/PpcOperand.h"

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "core/RecordText.h"
#include "core/Text.h"

namespace recomp {

namespace {

// The decoder's names, at their fixed ids: "" (no name), r0..r31, f0..f31, cr0..cr7, crb0..crb31.
constexpr std::string_view kFixedNames[] = {
    "", "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13", "r14",
    "r15", "r16", "r17", "r18", "r19", "r20", "r21", "r22", "r23", "r24", "r25", "r26", "r27", "r28", "r29", "r30",
    "r31", "f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11", "f12", "f13", "f14",
    "f15", "f16", "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24", "f25", "f26", "f27", "f28", "f29", "f30",
    "f31", "cr0", "cr1", "cr2", "cr3", "cr4", "cr5", "cr6", "cr7", "crb0", "crb1", "crb2", "crb3", "crb4", "crb5", "crb6",
    "crb7", "crb8", "crb9", "crb10", "crb11", "crb12", "crb13", "crb14", "crb15", "crb16", "crb17", "crb18", "crb19", "crb20", "crb21", "crb22",
    "crb23", "crb24", "crb25", "crb26", "crb27", "crb28", "crb29", "crb30", "crb31",
};

// Every other name, from the first id after the fixed ones, in the order first named. The
// deque never moves a text, so views of them stay valid.
class OtherOperandNames {
public:
    // The id must come from Intern, as ids below the fixed count would wrap the index. Reading
    // locks too, since a concurrent emplace_back may reorganise the deque's bookkeeping; the
    // returned view outlives the lock because a stored text is never changed or removed.
    std::string_view Text(uint32_t id) {
        std::lock_guard guard(lock_);
        return texts_[id - std::size(kFixedNames)];
    }
    uint32_t Intern(std::string_view text) {
        std::lock_guard guard(lock_);
        if (auto found = ids_.find(text); found != ids_.end()) return found->second;
        const uint32_t id = static_cast<uint32_t>(std::size(kFixedNames) + texts_.size());
        // The key must view the deque's own copy, not the caller's text, which may be gone by the
        // next lookup. The id was computed before this insertion, so the first such name gets 105
        // and sits at index 0.
        ids_.emplace(texts_.emplace_back(text), id);
        return id;
    }

private:
    std::mutex lock_;
    std::deque<std::string> texts_;
    std::unordered_map<std::string_view, uint32_t> ids_;
};

OtherOperandNames& OtherNames() {
    // Never destroyed: operands may be named until the process ends.
    static OtherOperandNames* names = new OtherOperandNames();
    return *names;
}

// "0x1F" / "-0x10": the magnitude of a negative value is taken as unsigned so that
// INT32_MIN prints as -0x80000000 instead of overflowing.
void AppendSignedHex(std::string& out, int32_t value) {
    if (value < 0) {
        out += "-0x";
        AppendHexUpper(out, 0u - static_cast<uint32_t>(value));
    } else {
        out += "0x";
        AppendHexUpper(out, static_cast<uint32_t>(value));
    }
}

}  // namespace

// One empty name, 32 + 32 registers, 8 fields and 32 bits. This checks the count only: the order
// of the array must still match the bases in PpcOperandName.
static_assert(std::size(kFixedNames) == 105);

std::string_view PpcOperandName::View() const noexcept {
    if (id_ < std::size(kFixedNames)) return kFixedNames[id_];
    return OtherNames().Text(id_);
}

uint32_t PpcOperandName::Intern(std::string_view text) {
    // The fixed names are found by their shape; any other text once, under the lock.
    auto number = [&](size_t prefix, uint32_t limit) -> std::optional<uint32_t> {
        const std::string_view digits = text.substr(prefix);
        // Accepts only the canonical spelling, so that View returns exactly the text that was
        // named: "r03" must not become "r3", and gets an id of its own in the other table.
        if (digits.empty() || digits.size() > 2 || (digits.size() == 2 && digits[0] == '0')) return std::nullopt;
        uint32_t n = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + static_cast<uint32_t>(c - '0');
        }
        // A number past the limit, as in "r32" or "cr8", is no fixed name and falls through to the
        // other table.
        return n < limit ? std::optional<uint32_t>(n) : std::nullopt;
    };
    if (text.empty()) return 0;
    std::optional<uint32_t> n;
    // "r31" gives 1 + 31 = 32, just below "f0" at 33; "cr2" gives 65 + 2 = 67 and "crb5" gives 73
    // + 5 = 78.
    if (text[0] == 'r' && (n = number(1, 32))) return kGprBase + *n;
    if (text[0] == 'f' && (n = number(1, 32))) return kFprBase + *n;
    if (text.starts_with("crb")) {
        if ((n = number(3, 32))) return kCrBitBase + *n;
    } else if (text.starts_with("cr") && (n = number(2, 8))) {
        return kCrFieldBase + *n;
    }
    return OtherNames().Intern(text);
}

void PpcImmediateOperand::AppendOperandText(std::string& out) const {
    if (PreferHex)
        AppendSignedHex(out, Value);
    else
        AppendDecimal(out, Value);
}

void PpcDisplacementOperand::AppendOperandText(std::string& out) const {
    // A zero offset prints bare, as in "0(r3)", while -16 from r1 prints as "-0x10(r1)".
    if (Offset == 0)
        out += '0';
    else
        AppendSignedHex(out, Offset);
    out += '(';
    out += BaseRegister.View();
    out += ')';
}

void PpcBranchTargetOperand::AppendOperandText(std::string& out) const {
    out += "0x";
    AppendHex8(out, TargetAddress);
}

void PpcOperand::AppendOperandText(std::string& out) const {
    // Appends without clearing what out already holds. A default-constructed operand is a register
    // with the empty name and so adds nothing.
    std::visit([&out](const auto& operand) { operand.AppendOperandText(out); }, value_);
}

std::string PpcOperand::ToOperandString() const {
    std::string text;
    AppendOperandText(text);
    return text;
}

std::string ToString(const PpcRegisterOperand& operand) {
    return RecordText("PpcRegisterOperand").Field("Name", operand.Name.View()).Field("Number", operand.Number).Done();
}

std::string ToString(const PpcImmediateOperand& operand) {
    return RecordText("PpcImmediateOperand").Field("Value", operand.Value).Field("PreferHex", operand.PreferHex).Done();
}

std::string ToString(const PpcDisplacementOperand& operand) {
    return RecordText("PpcDisplacementOperand")
        .Field("Offset", operand.Offset)
        .Field("BaseRegister", operand.BaseRegister.View())
        .Field("BaseRegisterNumber", operand.BaseRegisterNumber)
        .Done();
}

std::string ToString(const PpcBranchTargetOperand& operand) {
    return RecordText("PpcBranchTargetOperand").Field("TargetAddress", operand.TargetAddress).Done();
}

std::string ToString(const PpcConditionRegisterOperand& operand) {
    return RecordText("PpcConditionRegisterOperand")
        .Field("Name", operand.Name.View())
        .Field("BitIndex", operand.BitIndex)
        .Done();
}

std::string ToString(const PpcOperand& operand) {
    // Overload resolution picks the record text of the kind held. A new kind needs its own
    // overload: without one it would convert implicitly back to PpcOperand and recurse without
    // end.
    return std::visit([](const auto& value) { return ToString(value); }, operand.Value());
}

}  // namespace recomp
