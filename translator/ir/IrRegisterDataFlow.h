#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ir/IrNode.h"
#include "ir/IrValue.h"

namespace recomp {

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
        Walk(instruction, false, MakeSink(visit));
    }
    template <typename Visit>
    static void ForEachUse(const IrInstruction& instruction, Visit&& visit) {
        Walk(instruction, true, MakeSink(visit));
    }

    static std::vector<std::string> Definitions(const IrInstruction& instruction);
    static std::vector<std::string> Uses(const IrInstruction& instruction);

    // Type-erased visitor: returns false to stop.
    struct NameSink {
        void* context;
        bool (*accept)(void* context, std::string_view name);
        bool operator()(std::string_view name) const { return accept(context, name); }
    };

private:
    template <typename Visit>
    static NameSink MakeSink(Visit& visit) {
        return NameSink{const_cast<void*>(static_cast<const void*>(&visit)), [](void* context, std::string_view name) {
                            auto& f = *static_cast<std::remove_reference_t<Visit>*>(context);
                            if constexpr (std::is_same_v<decltype(f(name)), bool>) {
                                return f(name);
                            } else {
                                f(name);
                                return true;
                            }
                        }};
    }
    static void Walk(const IrInstruction& instruction, bool uses, NameSink sink);
};

}  // namespace recomp
