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
};

struct BlockState {
    std::unordered_set<const IrCall*> Forwarded;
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
    state.Last.reset();
    state.Counter = 0;
    const IrCall* pending = nullptr;
    for (const IrInstructionPtr& instruction : *block.Instructions()) {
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
                if (pending != nullptr) state.Forwarded.insert(pending);
                continue;
            }
        }
        if (instruction->Is<IrIndirectCall>() || instruction->Is<IrIndirectJump>() || DefinesXer(*instruction))
            pending = nullptr;
    }
}

void CarryForwarding::EndBlock() {
    BlockState& state = State();
    state.Forwarded.clear();
    state.Last.reset();
}

std::optional<std::string> CarryForwarding::ProducerLocal(const IrCall& producer, std::string_view xer,
                                                          std::string_view pad) {
    BlockState& state = State();
    state.Last.reset();
    if (pad != kBlockPad || xer != "xer" || !state.Forwarded.contains(&producer)) return std::nullopt;
    return fmt::format("ppc_carry_{}", state.Counter++);
}

void CarryForwarding::RecordProducer(const IrCall&, const std::string& out, size_t producerBegin, std::string local,
                                     std::string xer) {
    State().Last = Memo{&out, producerBegin, out.size(), out.substr(producerBegin), std::move(local), std::move(xer)};
}

std::optional<std::string> CarryForwarding::ForwardedCarry(const std::string& out, std::string_view xer,
                                                           std::string_view pad) {
    const std::optional<Memo>& last = State().Last;
    if (!last || pad != kBlockPad || last->Out != &out || last->Xer != xer || out.size() < last->End ||
        out.compare(last->Begin, last->End - last->Begin, last->Text) != 0)
        return std::nullopt;
    if (!LeavesCarryAlone(std::string_view(out).substr(last->End), xer)) return std::nullopt;
    return last->Local;
}

}  // namespace recomp
