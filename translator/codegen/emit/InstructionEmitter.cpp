#include "codegen/emit/InstructionEmitter.h"

#include <fmt/format.h>

#include "codegen/calls/CallEmitter.h"
#include "codegen/context/EmissionContext.h"
#include "codegen/expr/CxxExpressions.h"
#include "codegen/expr/CxxIdentifiers.h"
#include "codegen/memory/MemoryAccessEmitter.h"
#include "codegen/registers/RegisterNames.h"
#include "codegen/registers/RegisterResidency.h"
#include "core/TranslatorError.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

using E = CxxExpressions;

template <typename T>
const T& Require(const T* facts, const char* name) {
    if (facts == nullptr) Fail(ErrorKind::BrokenInvariant, fmt::format("Instruction emission needs {}.", name));
    return *facts;
}

// Double-precision arithmetic into an FPR is written as the runtime's in-place form, which
// gives the processor's NaNs where a C++ operator gives the host's, and stays where the
// guest's rounding mode is in force (the compiler moves an operator on register values
// across a change of the host's mode).
const char* InPlaceFloatHelper(std::string_view op) {
    if (op == "add") return "PpcFaddInline";
    if (op == "sub") return "PpcFsubInline";
    if (op == "mul") return "PpcFmulInline";
    if (op == "fdiv") return "PpcFdivInline";
    return nullptr;
}

}  // namespace

void InstructionEmitter::EmitAssign(std::string& out, std::string_view pad, const IrAssign& assign) {
    fmt::format_to(std::back_inserter(out), "{}{} = {};\n", pad, E::ToDestination(assign.Destination()),
                   E::ToRegisterAssignmentExpression(assign.Destination(), assign.Value()));
}

void InstructionEmitter::EmitBinary(std::string& out, std::string_view pad, const IrBinary& binary) {
    const bool floatDestination = RegisterNames::IsFloatRegister(binary.Destination());
    std::string left = floatDestination ? FloatValueExpressions::ToScalarFloatExpression(binary.Left())
                                        : E::ToExpression(binary.Left());
    std::string right = floatDestination ? FloatValueExpressions::ToScalarFloatExpression(binary.Right())
                                         : E::ToExpression(binary.Right());
    out += pad;
    out += E::ToDestination(binary.Destination());
    out += " = ";
    if (const char* helper = floatDestination ? InPlaceFloatHelper(binary.Op()) : nullptr)
        fmt::format_to(std::back_inserter(out), "{}({}, {})", helper, left, right);
    else if (floatDestination && binary.Op() == "frsp" && !EmissionContext::EnablesClear())
        // An enabled exception of the rounding leaves the register whole: the helper takes
        // it as it was. Where the enables are known clear, the rounding alone.
        fmt::format_to(std::back_inserter(out), "PpcFrspInline(ctx, {}, {})", left, E::ToDestination(binary.Destination()));
    else
        E::AppendBinaryExpression(out, binary, left, right);
    out += ";\n";
}

void InstructionEmitter::EmitSetCrField(std::string& out, std::string_view pad, const IrSetCrField& set,
                                        const RepresentationEnvironment& representations) {
    auto line = std::back_inserter(out);
    RegisterResidency* residency = EmissionContext::Residency();
    if (RegisterNames::IsFloatValue(set.Left(), representations) ||
        RegisterNames::IsFloatValue(set.Right(), representations)) {
        std::string left = FloatValueExpressions::ToScalarFloatExpression(set.Left());
        std::string right = FloatValueExpressions::ToScalarFloatExpression(set.Right());
        if (residency == nullptr)
            fmt::format_to(line, "{}SetCRFloat(ctx, {}, {}, {});\n", pad, set.FieldIndex(), left, right);
        else
            fmt::format_to(line, "{}SetCRFloatResident({}, ctx, {}, {}, {});\n", pad, residency->Cr(true), set.FieldIndex(),
                           left, right);
        return;
    }
    // Both operands of the helper's signed or unsigned overload, so the call picks it.
    std::string left = E::As32(set.IsUnsigned(), E::ToExpression(set.Left()));
    std::string right = E::As32(set.IsUnsigned(), E::ToExpression(set.Right()));
    if (residency == nullptr) {
        fmt::format_to(line, "{}SetCR(ctx, {}, {}, {});\n", pad, set.FieldIndex(), left, right);
    } else {
        std::string cr = residency->Cr(true);
        std::string xer = residency->Xer(false);
        fmt::format_to(line, "{}SetCRResident({}, {}, {}, {}, {});\n", pad, cr, xer, set.FieldIndex(), left, right);
    }
}

void InstructionEmitter::EmitUndefined(std::string& out, std::string_view pad, const IrUndefined& undefined) {
    std::string text = undefined.Reason() ? undefined.Disassembly() + " | " + *undefined.Reason()
                                          : undefined.Disassembly();
    fmt::format_to(std::back_inserter(out), "{}UNDEFINED(0x{:08X}u, 0x{:08X}u, \"{}\");\n", pad, undefined.Address(),
                   undefined.RawInstruction(), CxxIdentifiers::EscapeForCxxLiteral(text));
}

void InstructionEmitter::EmitComment(std::string& out, std::string_view pad, const IrComment& comment) {
    std::string text = CxxIdentifiers::EscapeForCxxLiteral(comment.Text());
    // A "//" comment ending in a backslash would swallow the next line.
    if (!text.empty() && text.back() == '\\') text += '.';
    fmt::format_to(std::back_inserter(out), "{}// {}\n", pad, text);
}

void InstructionEmitter::EmitInstruction(const InstructionSite& site, const IrInstruction& instruction,
                                         std::string& out, const FunctionEmissionFacts& facts) {
    switch (instruction.KindId()) {
        case IrKind::Phi:
        case IrKind::TracePpc:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::JumpTable:
        case IrKind::Return: return;
        default: break;
    }
    const std::string_view pad = CxxIdentifiers::IndentPad(site.IndentLevel);
    auto memory = [&]() {
        return MemoryEmitContext{out,
                                 pad,
                                 Require(facts.Representations, "representations"),
                                 Require(facts.KnownValues, "known values"),
                                 Require(facts.StackFacts, "stack address facts"),
                                 facts.ChainedNames};
    };
    switch (instruction.KindId()) {
        case IrKind::Assign: EmitAssign(out, pad, *instruction.As<IrAssign>()); break;
        case IrKind::Binary: EmitBinary(out, pad, *instruction.As<IrBinary>()); break;
        case IrKind::Load: MemoryAccessEmitter::EmitLoad(memory(), *instruction.As<IrLoad>()); break;
        case IrKind::Store: MemoryAccessEmitter::EmitStore(memory(), *instruction.As<IrStore>()); break;
        case IrKind::ResolveGuestMemoryRange:
            MemoryAccessEmitter::EmitResolveRange(memory(), *instruction.As<IrResolveGuestMemoryRange>());
            break;
        case IrKind::ResolvedLoad:
            MemoryAccessEmitter::EmitResolvedLoad(memory(), *instruction.As<IrResolvedLoad>());
            break;
        case IrKind::ResolvedStore:
            MemoryAccessEmitter::EmitResolvedStore(memory(), *instruction.As<IrResolvedStore>());
            break;
        case IrKind::ResolvedPsqLoad:
            MemoryAccessEmitter::EmitResolvedPsqLoad(memory(), *instruction.As<IrResolvedPsqLoad>());
            break;
        case IrKind::ResolvedPsqStore:
            MemoryAccessEmitter::EmitResolvedPsqStore(memory(), *instruction.As<IrResolvedPsqStore>());
            break;
        case IrKind::ResolvedLoadPair:
            MemoryAccessEmitter::EmitResolvedLoadPair(memory(), *instruction.As<IrResolvedLoadPair>());
            break;
        case IrKind::ResolvedStorePair:
            MemoryAccessEmitter::EmitResolvedStorePair(memory(), *instruction.As<IrResolvedStorePair>());
            break;
        case IrKind::Call: CallEmitter::EmitCall(site, *instruction.As<IrCall>(), out, pad, facts); break;
        case IrKind::IndirectCall:
            CallEmitter::EmitIndirectCall(site, *instruction.As<IrIndirectCall>(), out, pad, facts);
            break;
        case IrKind::IndirectJump:
            CallEmitter::EmitIndirectJump(site, *instruction.As<IrIndirectJump>(), out, pad, facts);
            break;
        case IrKind::Comment: EmitComment(out, pad, *instruction.As<IrComment>()); break;
        case IrKind::Undefined: EmitUndefined(out, pad, *instruction.As<IrUndefined>()); break;
        case IrKind::SetCrField:
            EmitSetCrField(out, pad, *instruction.As<IrSetCrField>(),
                           Require(facts.Representations, "representations"));
            break;
        default: break;
    }
    // The processor writes both halves of a single-precision result; a load into a register
    // wrote them above, from the word it read.
    switch (instruction.KindId()) {
        case IrKind::Load:
        case IrKind::ResolvedLoad:
        case IrKind::ResolvedLoadPair: return;
        default: break;
    }
    for (const std::string& ps1 : FloatValueExpressions::Ps1OfSingleResult(instruction))
        fmt::format_to(std::back_inserter(out), "{}{}\n", pad, ps1);
}

}  // namespace recomp
