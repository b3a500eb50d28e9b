/*
 * Writes the C++ statements that carry out one guest memory instruction, appending them to the
 * context's output string. Flat loads and stores choose a helper from what is known of the
 * address: a frame slot, a constant, or nothing. Resolved accesses instead name a range set up
 * earlier by the statement EmitResolveRange writes, and pass the original guest address along as
 * well. The two "ThroughRam" methods may decline, and the caller must then use another form. The
 * context's facts are only read, so the order of calls matters just for the order of the text.
 */
#include "codegen/memory/MemoryAccessEmitter.h"

#include <fmt/format.h>

#include "codegen/expr/CxxExpressions.h"
#include "codegen/gqr/GqrEntryGuards.h"
#include "codegen/memory/GpuFifoBurstPlan.h"
#include "codegen/memory/GuestMemoryHelpers.h"
#include "codegen/memory/SingleWordStores.h"
#include "codegen/registers/RegisterNames.h"
#include "core/Text.h"

namespace recomp {

namespace {

using E = CxxExpressions;

auto Lines(std::string& out) { return std::back_inserter(out); }

// "Float" + bits for a float access, the bits alone otherwise: the suffix of the
// resolved readers and writers.
std::string ResolvedSuffix(bool isFloat, int32_t sizeBytes) {
    // The result completes a helper name: a 4-byte float gives ReadResolvedFloat32, a 2-byte
    // integer ReadResolved16.
    return isFloat ? fmt::format("Float{}", E::Bits(sizeBytes)) : fmt::format("{}", E::Bits(sizeBytes));
}

// The cast keeps the low bits of the value: 0x12345 stored as 16 bits becomes 0x2345.
std::string WidthCast(int32_t bits, std::string_view value) {
    return fmt::format("static_cast<uint{}_t>({})", bits, value);
}

// lfs into a register writes ps0 and both singles from the word it reads, rather than ps0
// alone and then ps1 narrowed again from ps0, a round trip the compiler cannot remove.
bool IsSingleIntoRegister(std::string_view destination, int32_t size) {
    // An 8-byte load into the same register already yields a double and keeps the plain assignment
    // form.
    return size == 4 && RegisterNames::IsFloatRegister(destination);
}

std::string SingleIntoRegister(std::string_view destination, std::string_view word) {
    return fmt::format("PpcSetSingleWordInline({}, {});",
                       FloatValueExpressions::FprStorageExpression(RegisterNames::RegisterBaseSpan(destination)), word);
}

// A store of a single an lfs of the block left in the register writes that word as it is:
// `value`, the register's double as read (`<register>.d`), becomes its word.
void TakeSingleWord(const IrInstruction& store, std::string& value, bool& isFloat) {
    // For example `f1.d` becomes `f1.ps0Single`. Clearing isFloat goes with it: the text now names
    // a 32-bit word, and a float writer would convert that integer as if it were a number. When
    // either test fails, both value and isFloat stay as they were.
    constexpr std::string_view kDouble = ".d";
    if (!SingleWordStores::StoresLoadedWord(store) || !value.ends_with(kDouble)) return;
    value.resize(value.size() - kDouble.size());
    value += ".ps0Single";
    isFloat = false;
}

}  // namespace

bool MemoryAccessEmitter::IsFloatDestination(std::string_view name, const RepresentationEnvironment& representations) {
    // Either test is enough. A float held in a name that is no FPR therefore takes the float
    // readers and a plain assignment, while a 4-byte load into an FPR takes the
    // PpcSetSingleWordInline form.
    return RegisterNames::IsFloatRegister(name) || representations.Get(name).IsFloat;
}

bool MemoryAccessEmitter::IsFloatSource(const IrValue& value) noexcept {
    // The tests run in this order so that Name() is asked only of a register value that has one;
    // an immediate ends at the first test and counts as an integer.
    return value.IsRegisterKind() && value.HasName() && RegisterNames::IsFloatRegister(value.Name());
}

bool MemoryAccessEmitter::TryEmitStackLoad(const IrLoad& load, std::string_view destination, bool destinationIsFloat,
                                           std::string& out, std::string_view pad, const StackAddressFacts& stack) {
    // The resolved offset is not used further. That the address is a frame slot decides the
    // helper, and the emitted text still computes the address from the instruction's own base and
    // offset.
    int32_t offset = 0;
    if (!stack.TryResolve(load.Address(), offset)) return false;
    const int32_t size = load.SizeBytes();
    // EmitLoad writes 4-byte loads into FPRs before it gets here, so from there the 4-byte float
    // case serves float destinations that are not FPRs. A float destination of 1 or 2 bytes falls
    // to the integer reader.
    std::string_view helper;
    // A doubleword of the frame is read as its two words: the int-to-double idiom writes it
    // as two (Memory::Detail::LoadBE64Words).
    if (destinationIsFloat && size == 4) helper = GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, 32, true);
    else if (size == 8) helper = destinationIsFloat ? "FlatReadWordsFloat64" : "FlatReadWords64";
    else helper = GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, E::Bits(size), false);
    fmt::format_to(Lines(out), "{}{} = {}({}, {});\n", pad, destination, helper, GuestMemoryHelpers::kRamWindow, E::Address(load.Address()));
    return true;
}

bool MemoryAccessEmitter::TryEmitStackStore(const IrStore& store, std::string_view value, bool valueIsFloat,
                                            std::string& out, std::string_view pad, const StackAddressFacts& stack) {
    int32_t offset = 0;
    if (!stack.TryResolve(store.Address(), offset)) return false;
    const int32_t size = store.SizeBytes();
    const int32_t bits = E::Bits(size);
    // Floats of 4 or 8 bytes go to the float writer, which takes the value uncast. Any other
    // combination, including a single that TakeSingleWord turned into a word, goes on to the
    // integer writer below.
    if (valueIsFloat && (size == 4 || size == 8)) {
        fmt::format_to(Lines(out), "{}{}({}, {}, {});\n", pad,
                       GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::WriteRam, bits, true), GuestMemoryHelpers::kRamWindow,
                       E::Address(store.Address()), value);
        return true;
    }
    // A 32-bit value is passed as it is; other widths are cast first, so a 2-byte store hands over
    // `static_cast<uint16_t>(value)`.
    fmt::format_to(Lines(out), "{}{}({}, {}, {});\n", pad,
                   GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::WriteRam, bits, false), GuestMemoryHelpers::kRamWindow,
                   E::Address(store.Address()), bits == 32 ? std::string(value) : WidthCast(bits, value));
    return true;
}

void MemoryAccessEmitter::EmitLoad(const MemoryEmitContext& c, const IrLoad& load) {
    const std::string& destinationName = load.Destination();
    const bool isFloat = IsFloatDestination(destinationName, c.Representations);
    const std::string destination = E::ToDestination(destinationName);
    const int32_t size = load.SizeBytes();
    if (IsSingleIntoRegister(destinationName, size)) {
        // The frame's words and any other are read alike (FlatReadFloat32 is FlatRead32 widened).
        const std::string word = fmt::format("{}({}, {})", GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, 32, false),
                                             GuestMemoryHelpers::kRamWindow, E::Address(load.Address()));
        fmt::format_to(Lines(c.Out), "{}{}\n", c.Pad, SingleIntoRegister(destinationName, word));
        return;
    }
    // The stack test comes before the address tests below, so a frame slot never reaches the
    // hardware or chain readers.
    if (!TryEmitStackLoad(load, destination, isFloat, c.Out, c.Pad, c.Stack)) {
        std::string_view helper;
        uint32_t effective = 0;
        // The order of these cases matters. A 4- or 8-byte float takes the flat float reader
        // whatever is known of its address. Next, a base known as 0xCC003000 with offset 4 and
        // size 2 gives 0xCC003004 and Memory::Read16. The chain form is left for 4-byte integer
        // loads whose base is in Chained, which may be null and is tested for that first.
        if (isFloat && (size == 4 || size == 8))
            helper = GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, 8 * size, true);
        else if (GuestMemoryHelpers::TryGetKnownEffectiveAddress(load.Address(), c.Known, effective) &&
                 GuestMemoryHelpers::IsHardwareRegisterAddress(effective))
            helper = GuestMemoryHelpers::CheckedMmioLoadHelper(size);
        else if (size == 4 && c.Chained != nullptr && c.Chained->contains(load.Address().Base()))
            helper = "FlatReadChain32";
        else helper = GuestMemoryHelpers::FlatHelper(FlatMemoryHelperFamily::Read, E::Bits(size), false);
        fmt::format_to(Lines(c.Out), "{}{} = {}({}, {});\n", c.Pad, destination, helper, GuestMemoryHelpers::kRamWindow,
                       E::Address(load.Address()));
    }
}

void MemoryAccessEmitter::EmitStore(const MemoryEmitContext& c, const IrStore& store) {
    bool isFloat = IsFloatSource(store.Source());
    const int32_t size = store.SizeBytes();
    std::string value = E::ToExpression(store.Source());
    // Tried first, because a FIFO store must not also be written by the code below; a true result
    // means its statement is already in the output.
    if (GpuFifoStores::TryEmitKnownGpuFifoStore(store, value, isFloat, c.Out, c.Pad, c.Known)) return;
    // Comes after the FIFO attempt, which is given the register's double and its float flag
    // unchanged, and before the writers below, so that they all agree on whether value is a word
    // or a double.
    TakeSingleWord(store, value, isFloat);
    uint32_t effective = 0;
    const bool provenRam = GuestMemoryHelpers::TryGetKnownEffectiveAddress(store.Address(), c.Known, effective) &&
                           GuestMemoryHelpers::IsProvenRamStore(effective, size);
    if (TryEmitStackStore(store, value, isFloat, c.Out, c.Pad, c.Stack)) return;
    // An unknown address gets the general writer, since it may turn out to be a hardware register.
    // With 4 integer bytes, a known 0x80001000 gives FlatWriteRam32 and a known 0xCC006000 gives
    // FlatWrite32.
    const FlatMemoryHelperFamily family = provenRam ? FlatMemoryHelperFamily::WriteRam : FlatMemoryHelperFamily::Write;
    const int32_t bits = E::Bits(size);
    if (isFloat && (size == 4 || size == 8)) {
        fmt::format_to(Lines(c.Out), "{}{}({}, {}, {});\n", c.Pad, GuestMemoryHelpers::FlatHelper(family, bits, true),
                       GuestMemoryHelpers::kRamWindow, E::Address(store.Address()), value);
        return;
    }
    fmt::format_to(Lines(c.Out), "{}{}({}, {}, {});\n", c.Pad, GuestMemoryHelpers::FlatHelper(family, bits, false),
                   GuestMemoryHelpers::kRamWindow, E::Address(store.Address()), bits == 32 ? value : WidthCast(bits, value));
}

bool MemoryAccessEmitter::TryEmitLoadThroughRam(const MemoryEmitContext& c, const IrLoad& load, std::string_view host) {
    const bool isFloat = IsFloatDestination(load.Destination(), c.Representations);
    const int32_t size = load.SizeBytes();
    int32_t slot = 0;
    uint32_t effective = 0;
    // All refusals come before any text is written, so a caller can fall back to EmitLoad without
    // undoing anything. slot and effective merely receive results; what counts is whether the
    // lookups succeed.
    if ((isFloat && size != 4 && size != 8) || c.Stack.TryResolve(load.Address(), slot) ||
        GuestMemoryHelpers::TryGetKnownEffectiveAddress(load.Address(), c.Known, effective))
        return false;
    const std::string address = E::Address(load.Address());
    if (IsSingleIntoRegister(load.Destination(), size)) {
        // The second argument is the distance of the address from the window's base: with a Base
        // of 0x80000000, address 0x80001010 gives 0x1010. The full address follows for the path
        // taken when host is null.
        const std::string word = fmt::format("ReadResolved32({}, {} - {}.Base, {})", host, address,
                                             GuestMemoryHelpers::kRamWindow, address);
        fmt::format_to(Lines(c.Out), "{}{}\n", c.Pad, SingleIntoRegister(load.Destination(), word));
        return true;
    }
    fmt::format_to(Lines(c.Out), "{}{} = ReadResolved{}({}, {} - {}.Base, {});\n", c.Pad, E::ToDestination(load.Destination()),
                   ResolvedSuffix(isFloat, size), host, address, GuestMemoryHelpers::kRamWindow, address);
    return true;
}

bool MemoryAccessEmitter::TryEmitStoreThroughRam(const MemoryEmitContext& c, const IrStore& store, std::string_view host) {
    const int32_t size = store.SizeBytes();
    int32_t slot = 0;
    uint32_t effective = 0;
    bool isFloat = IsFloatSource(store.Source());
    std::string value = E::ToExpression(store.Source());
    // This must see isFloat as the source register gives it, before TakeSingleWord can clear it.
    // As in the load, nothing has been written when it returns false.
    if ((isFloat && size != 4 && size != 8) || c.Stack.TryResolve(store.Address(), slot) ||
        GuestMemoryHelpers::TryGetKnownEffectiveAddress(store.Address(), c.Known, effective))
        return false;
    // From here a reused single counts as a 4-byte integer: the suffix becomes 32 instead of
    // Float32, and the cast on the next line passes it by.
    TakeSingleWord(store, value, isFloat);
    if (!isFloat && size != 4) value = WidthCast(E::Bits(size), value);
    const std::string address = E::Address(store.Address());
    fmt::format_to(Lines(c.Out), "{}WriteResolved{}({}, {} - {}.Base, {}, {});\n", c.Pad, ResolvedSuffix(isFloat, size), host,
                   address, GuestMemoryHelpers::kRamWindow, address, value);
    return true;
}

void MemoryAccessEmitter::EmitResolveRange(const MemoryEmitContext& c, const IrResolveGuestMemoryRange& range) {
    // MinOffset goes into the start address, so the range begins at its lowest byte. With base r3,
    // MinOffset -8 and Length 24 it covers r3 - 8 up to r3 + 15. The base must be a named value,
    // as its name becomes the address base.
    IrAddress start(std::string(range.Base().Name()), range.MinOffset());
    fmt::format_to(Lines(c.Out), "{}{} = ResolveRangeHost({}, {}, 0, {}u, {}, {});\n", c.Pad,
                   range.Destination(), GuestMemoryHelpers::kRamWindow, E::Address(start), range.Length(), range.NeedsReadAccess() ? "true" : "false",
                   range.NeedsWriteAccess() ? "true" : "false");
}

void MemoryAccessEmitter::EmitResolvedLoad(const MemoryEmitContext& c, const IrResolvedLoad& load) {
    // As in EmitLoad, a single bound for an FPR is read as a raw word, so that one statement can
    // fill the whole register. The range offset replaces the subtraction from the window's base
    // used in TryEmitLoadThroughRam.
    if (IsSingleIntoRegister(load.Destination(), load.SizeBytes())) {
        const std::string word = fmt::format("ReadResolved32({}, {}u, {})", load.Range(), load.RangeOffset(),
                                             E::Address(load.OriginalAddress()));
        fmt::format_to(Lines(c.Out), "{}{}\n", c.Pad, SingleIntoRegister(load.Destination(), word));
        return;
    }
    const bool isFloat = IsFloatDestination(load.Destination(), c.Representations);
    fmt::format_to(Lines(c.Out), "{}{} = ReadResolved{}({}, {}u, {});\n", c.Pad,
                   E::ToDestination(load.Destination()), ResolvedSuffix(isFloat, load.SizeBytes()), load.Range(),
                   load.RangeOffset(), E::Address(load.OriginalAddress()));
}

void MemoryAccessEmitter::EmitResolvedStore(const MemoryEmitContext& c, const IrResolvedStore& store) {
    bool isFloat = IsFloatSource(store.Source());
    const int32_t size = store.SizeBytes();
    std::string value = E::ToExpression(store.Source());
    // Must run before the cast and the suffix, which both depend on isFloat. A replaced single has
    // size 4 and so is passed uncast to WriteResolved32.
    TakeSingleWord(store, value, isFloat);
    if (!isFloat && size != 4) value = WidthCast(E::Bits(size), value);
    fmt::format_to(Lines(c.Out), "{}WriteResolved{}({}, {}u, {}, {});\n", c.Pad,
                   ResolvedSuffix(isFloat, size), store.Range(), store.RangeOffset(),
                   E::Address(store.OriginalAddress()), value);
}

void MemoryAccessEmitter::EmitResolvedPsqLoad(const MemoryEmitContext& c, const IrResolvedPsqLoad& load) {
    const std::string address = E::ToExpression(load.OriginalAddress());
    const std::optional<uint32_t>& known = load.KnownGqr();
    // This form names the GQR just by its index, and works whatever the register holds. The known
    // form below also has the register's value as a template argument, padded to eight hex digits.
    const std::string plain = fmt::format("PPC_PsqLResolvedInline<{}u, {}u>(ctx, {}, {}u, {})", load.W(), load.I(),
                                          load.Range(), load.RangeOffset(), address);
    const std::string call = known ? fmt::format("PPC_PsqLKnownResolvedInline<{}u, {}u, 0x{:08X}u>(ctx, {}, {}u, {})",
                                                 load.W(), load.I(), *known, load.Range(), load.RangeOffset(), address)
                                   : plain;
    auto line = Lines(c.Out);
    // The known value may be relied on only while the guard variable is true, so both forms are
    // written and the choice is made at run time. Without a guard the known form stands alone, and
    // with no known value call equals plain.
    if (known && load.GuardKnownGqr()) {
        fmt::format_to(line, "{}if ({}) {{\n", c.Pad, GqrEntryGuardName(load.I(), *known));
        fmt::format_to(line, "{}    {}\n", c.Pad, FloatValueExpressions::PairedAssignment(load.Destination(), call));
        fmt::format_to(line, "{}}} else {{\n", c.Pad);
        fmt::format_to(line, "{}    {}\n", c.Pad, FloatValueExpressions::PairedAssignment(load.Destination(), plain));
        fmt::format_to(line, "{}}}\n", c.Pad);
    } else {
        fmt::format_to(line, "{}{}\n", c.Pad, FloatValueExpressions::PairedAssignment(load.Destination(), call));
    }
}

void MemoryAccessEmitter::EmitResolvedPsqStore(const MemoryEmitContext& c, const IrResolvedPsqStore& store) {
    const std::string address = E::ToExpression(store.OriginalAddress());
    // Built once and placed in both calls, so the guarded and the plain branch store the same
    // value.
    const std::string value = FloatValueExpressions::ToStoredPairedExpression(store.Source());
    const std::optional<uint32_t>& known = store.KnownGqr();
    const std::string plain = fmt::format("PPC_PsqStResolvedInline<{}u, {}u>(ctx, {}, {}u, {}, {})", store.W(),
                                          store.I(), store.Range(), store.RangeOffset(), address, value);
    const std::string call =
        known ? fmt::format("PPC_PsqStKnownResolvedInline<{}u, {}u, 0x{:08X}u>(ctx, {}, {}u, {}, {})", store.W(),
                            store.I(), *known, store.Range(), store.RangeOffset(), address, value)
              : plain;
    auto line = Lines(c.Out);
    if (known && store.GuardKnownGqr()) {
        fmt::format_to(line, "{}if ({}) {{\n", c.Pad, GqrEntryGuardName(store.I(), *known));
        // The semicolon is added here because a store call is a bare expression; the load's text
        // from PairedAssignment goes out as it stands.
        fmt::format_to(line, "{}    {};\n", c.Pad, call);
        fmt::format_to(line, "{}}} else {{\n", c.Pad);
        fmt::format_to(line, "{}    {};\n", c.Pad, plain);
        fmt::format_to(line, "{}}}\n", c.Pad);
    } else {
        fmt::format_to(line, "{}{};\n", c.Pad, call);
    }
}

void MemoryAccessEmitter::EmitResolvedLoadPair(const MemoryEmitContext& c, const IrResolvedLoadPair& pair) {
    const int32_t element = pair.ElementSizeBytes();
    const int32_t o = pair.RangeOffset();
    struct Side {
        std::string Destination;
        const char* Field;
        int32_t Offset;
        bool IsFloat;
        const IrAddress* Original;
        const std::string* Name;
    };
    // Field "first" is the element at the lower offset, whichever destination it belongs to. With
    // offset 8, 4-byte elements and a descending pair, the first destination takes
    // resolved_pair.second from offset 12 and the second takes resolved_pair.first from offset 8.
    const bool descending = pair.Descending();
    Side sides[2] = {
        {E::ToDestination(pair.FirstDestination()), descending ? "second" : "first", descending ? o + element : o,
         IsFloatDestination(pair.FirstDestination(), c.Representations), &pair.FirstOriginalAddress(),
         &pair.FirstDestination()},
        {E::ToDestination(pair.SecondDestination()), descending ? "first" : "second", descending ? o : o + element,
         IsFloatDestination(pair.SecondDestination(), c.Representations), &pair.SecondOriginalAddress(),
         &pair.SecondDestination()},
    };
    auto line = Lines(c.Out);
    // The braces give resolved_pair a scope of its own, so several pairs can follow one another in
    // one function body without their names clashing.
    fmt::format_to(line, "{}{{\n", c.Pad);
    fmt::format_to(line, "{}    const auto resolved_pair = ReadResolvedPair{}({}, {}u);\n", c.Pad,
                   element == 2 ? 16 : 32, pair.Range(), o);
    // Both elements are already in resolved_pair before a destination is assigned, so overwriting
    // a register here cannot disturb the other read.
    fmt::format_to(line, "{}    if (resolved_pair.valid) {{\n", c.Pad);
    // The fields hold raw words. A float destination outside the FPRs therefore needs the bit
    // conversion: 0x3F800000 must become 1.0, where a plain assignment would give 1065353216.
    for (const Side& side : sides) {
        if (IsSingleIntoRegister(*side.Name, element))
            fmt::format_to(line, "{}        {}\n", c.Pad,
                           SingleIntoRegister(*side.Name, fmt::format("resolved_pair.{}", side.Field)));
        else if (side.IsFloat)
            fmt::format_to(line,
                           "{}        {} = PpcBitCastToDoubleInline(PpcConvertToDoubleBitsInline(resolved_pair.{}));\n",
                           c.Pad, side.Destination, side.Field);
        else
            fmt::format_to(line, "{}        {} = resolved_pair.{};\n", c.Pad, side.Destination, side.Field);
    }
    fmt::format_to(line, "{}    }} else {{\n", c.Pad);
    // Without a valid pair, the elements are read one by one, each with its own guest address. The
    // first destination is assigned before the second address is evaluated, so the order of sides
    // matters here.
    for (const Side& side : sides) {
        if (IsSingleIntoRegister(*side.Name, element))
            fmt::format_to(line, "{}        {}\n", c.Pad,
                           SingleIntoRegister(*side.Name, fmt::format("ReadResolved32({}, {}u, {})", pair.Range(), side.Offset,
                                                                      E::Address(*side.Original))));
        else
            fmt::format_to(line, "{}        {} = ReadResolved{}({}, {}u, {});\n", c.Pad, side.Destination,
                           ResolvedSuffix(side.IsFloat, element), pair.Range(), side.Offset, E::Address(*side.Original));
    }
    fmt::format_to(line, "{}    }}\n", c.Pad);
    fmt::format_to(line, "{}}}\n", c.Pad);
}

void MemoryAccessEmitter::EmitResolvedStorePair(const MemoryEmitContext& c, const IrResolvedStorePair& pair) {
    const int32_t element = pair.ElementSizeBytes();
    const int32_t o = pair.RangeOffset();
    const bool descending = pair.Descending();
    struct Side {
        std::string Value;
        bool IsFloat;
        int32_t Offset;
        const IrAddress* Original;
    };
    auto sourceText = [](const IrValue& source) { return E::ToExpression(source); };
    // The offsets mirror those of the load pair: a descending pair has its first source at the
    // higher offset.
    Side first{sourceText(pair.FirstSource()), IsFloatSource(pair.FirstSource()), descending ? o + element : o,
               &pair.FirstOriginalAddress()};
    Side second{sourceText(pair.SecondSource()), IsFloatSource(pair.SecondSource()), descending ? o : o + element,
                &pair.SecondOriginalAddress()};
    // Guest memory is big-endian, so the element at the lower offset fills the upper half of the
    // packed value. Ascending 2-byte values 0x1234 and 0xABCD pack to 0x1234ABCD; descending, the
    // same sources give 0xABCD1234.
    const Side& high = descending ? second : first;
    const Side& low = descending ? first : second;
    std::string packed;
    if (element == 2) {
        // Both halves are cut to 16 bits first; otherwise upper bits of the low value would be
        // ORed into the high half.
        packed = fmt::format("((static_cast<uint32_t>(static_cast<uint16_t>({})) << 16) | static_cast<uint16_t>({}))",
                             high.Value, low.Value);
    } else {
        // A float source is narrowed to a single and its bits are taken, so 1.0 packs as
        // 0x3F800000. The result is an unsigned 32-bit value either way, which keeps sign bits out
        // of the upper half.
        auto raw = [](const Side& side) {
            return side.IsFloat ? fmt::format("PpcBitCastToU32Inline(static_cast<float>({}))", side.Value)
                                : fmt::format("static_cast<uint32_t>({})", side.Value);
        };
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined in C++.
        packed = fmt::format("((static_cast<uint64_t>({}) << 32) | {})", raw(high), raw(low));
    }
    auto line = Lines(c.Out);
    // The pair writer is called in the condition itself, so the single stores in the body run only
    // when it returns false.
    fmt::format_to(line, "{}if (!WriteResolvedPair{}({}, {}u, {})) {{\n", c.Pad, element == 2 ? 16 : 32,
                   pair.Range(), o, packed);
    // The fallback goes by first and second, not by high and low, so the stores keep the pair's
    // own order even when it is descending.
    for (const Side* side : {&first, &second})
        fmt::format_to(line, "{}    WriteResolved{}({}, {}u, {}, {});\n", c.Pad,
                       ResolvedSuffix(side->IsFloat, element), pair.Range(), side->Offset, E::Address(*side->Original),
                       side->Value);
    fmt::format_to(line, "{}}}\n", c.Pad);
}

}  // namespace recomp
