/*
 * Decides whether a jump table's case targets are dense enough for dispatch through a byte array,
 * writes that array and the opening of its switch, and recognizes the instructions by which a
 * block computed the selector. Of builds the object or declines with nullopt, and WriteIndex
 * prints only what Of stored. FindSlot needs no such object: it works from the block and the known
 * constants alone, and its nullopt means that the pattern was not proven, not that the block is in
 * error.
 */
#include "codegen/body/IndexedJumpTable.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "ir/IrInstructions.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/RegisterNameUtils.h"

namespace recomp {

// Each case stores its position plus one at its word distance from the lowest target. Targets
// 0x100, 0x10C, 0x104 and 0x120 span 0x20 bytes, so nine entries: 1, 3, 0, 2, 0, 0, 0, 0, 4. The
// cases need not be sorted.
std::optional<IndexedJumpTable> IndexedJumpTable::Of(const std::vector<IrJumpTableCase>& cases) {
    // The lower bound also rules out an empty list, so low and high can be dereferenced; the upper
    // one keeps i + 1 within a uint8_t.
    if (cases.size() < kMinCases || cases.size() > kMaxCases) return std::nullopt;
    auto [low, high] = std::minmax_element(cases.begin(), cases.end(), [](const auto& a, const auto& b) {
        return a.TargetAddress() < b.TargetAddress();
    });
    const uint32_t lowest = low->TargetAddress();
    const uint32_t span = high->TargetAddress() - lowest;
    if (span / 4 >= kMaxWords) return std::nullopt;
    IndexedJumpTable table;
    table.lowest_ = lowest;
    table.caseOfWord_.assign(span / 4 + 1, 0);
    for (size_t i = 0; i < cases.size(); ++i) {
        const uint32_t offset = cases[i].TargetAddress() - lowest;
        // An unaligned target or one named twice has no slot of its own.
        if (offset % 4 != 0 || table.caseOfWord_[offset / 4] != 0) return std::nullopt;
        table.caseOfWord_[offset / 4] = static_cast<uint8_t>(i + 1);
    }
    return table;
}

// Walks backward from the selector's last definition to the load, then to the add that formed the
// load's address. For t = b + i, w = load t, s = w + b and selector s, the last add yields word w
// and added b, the load yields t, and the slot is t with base b.
std::optional<IndexedJumpTable::Slot> IndexedJumpTable::FindSlot(const IrBasicBlock& block,
                                                                  std::string_view selector,
                                                                  const KnownUIntConstants* known) {
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    // The position of the name's last definition before `before`.
    auto definitionOf = [&](std::string_view name, size_t before) -> std::optional<size_t> {
        for (size_t i = before; i-- > 0;) {
            bool defines = false;
            IrRegisterDataFlow::ForEachDefinition(*instructions[i], [&](std::string_view defined) {
                defines = defines || defined == name;
            });
            if (defines) return i;
        }
        return std::nullopt;
    };
    auto registerOf = [](const IrValue& value) -> std::string_view {
        return value.IsRegisterKind() ? value.Name() : "";
    };
    size_t end = instructions.size();
    std::optional<size_t> at = definitionOf(selector, end);
    if (!at) return std::nullopt;
    std::string_view word = selector;
    std::string_view added;
    // Copies, and at most one add of the base, lead back to the loaded word.
    for (int steps = 0; steps < 4 && instructions[*at]->KindId() != IrKind::Load; ++steps) {
        const IrInstruction& definition = *instructions[*at];
        if (const auto* assign = definition.As<IrAssign>()) {
            word = registerOf(assign->Value());
        } else if (const auto* binary = definition.As<IrBinary>(); binary && binary->Op() == "add" && added.empty()) {
            // The loaded word is the operand a load defines, whichever side it stands on.
            word = registerOf(binary->Left());
            added = registerOf(binary->Right());
            if (added.empty()) return std::nullopt;
            if (std::optional<size_t> right = definitionOf(added, *at);
                right && instructions[*right]->KindId() == IrKind::Load)
                std::swap(word, added);
        } else {
            return std::nullopt;
        }
        if (word.empty()) return std::nullopt;
        at = definitionOf(word, *at);
        if (!at) return std::nullopt;
    }
    // The loop can also stop after four steps on something other than a load; the cast is then
    // null and the match is refused.
    const auto* load = instructions[*at]->As<IrLoad>();
    if (load == nullptr || load->SizeBytes() != 4 || load->Address().Offset() != 0) return std::nullopt;
    const std::string& address = load->Address().Base();
    std::optional<size_t> sum = definitionOf(address, *at);
    const auto* binary = sum ? instructions[*sum]->As<IrBinary>() : nullptr;
    if (binary == nullptr || binary->Op() != "add") return std::nullopt;
    std::string_view base = registerOf(binary->Left());
    if (base.empty() || (!added.empty() && base != added)) return std::nullopt;
    // The values must still be the ones the block computed when it ends: no later write of
    // the temporary, whatever its version; a base register written since stands for its
    // value only when that is known.
    const std::string_view addressRoot = RegisterNameUtils::StripNumericSuffix(std::string_view(address));
    const std::string_view baseRoot = RegisterNameUtils::StripNumericSuffix(base);
    bool baseRewritten = false;
    // The scan starts just after the add, so the add's own write of the address is not taken for a
    // rewrite. A rewritten address ends the match at once, while a rewritten base is only noted.
    for (size_t i = *sum + 1; i < end; ++i) {
        bool addressRewritten = false;
        IrRegisterDataFlow::ForEachDefinition(*instructions[i], [&](std::string_view defined) {
            const std::string_view root = RegisterNameUtils::StripNumericSuffix(defined);
            addressRewritten = addressRewritten || root == addressRoot;
            baseRewritten = baseRewritten || root == baseRoot;
        });
        if (addressRewritten) return std::nullopt;
    }
    Slot slot{address, std::string(base), std::nullopt};
    if (!baseRewritten) return slot;
    uint32_t value = 0;
    if (known == nullptr || !KnownUIntConstantBuilder::TryGetUIntConstant(IrValue::Register(slot.Base), *known, value))
        return std::nullopt;
    slot.BaseValue = value;
    return slot;
}

// Leaves the switch open, so the caller writes the cases and the closing brace. The declared names
// are fixed, so two tables need separate scopes in the generated code.
void IndexedJumpTable::WriteIndex(std::string& out, std::string_view selector) const {
    auto line = std::back_inserter(out);
    fmt::format_to(line, "    static constexpr uint8_t kPpcJumpCase[{}] = {{", caseOfWord_.size());
    for (size_t i = 0; i < caseOfWord_.size(); ++i)
        fmt::format_to(line, "{}{}", i == 0 ? "\n        " : i % 32 == 0 ? ",\n        " : ", ", caseOfWord_[i]);
    out += "};\n";
    fmt::format_to(line, "    const uint32_t ppcJumpOffset = static_cast<uint32_t>({}) - 0x{:08X}u;\n", selector, lowest_);
    // Offset 0x20 becomes word 8, but 0x21 becomes 0x40000008. A selector below the lowest target
    // wraps: 0xFC - 0x100 is 0xFFFFFFFC, word 0x3FFFFFFF. One unsigned compare therefore covers
    // both ends.
    out += "    const uint32_t ppcJumpWord = ppcJumpOffset >> 2 | ppcJumpOffset << 30;\n";
    fmt::format_to(line, "    switch (ppcJumpWord < {}u ? kPpcJumpCase[ppcJumpWord] : 0u) {{\n", caseOfWord_.size());
}

}  // namespace recomp
