/*
 * Decodes one word, prints it and tests the result against rules that hold for every word,
 * whatever it encodes. The rules run in order and the first one broken supplies the returned text.
 * The printed form stays in the caller's buffer, where failure messages pick it up.
 */
#include "PpcDecodeCheck.h"

#include <fmt/format.h>

#include "ppc/PpcDecoder.h"

namespace recomp::test {

std::string CheckDecode(uint32_t address, uint32_t word, std::string& buffer) {
    PpcInstruction instruction = PpcDecoder::Decode(address, word);
    buffer.clear();
    buffer += instruction.Mnemonic();
    buffer += ' ';
    instruction.AppendOperandText(buffer);
    // Reads buffer when called, so a failure after the operand loop has started also quotes the
    // operands appended there.
    auto fail = [&](std::string_view what) {
        return fmt::format("0x{:08X} at 0x{:08X} ('{}'): {}", word, address, buffer, what);
    };
    std::string_view mnemonic = instruction.Mnemonic();
    if (instruction.Word() != word || instruction.Address() != address) return fail("address or word not kept");
    if (mnemonic.empty() || mnemonic == "unknown") return fail("no mnemonic");
    // Digits, '_' and '.' must pass for names such as opc_4_50 and addo.
    for (char c : mnemonic)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
            return fail("mnemonic is not lower-case text");
    // Each operand is appended again by itself, since one that prints nothing would go unnoticed
    // in the joined text.
    for (const PpcOperand& operand : instruction.Operands()) {
        size_t before = buffer.size();
        operand.AppendOperandText(buffer);
        if (buffer.size() == before) return fail("an operand prints as nothing");
    }
    auto targets = instruction.BranchTargets();
    if (targets.size() > 1) return fail("more than one decoded branch target");
    if (!targets.empty()) {
        const PpcOperand& last = instruction.Operands()[instruction.Operands().size() - 1];
        const auto* target = instruction.Operands().empty() ? nullptr : last.As<PpcBranchTargetOperand>();
        if (target == nullptr || target->TargetAddress != targets[0])
            return fail("the branch target is not the last operand");
    }
    if (instruction.IsIndirectExit() && !targets.empty()) return fail("an indirect exit with a target");
    return {};
}

}  // namespace recomp::test
