/*
 * Turns IR into plain text, one line per instruction, for comparison with stored dumps.
 * DumpFunction walks the blocks and calls DumpInstruction for each instruction, which picks a
 * format by kind and leaves operands to the small helpers above it. Kinds without a format of
 * their own fall back to the instruction's own ToString().
 */
#include "IrTestBuilder.h"

#include <fmt/format.h>

#include "ir/IrResolvedInstructions.h"

namespace recomp::test {

namespace {

// Constants print as bare decimal numbers and registers as bare names, so C(12) gives "12" and
// R("r3") gives "r3". A constant without a value or a register without a name falls through to
// ToString().
std::string Value(const IrValue& value) {
    if (value.Kind() == IrValue::kConstKind && value.Constant()) return fmt::format("{}", *value.Constant());
    if (value.IsRegisterKind() && value.HasName()) return std::string(value.Name());
    return value.ToString();
}

std::string Address(const IrAddress& address) { return fmt::format("[{} + {}]", address.Base(), address.Offset()); }

std::string Values(const IrValueList& values) {
    // A null list and an empty one both print as nothing, so a call shows "()" either way.
    std::string out;
    if (!values) return out;
    for (const IrValue& value : *values) out += (out.empty() ? "" : ", ") + Value(value);
    return out;
}

}  // namespace

// The kind decides which class As<> asks for, and the result is used without a null check, so each
// case must name the class that belongs to its kind.
std::string DumpInstruction(const IrInstruction& in) {
    switch (in.KindId()) {
        case IrKind::Assign: {
            const auto* x = in.As<IrAssign>();
            return fmt::format("{} = {}", x->Destination(), Value(x->Value()));
        }
        case IrKind::Binary: {
            const auto* x = in.As<IrBinary>();
            return fmt::format("{} = {} {}, {}", x->Destination(), x->Op(), Value(x->Left()), Value(x->Right()));
        }
        case IrKind::Load: {
            const auto* x = in.As<IrLoad>();
            return fmt::format("{} = load{} {}", x->Destination(), x->SizeBytes(), Address(x->Address()));
        }
        case IrKind::Store: {
            const auto* x = in.As<IrStore>();
            return fmt::format("store{} {}, {}", x->SizeBytes(), Address(x->Address()), Value(x->Source()));
        }
        case IrKind::Call: {
            const auto* x = in.As<IrCall>();
            // The destination is printed even when empty: Call("", "0x80001000") gives " = call
            // 0x80001000()", with a leading space.
            return fmt::format("{} = call {}({})", x->Destination(), x->Target(), Values(x->Arguments()));
        }
        case IrKind::IndirectCall: {
            const auto* x = in.As<IrIndirectCall>();
            return fmt::format("{} = call *{}({})", x->Destination(), Value(x->Target()), Values(x->Arguments()));
        }
        case IrKind::SetCrField: {
            const auto* x = in.As<IrSetCrField>();
            return fmt::format("cr{} = cmp{} {}, {}", x->FieldIndex(), x->IsUnsigned() ? "u" : "", Value(x->Left()),
                               Value(x->Right()));
        }
        case IrKind::Phi: {
            const auto* x = in.As<IrPhi>();
            std::string sources;
            // Sources appear in the order the list holds them, as "label: name" pairs; a null list
            // prints as "[]".
            if (x->Sources())
                for (const auto& [label, name] : *x->Sources())
                    sources += fmt::format("{}{}: {}", sources.empty() ? "" : ", ", label, name);
            return fmt::format("{} = phi [{}]", x->Destination(), sources);
        }
        case IrKind::Branch: {
            const auto* x = in.As<IrBranch>();
            return fmt::format("branch {} {} ? {} : {}", x->Condition(), x->ConditionRegister(), x->TrueLabel(),
                               x->FalseLabel());
        }
        case IrKind::Jump: return "jump " + in.As<IrJump>()->TargetLabel();
        case IrKind::IndirectJump: return "jump *" + Value(in.As<IrIndirectJump>()->Target());
        case IrKind::JumpTable: {
            const auto* x = in.As<IrJumpTable>();
            std::string cases;
            if (x->Cases())
                for (const IrJumpTableCase& c : *x->Cases()) cases += (cases.empty() ? "" : ", ") + c.TargetLabel();
            // Only the target labels are shown, so tables that differ just in their case addresses
            // dump alike.
            return fmt::format("jump_table {} [{}]", x->Selector(), cases);
        }
        case IrKind::Return: {
            const auto& value = in.As<IrReturn>()->Value();
            // Tests whether a value is present, so returning the constant 0 prints "return 0", not
            // "return".
            return value ? "return " + Value(*value) : "return";
        }
        case IrKind::Comment: return "// " + in.As<IrComment>()->Text();
        case IrKind::TracePpc: {
            const auto* x = in.As<IrTracePpc>();
            return fmt::format("trace 0x{:08X} {}", x->Address(), x->Disassembly());
        }
        default: return in.ToString();
    }
}

std::string DumpFunction(const IrFunction& function) {
    std::string out = fmt::format("function {} entry {}\n", function.Name(), function.EntryLabel());
    // Without a block list the dump is the header line alone; a block without an instruction list
    // likewise shows just its label.
    if (!function.Blocks()) return out;
    for (const IrBasicBlock& block : *function.Blocks()) {
        out += block.Label() + ":\n";
        if (!block.Instructions()) continue;
        for (const IrInstructionPtr& instruction : *block.Instructions()) out += "    " + DumpInstruction(*instruction) + "\n";
    }
    return out;
}

}  // namespace recomp::test
