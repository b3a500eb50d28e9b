#include "codegen/calls/CarryForwarding.h"

#include <fmt/format.h>

#include <unordered_set>

#include "codegen/registers/RegisterNames.h"
#include "codegen/tables/GeneratorTables.h"
#include "core/Text.h"
#include "ir/IrRegisterDataFlow.h"

namespace recomp {

namespace {

constexpr std::string_view kBlockPad = "    ";

struct Memo {
    const std::string* Out = nullptr;
    size_t Begin = 0;
    size_t End = 0;
    std::string Text;
    std::string Local;
    std::string Xer;
    // Where the producer packs its carry into XER, when that write is dead once the
    // consumer reads the constant instead.
    std::optional<size_t> XerWrite;
};

struct BlockState {
    std::unordered_set<const IrCall*> Forwarded;
    // Forwarded producers whose consumer sets the carry again before anything else can read
    // XER: once the consumer reads the constant, nothing reads the carry packed into XER.
    std::unordered_set<const IrCall*> DeadInXer;
    std::optional<Memo> Last;
    int32_t Counter = 0;
};

BlockState& State() {
    static thread_local BlockState state;
    return state;
}

bool IsProducerKey(std::string_view key) {
    return key == "PPC_UPDATECARRYSUB" || key == "PPC_UPDATECARRYADD" || key == "PPC_UPDATECARRYSHIFTRIGHT";
}

bool DefinesXer(const IrInstruction& instruction) {
    bool found = false;
    IrRegisterDataFlow::ForEachDefinition(instruction, [&found](std::string_view name) {
        found = EqualsIgnoreCase(RegisterNames::GetRegisterBaseName(std::string(name)), "xer");
        return !found;
    });
    return found;
}

bool UsesXer(const IrInstruction& instruction) {
    bool found = false;
    IrRegisterDataFlow::ForEachUse(instruction, [&found](std::string_view name) {
        found = EqualsIgnoreCase(RegisterNames::GetRegisterBaseName(std::string(name)), "xer");
        return !found;
    });
    return found;
}

// True when, after the consumer at `at`, a carry producer of the block sets the carry again
// before any instruction that may read XER (a call, a compare copying its summary bit, a
// move from XER) or the block's end. The producer's own carry is then never read from XER.
bool CarrySetAgainAfter(const std::vector<IrInstructionPtr>& instructions, size_t at) {
    for (size_t i = at + 1; i < instructions.size(); ++i) {
        const IrInstruction& instruction = *instructions[i];
        if (const auto* call = instruction.As<IrCall>()) {
            const std::optional<std::string_view> key = GeneratorTables::InlineHelperSwitchKey(call->Target());
            return key && IsProducerKey(*key);
        }
        if (instruction.Is<IrIndirectCall>() || instruction.Is<IrIndirectJump>() || UsesXer(instruction) ||
            DefinesXer(instruction))
            return false;
        switch (instruction.KindId()) {
            case IrKind::Branch:
            case IrKind::Jump:
            case IrKind::Return:
            case IrKind::JumpTable:
            case IrKind::Undefined: return false;
            default: break;
        }
    }
    return false;
}

bool IsIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Nothing in `text` (written after the producer) may name XER, place a label or leave the
// producer's scope.
bool LeavesCarryAlone(std::string_view text, std::string_view xer) {
    int32_t depth = 0;
    for (size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '{') ++depth;
        if (c == '}' && --depth < 0) return false;
        if (c == ':' && (i + 1 == text.size() || text[i + 1] == '\n') && i > 0 && IsIdentifierChar(text[i - 1]))
            return false;
        if (!IsIdentifierChar(c)) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && IsIdentifierChar(text[end])) ++end;
        if (text.substr(i, end - i) == xer) return false;
        i = end;
    }
    return true;
}

}  // namespace

void CarryForwarding::BeginBlock(const IrBasicBlock& block) {
    BlockState& state = State();
    state.Forwarded.clear();
    state.DeadInXer.clear();
    state.Last.reset();
    state.Counter = 0;
    const IrCall* pending = nullptr;
    const std::vector<IrInstructionPtr>& instructions = *block.Instructions();
    for (size_t i = 0; i < instructions.size(); ++i) {
        const IrInstructionPtr& instruction = instructions[i];
        if (const auto* call = instruction->As<IrCall>()) {
            const std::optional<std::string_view> key = GeneratorTables::InlineHelperSwitchKey(call->Target());
            if (!key) {
                pending = nullptr;
                continue;
            }
            if (IsProducerKey(*key)) {
                pending = call;
                continue;
            }
            if (*key == "PPC_GETCARRY") {
                if (pending != nullptr) {
                    state.Forwarded.insert(pending);
                    if (CarrySetAgainAfter(instructions, i)) state.DeadInXer.insert(pending);
                }
                continue;
            }
        }
        // Only an open producer can be cut off; with none, nothing else needs a look.
        if (pending != nullptr &&
            (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() || DefinesXer(*instruction)))
            pending = nullptr;
    }
}

void CarryForwarding::EndBlock() {
    BlockState& state = State();
    state.Forwarded.clear();
    state.DeadInXer.clear();
    state.Last.reset();
}

std::optional<std::string> CarryForwarding::ProducerLocal(const IrCall& producer, std::string_view xer,
                                                          std::string_view pad) {
    BlockState& state = State();
    state.Last.reset();
    if (pad != kBlockPad || xer != "xer" || !state.Forwarded.contains(&producer)) return std::nullopt;
    return fmt::format("ppc_carry_{}", state.Counter++);
}

void CarryForwarding::RecordProducer(const IrCall& producer, const std::string& out, size_t producerBegin,
                                     size_t xerWrite, std::string local, std::string xer) {
    BlockState& state = State();
    const std::optional<size_t> dead = state.DeadInXer.contains(&producer) ? std::optional<size_t>(xerWrite) : std::nullopt;
    state.Last =
        Memo{&out, producerBegin, out.size(), out.substr(producerBegin), std::move(local), std::move(xer), dead};
}

std::optional<std::string> CarryForwarding::ForwardedCarry(std::string& out, std::string_view xer,
                                                           std::string_view pad) {
    std::optional<Memo>& last = State().Last;
    if (!last || pad != kBlockPad || last->Out != &out || last->Xer != xer || out.size() < last->End ||
        out.compare(last->Begin, last->End - last->Begin, last->Text) != 0)
        return std::nullopt;
    if (!LeavesCarryAlone(std::string_view(out).substr(last->End), xer)) return std::nullopt;
    std::string local = last->Local;
    // Nothing between read XER (the text names it nowhere), and the consumer's own carry
    // replaces this one before anything can: the packing is dead, and goes. The producer's
    // text is no longer what was recorded, so no later consumer reads its constant.
    if (last->XerWrite) {
        const size_t lineEnd = out.find('\n', *last->XerWrite);
        out.erase(*last->XerWrite, lineEnd == std::string::npos ? std::string::npos : lineEnd + 1 - *last->XerWrite);
        last.reset();
    }
    return local;
}

}  // namespace recomp
