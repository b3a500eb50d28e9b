#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

// How an operand's name stands in its instruction.
enum class IrOperandForm : uint8_t {
    // A register value: an IrValue that TryRegister accepts.
    Value,
    // A name field taken as it stands: a destination, an address base, a phi's incoming
    // name, a jump table's selector.
    Name,
    // A branch's condition: a register name, or the C++ text of a "raw" branch.
    Condition,
    // A register the kind reads or writes without naming it: the XER a compare copies its
    // summary-overflow bit from, the CR field it sets, the GQR of a quantized access.
    Implied,
};

struct IrOperand {
    std::string_view Name;
    IrOperandForm Form;
};

// The single definition of which IR names are guest registers and which names each IR
// instruction writes and reads. Names are yielded in instruction field order, neither
// sorted nor de-duplicated; a kind without a rule yields nothing.
class IrRegisterDataFlow {
public:
    // True for the guest registers (possibly SSA-versioned): r0-r31 and f0-f31 (lower case
    // only), cr0-cr7, crb0-crb31, gqr0-gqr7 and the special names, those in any case.
    static bool IsRegisterName(std::optional<std::string_view> name) noexcept;

    // A register value: Kind exactly "register" and a non-empty name. `name` is always set
    // (empty when the value has no name). Temporaries such as "_ea" are register values.
    static bool TryRegister(const IrValue& value, std::string& name);
    static bool TryRegister(const IrValue& value, std::string_view& name) noexcept;

    // Calls `visit(std::string_view)` for every name the instruction writes / reads, in
    // order, without allocating. A visitor returning bool stops the walk by returning
    // false. A yielded view is valid only during the call.
    template <typename Visit>
    static void ForEachDefinition(const IrInstruction& instruction, Visit&& visit) {
        ForEachDefinitionOperand(instruction, [&visit](IrOperand operand) { return Accept(visit, operand.Name); });
    }
    template <typename Visit>
    static void ForEachUse(const IrInstruction& instruction, Visit&& visit) {
        ForEachUseOperand(instruction, [&visit](IrOperand operand) {
            return !ReadsAName(operand) || Accept(visit, operand.Name);
        });
    }
    // Whether a use operand is a name read: the condition of a "raw" branch is C++ text,
    // never a register.
    static bool ReadsAName(IrOperand operand) noexcept {
        return operand.Form != IrOperandForm::Condition || IsRegisterName(operand.Name);
    }

    // The same walks with each name's form, for callers with a register rule of their own:
    // every operand of every kind is yielded here, a branch's condition whatever its text.
    // `visit(IrOperand)` may stop the walk as above.
    template <typename Visit>
    static void ForEachDefinitionOperand(const IrInstruction& instruction, Visit&& visit) {
        Walk(instruction, false, MakeSink(visit));
    }
    template <typename Visit>
    static void ForEachUseOperand(const IrInstruction& instruction, Visit&& visit) {
        Walk(instruction, true, MakeSink(visit));
    }

    // True for the kinds that write and read no name at all (a jump, a comment, a trace, an
    // undefined instruction), which a walk over a function's names may pass over.
    static bool NamesNothing(const IrInstruction& instruction) noexcept {
        switch (instruction.KindId()) {
            case IrKind::Jump:
            case IrKind::Comment:
            case IrKind::TracePpc:
            case IrKind::Undefined: return true;
            default: return false;
        }
    }

    // The first name the instruction writes as a field of its own, not implied by its kind
    // (so never the field a compare sets); empty for none. Valid as long as the instruction.
    static std::string_view FirstNamedDefinition(const IrInstruction& instruction);

    static std::vector<std::string> Definitions(const IrInstruction& instruction);
    static std::vector<std::string> Uses(const IrInstruction& instruction);

    // Type-erased visitor: returns false to stop.
    struct OperandSink {
        void* context;
        bool (*accept)(void* context, IrOperand operand);
        bool operator()(IrOperand operand) const { return accept(context, operand); }
        bool operator()(std::string_view name, IrOperandForm form) const { return accept(context, {name, form}); }
    };

private:
    template <typename Visit, typename Argument>
    static bool Accept(Visit& visit, Argument argument) {
        if constexpr (std::is_same_v<decltype(visit(argument)), bool>) {
            return visit(argument);
        } else {
            visit(argument);
            return true;
        }
    }
    template <typename Visit>
    static OperandSink MakeSink(Visit& visit) {
        return OperandSink{const_cast<void*>(static_cast<const void*>(&visit)), [](void* context, IrOperand operand) {
                               return Accept(*static_cast<std::remove_reference_t<Visit>*>(context), operand);
                           }};
    }
    static void Walk(const IrInstruction& instruction, bool uses, OperandSink sink);
};

}  // namespace recomp
