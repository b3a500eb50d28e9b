/*
 * Builds small pieces of IR for pass tests and turns instructions back into text, so a test can
 * compare a rewritten block with a list of strings. Builders return shared instruction pointers,
 * which are gathered into a block and then into a function. After a pass has run, DescribeBlock
 * picks a block and Describe renders its instructions one line at a time, sending operands through
 * two small text helpers. No state is kept between calls, and the functions are inline so that
 * several test sources can include them.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "analysis/IrTestBuilder.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

// Hand-written IR for the IR-to-IR passes of the code generator, and a one-line form of
// every instruction so that a whole rewritten block reads as a list of expectations.
namespace recomp::test {

inline IrInstructionPtr Trace(uint32_t address = 0x80000000u) {
    return std::make_shared<IrTracePpc>(address, "nop", "0x60000000");
}
// The operands go in the order address, w, i, the last two as constants. The target is a parameter
// so that another helper with the same operand shape can be tried.
inline IrInstructionPtr PsqLoad(std::string destination, std::string address, int64_t w = 0, int64_t i = 0,
                                std::string target = "PPC_PsqL") {
    return Call(std::move(destination), std::move(target), {R(std::move(address)), C(w), C(i)});
}
// The destination is empty because a store defines no value, and the source register pushes w and
// i one place further back than in the load.
inline IrInstructionPtr PsqStore(std::string address, std::string source, int64_t w = 0, int64_t i = 0,
                                 std::string target = "PPC_PsqSt") {
    return Call("", std::move(target), {R(std::move(address)), R(std::move(source)), C(w), C(i)});
}
// The argument list is an empty vector rather than a null pointer, so code that walks the
// arguments can dereference it.
inline IrInstructionPtr IndirectCall(std::string target) {
    return std::make_shared<IrIndirectCall>("", R(std::move(target)), std::make_shared<const std::vector<IrValue>>());
}

// A name wins over a constant, and a value with neither prints as a question mark instead of
// dereferencing an empty optional.
inline std::string ValueText(const IrValue& value) {
    if (value.HasName()) return std::string(value.Name());
    return value.Constant() ? fmt::format("{}", *value.Constant()) : "?";
}
// The sign is always printed, which keeps base and offset apart: offset 0 on r3_0 gives r3_0+0,
// and -8 gives r3_0-8.
inline std::string AddressText(const IrAddress& address) {
    return fmt::format("{}{:+}", address.Base(), address.Offset());
}

// The result of As is used unchecked, so each case must name the class that belongs to its kind. A
// pass test sees only what is printed here; a field left out of the text can change unnoticed.
inline std::string Describe(const IrInstruction& in) {
    switch (in.KindId()) {
        case IrKind::Assign: {
            const auto* a = in.As<IrAssign>();
            return fmt::format("{} = {}", a->Destination(), ValueText(a->Value()));
        }
        case IrKind::Binary: {
            const auto* b = in.As<IrBinary>();
            return fmt::format("{} = {} {} {}", b->Destination(), ValueText(b->Left()), b->Op(), ValueText(b->Right()));
        }
        case IrKind::Load: {
            const auto* l = in.As<IrLoad>();
            return fmt::format("{} = load/{} {}", l->Destination(), l->SizeBytes(), AddressText(l->Address()));
        }
        case IrKind::Store: {
            const auto* s = in.As<IrStore>();
            return fmt::format("store/{} {} = {}", s->SizeBytes(), AddressText(s->Address()), ValueText(s->Source()));
        }
        // Arguments are not printed. A call without a destination yields a line that begins with a
        // space, as in " = call func_80001000".
        case IrKind::Call: {
            const auto* c = in.As<IrCall>();
            return fmt::format("{} = call {}", c->Destination(), c->Target());
        }
        // For a range over r3_0 from -8, 24 bytes long and only read, the text is "guest_range_0 =
        // resolve r3_0-8 len 24 r".
        case IrKind::ResolveGuestMemoryRange: {
            const auto* r = in.As<IrResolveGuestMemoryRange>();
            return fmt::format("{} = resolve {}{:+} len {}{}{}", r->Destination(), ValueText(r->Base()), r->MinOffset(),
                               r->Length(), r->NeedsReadAccess() ? " r" : "", r->NeedsWriteAccess() ? " w" : "");
        }
        case IrKind::ResolvedLoad: {
            const auto* l = in.As<IrResolvedLoad>();
            return fmt::format("{} = {}[{}]/{} @{}", l->Destination(), l->Range(), l->RangeOffset(), l->SizeBytes(),
                               AddressText(l->OriginalAddress()));
        }
        case IrKind::ResolvedStore: {
            const auto* s = in.As<IrResolvedStore>();
            return fmt::format("{}[{}]/{} = {} @{}", s->Range(), s->RangeOffset(), s->SizeBytes(), ValueText(s->Source()),
                               AddressText(s->OriginalAddress()));
        }
        // The original address is a single value here, not a base with an offset, so no signed
        // offset follows it.
        case IrKind::ResolvedPsqLoad: {
            const auto* p = in.As<IrResolvedPsqLoad>();
            return fmt::format("{} = psq {}[{}] w{} i{} @{}", p->Destination(), p->Range(), p->RangeOffset(), p->W(), p->I(),
                               ValueText(p->OriginalAddress()));
        }
        case IrKind::ResolvedPsqStore: {
            const auto* p = in.As<IrResolvedPsqStore>();
            return fmt::format("psq {}[{}] w{} i{} = {} @{}", p->Range(), p->RangeOffset(), p->W(), p->I(),
                               ValueText(p->Source()), ValueText(p->OriginalAddress()));
        }
        // The size after the slash is that of one element, not of the whole pair.
        case IrKind::ResolvedLoadPair: {
            const auto* p = in.As<IrResolvedLoadPair>();
            return fmt::format("{}, {} = {}[{}] pair/{}{} @{} @{}", p->FirstDestination(), p->SecondDestination(), p->Range(),
                               p->RangeOffset(), p->ElementSizeBytes(), p->Descending() ? " desc" : "",
                               AddressText(p->FirstOriginalAddress()), AddressText(p->SecondOriginalAddress()));
        }
        // Unlike the pair load, this form prints no original addresses.
        case IrKind::ResolvedStorePair: {
            const auto* p = in.As<IrResolvedStorePair>();
            return fmt::format("{}[{}] pair/{}{} = {}, {}", p->Range(), p->RangeOffset(), p->ElementSizeBytes(),
                               p->Descending() ? " desc" : "", ValueText(p->FirstSource()), ValueText(p->SecondSource()));
        }
        case IrKind::Comment: return "//";
        case IrKind::TracePpc: return "trace";
        // Remaining kinds print their kind name alone, so two branches with different labels read
        // the same.
        default: return std::string(in.Kind());
    }
}

inline std::vector<std::string> Describe(const IrInstructionList& list) {
    std::vector<std::string> lines;
    for (const IrInstructionPtr& instruction : *list) lines.push_back(Describe(*instruction));
    return lines;
}
inline std::vector<std::string> DescribeBlock(const IrFunction& function, size_t block) {
    return Describe((*function.Blocks())[block].Instructions());
}
inline IrInstructionList List(std::initializer_list<IrInstructionPtr> instructions) {
    return std::make_shared<const std::vector<IrInstructionPtr>>(instructions);
}
inline std::vector<IrInstructionPtr> Concat(std::initializer_list<std::vector<IrInstructionPtr>> parts) {
    std::vector<IrInstructionPtr> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}
inline IrBasicBlock BlockOf(std::string label, std::vector<IrInstructionPtr> instructions) {
    return IrBasicBlock(std::move(label), std::make_shared<const std::vector<IrInstructionPtr>>(std::move(instructions)));
}
// The entry is the label of the first block, so the list must not be empty. The label is copied
// before the blocks are moved away; the other order would read a moved-from vector.
inline IrFunction FunctionOf(std::vector<IrBasicBlock> blocks) {
    std::string entry = blocks.front().Label();
    return IrFunction("func_TEST", std::move(entry), std::make_shared<const std::vector<IrBasicBlock>>(std::move(blocks)));
}
// A function of one block.
inline IrFunction FunctionOf(std::vector<IrInstructionPtr> block) { return FunctionOf({BlockOf("0x80000000", std::move(block))}); }

}  // namespace recomp::test
