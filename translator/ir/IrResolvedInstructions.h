/*
 * Holds the instruction records for guest memory accesses that go through a previously resolved
 * host pointer. One record names the pointer and describes the guest range behind it; the load,
 * store, quantized and paired records then refer to that name and give an offset from it. Each
 * access also keeps its original guest address, from which the data-flow walks take the registers
 * it reads. The records are set once by their constructors and offer no setters. Each also exposes
 * its fields as a tuple with a parallel list of names, and the two must stay in the same order.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "ir/IrAddress.h"
#include "ir/IrNode.h"
#include "ir/IrValue.h"

// The seven kinds that exist only after the code generator's guest memory-range lowering;
// the canonical binary form never carries them.
namespace recomp {

// Destination names a host pointer to the guest range Base + MinOffset over Length bytes.
class IrResolveGuestMemoryRange final : public IrInstructionRecord<IrResolveGuestMemoryRange, IrKind::ResolveGuestMemoryRange> {
public:
    // Entry n names element n of the tuple from Fields(), so adding, removing or moving a field
    // means changing both, along with the array size.
    static constexpr std::array<std::string_view, 6> kFieldNames = {"Destination", "Base", "MinOffset", "Length", "NeedsReadAccess", "NeedsWriteAccess"};

    // Strings and values are taken by copy and moved into place, so a caller can hand over
    // temporaries cheaply. No argument is checked against another.
    IrResolveGuestMemoryRange(std::string destination, IrValue base, int32_t minOffset, int32_t length, bool needsReadAccess, bool needsWriteAccess)
        : destination_(std::move(destination)), base_(std::move(base)), minOffset_(minOffset), length_(length), needsReadAccess_(needsReadAccess), needsWriteAccess_(needsWriteAccess) {}

    // Returned by reference, so it is valid only as long as the instruction; the same holds for
    // the other reference accessors in these records.
    const std::string& Destination() const noexcept { return destination_; }
    const IrValue& Base() const noexcept { return base_; }
    // Signed, because a range may begin below its base. With MinOffset -8 and Length 16, the range
    // runs from Base - 8 up to and including Base + 7.
    int32_t MinOffset() const noexcept { return minOffset_; }
    int32_t Length() const noexcept { return length_; }
    // Read and write needs are separate flags, so a range that serves both loads and stores can
    // ask for both.
    bool NeedsReadAccess() const noexcept { return needsReadAccess_; }
    bool NeedsWriteAccess() const noexcept { return needsWriteAccess_; }

    // std::tie builds a tuple of references to the members, so nothing is copied and the tuple
    // must not outlive the instruction.
    auto Fields() const noexcept { return std::tie(destination_, base_, minOffset_, length_, needsReadAccess_, needsWriteAccess_); }

private:
    // This is the name that the access records below repeat as their Range; renaming it here means
    // renaming it there too.
    std::string destination_;
    IrValue base_;
    int32_t minOffset_;
    int32_t length_;
    bool needsReadAccess_;
    bool needsWriteAccess_;
};

// An IrLoad made through the range pointer Range at RangeOffset.
class IrResolvedLoad final : public IrInstructionRecord<IrResolvedLoad, IrKind::ResolvedLoad> {
public:
    // SizeBytes comes last here and in the tuple; the store record has the same tail but puts its
    // source before it.
    static constexpr std::array<std::string_view, 5> kFieldNames = {"Destination", "Range", "OriginalAddress", "RangeOffset", "SizeBytes"};

    // The destination and the range are both strings, so swapping them still compiles; the order
    // of the arguments matters.
    IrResolvedLoad(std::string destination, std::string range, IrAddress originalAddress, int32_t rangeOffset, int32_t sizeBytes)
        : destination_(std::move(destination)), range_(std::move(range)), originalAddress_(std::move(originalAddress)), rangeOffset_(rangeOffset), sizeBytes_(sizeBytes) {}

    const std::string& Destination() const noexcept { return destination_; }
    const std::string& Range() const noexcept { return range_; }
    // Kept beside the resolved form because the use walk reports its base register as the one this
    // load reads.
    const IrAddress& OriginalAddress() const noexcept { return originalAddress_; }
    // Counted from the range pointer, not from the guest base. If the range starts at Base - 8, an
    // access at Base + 4 has RangeOffset 12.
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    int32_t SizeBytes() const noexcept { return sizeBytes_; }

    auto Fields() const noexcept { return std::tie(destination_, range_, originalAddress_, rangeOffset_, sizeBytes_); }

private:
    std::string destination_;
    std::string range_;
    IrAddress originalAddress_;
    int32_t rangeOffset_;
    int32_t sizeBytes_;
};

// An IrStore made through the range pointer Range at RangeOffset.
class IrResolvedStore final : public IrInstructionRecord<IrResolvedStore, IrKind::ResolvedStore> {
public:
    // There is no destination entry: a store writes memory and defines no name.
    static constexpr std::array<std::string_view, 5> kFieldNames = {"Range", "OriginalAddress", "RangeOffset", "Source", "SizeBytes"};

    // The two integers are split by the source, so offset and size cannot be swapped without also
    // moving the value between them.
    IrResolvedStore(std::string range, IrAddress originalAddress, int32_t rangeOffset, IrValue source, int32_t sizeBytes)
        : range_(std::move(range)), originalAddress_(std::move(originalAddress)), rangeOffset_(rangeOffset), source_(std::move(source)), sizeBytes_(sizeBytes) {}

    const std::string& Range() const noexcept { return range_; }
    const IrAddress& OriginalAddress() const noexcept { return originalAddress_; }
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    // May be a constant as well as a register; the use walk yields it only when it is a register
    // value.
    const IrValue& Source() const noexcept { return source_; }
    int32_t SizeBytes() const noexcept { return sizeBytes_; }

    // Follows the order of kFieldNames, with the source ahead of the size.
    auto Fields() const noexcept { return std::tie(range_, originalAddress_, rangeOffset_, source_, sizeBytes_); }

private:
    std::string range_;
    IrAddress originalAddress_;
    int32_t rangeOffset_;
    IrValue source_;
    int32_t sizeBytes_;
};

// A quantized paired-single load through Range; KnownGqr is GQR I's value when known at
// translation time, valid only under a run-time check when GuardKnownGqr is set.
class IrResolvedPsqLoad final : public IrInstructionRecord<IrResolvedPsqLoad, IrKind::ResolvedPsqLoad> {
public:
    // The last two entries belong together: the guard flag qualifies the known value before it.
    static constexpr std::array<std::string_view, 8> kFieldNames = {"Destination", "Range", "OriginalAddress", "RangeOffset", "W", "I", "KnownGqr", "GuardKnownGqr"};

    // Two unsigned integers stand side by side here, so passing w and i in the wrong order would
    // compile and select a different GQR.
    IrResolvedPsqLoad(std::string destination, std::string range, IrValue originalAddress, int32_t rangeOffset, uint32_t w, uint32_t i, std::optional<uint32_t> knownGqr, bool guardKnownGqr)
        : destination_(std::move(destination)), range_(std::move(range)), originalAddress_(std::move(originalAddress)), rangeOffset_(rangeOffset), w_(w), i_(i), knownGqr_(std::move(knownGqr)), guardKnownGqr_(guardKnownGqr) {}

    const std::string& Destination() const noexcept { return destination_; }
    const std::string& Range() const noexcept { return range_; }
    // An IrValue rather than the IrAddress that plain loads keep, so the use walk tests it for
    // being a register instead of taking a base name.
    const IrValue& OriginalAddress() const noexcept { return originalAddress_; }
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    uint32_t W() const noexcept { return w_; }
    // The index of the GQR that governs the access. The use walk turns 2 into the name "gqr2".
    uint32_t I() const noexcept { return i_; }
    // Empty means the value is not known, which differs from a known value of zero. Test for
    // presence, not for a non-zero number.
    const std::optional<uint32_t>& KnownGqr() const noexcept { return knownGqr_; }
    // With a known value, true keeps the GQR among the registers read and false drops it. Without
    // one, the use walk yields the GQR whatever this says.
    bool GuardKnownGqr() const noexcept { return guardKnownGqr_; }

    auto Fields() const noexcept { return std::tie(destination_, range_, originalAddress_, rangeOffset_, w_, i_, knownGqr_, guardKnownGqr_); }

private:
    std::string destination_;
    std::string range_;
    IrValue originalAddress_;
    int32_t rangeOffset_;
    uint32_t w_;
    uint32_t i_;
    std::optional<uint32_t> knownGqr_;
    bool guardKnownGqr_;
};

// A quantized paired-single store through Range; KnownGqr as for IrResolvedPsqLoad.
class IrResolvedPsqStore final : public IrInstructionRecord<IrResolvedPsqStore, IrKind::ResolvedPsqStore> {
public:
    // Same fields as the quantized load except that the destination is gone and a source follows
    // the offset, so positions do not carry over between the two.
    static constexpr std::array<std::string_view, 8> kFieldNames = {"Range", "OriginalAddress", "RangeOffset", "Source", "W", "I", "KnownGqr", "GuardKnownGqr"};

    IrResolvedPsqStore(std::string range, IrValue originalAddress, int32_t rangeOffset, IrValue source, uint32_t w, uint32_t i, std::optional<uint32_t> knownGqr, bool guardKnownGqr)
        : range_(std::move(range)), originalAddress_(std::move(originalAddress)), rangeOffset_(rangeOffset), source_(std::move(source)), w_(w), i_(i), knownGqr_(std::move(knownGqr)), guardKnownGqr_(guardKnownGqr) {}

    const std::string& Range() const noexcept { return range_; }
    const IrValue& OriginalAddress() const noexcept { return originalAddress_; }
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    // Yielded by the use walk after the address and before the GQR.
    const IrValue& Source() const noexcept { return source_; }
    uint32_t W() const noexcept { return w_; }
    uint32_t I() const noexcept { return i_; }
    // Drives the same rule as in the load: only a known value without a guard removes the GQR from
    // the registers read.
    const std::optional<uint32_t>& KnownGqr() const noexcept { return knownGqr_; }
    bool GuardKnownGqr() const noexcept { return guardKnownGqr_; }

    // References to the members in kFieldNames order; the optional goes in whole, so an absent
    // value stays distinct from zero.
    auto Fields() const noexcept { return std::tie(range_, originalAddress_, rangeOffset_, source_, w_, i_, knownGqr_, guardKnownGqr_); }

private:
    std::string range_;
    IrValue originalAddress_;
    int32_t rangeOffset_;
    IrValue source_;
    uint32_t w_;
    uint32_t i_;
    std::optional<uint32_t> knownGqr_;
    bool guardKnownGqr_;
};

// Two adjacent loads fused into one; RangeOffset is the lower element's offset and
// Descending says the second access lies at the lower offset.
class IrResolvedLoadPair final : public IrInstructionRecord<IrResolvedLoadPair, IrKind::ResolvedLoadPair> {
public:
    // First and Second follow the order of the accesses, not of their addresses; Descending tells
    // how the two orders relate.
    static constexpr std::array<std::string_view, 8> kFieldNames = {"FirstDestination", "SecondDestination", "Range", "FirstOriginalAddress", "SecondOriginalAddress", "RangeOffset", "ElementSizeBytes", "Descending"};

    // The three leading strings share a type, as do the two addresses, so a mix-up between them
    // compiles without complaint. Each address must stay with the destination of the same number.
    IrResolvedLoadPair(std::string firstDestination, std::string secondDestination, std::string range, IrAddress firstOriginalAddress, IrAddress secondOriginalAddress, int32_t rangeOffset, int32_t elementSizeBytes, bool descending)
        : firstDestination_(std::move(firstDestination)), secondDestination_(std::move(secondDestination)), range_(std::move(range)), firstOriginalAddress_(std::move(firstOriginalAddress)), secondOriginalAddress_(std::move(secondOriginalAddress)), rangeOffset_(rangeOffset), elementSizeBytes_(elementSizeBytes), descending_(descending) {}

    const std::string& FirstDestination() const noexcept { return firstDestination_; }
    const std::string& SecondDestination() const noexcept { return secondDestination_; }
    const std::string& Range() const noexcept { return range_; }
    // Both original addresses are kept, since the use walk yields the base of each, even when the
    // two are the same register.
    const IrAddress& FirstOriginalAddress() const noexcept { return firstOriginalAddress_; }
    const IrAddress& SecondOriginalAddress() const noexcept { return secondOriginalAddress_; }
    // With RangeOffset 8 and ElementSizeBytes 4, an ascending pair has its first element at 8 and
    // its second at 12. When Descending is set, the first is at 12 and the second at 8.
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    // The size of one element, not of the pair: the fused access covers twice this many bytes.
    int32_t ElementSizeBytes() const noexcept { return elementSizeBytes_; }
    bool Descending() const noexcept { return descending_; }

    auto Fields() const noexcept { return std::tie(firstDestination_, secondDestination_, range_, firstOriginalAddress_, secondOriginalAddress_, rangeOffset_, elementSizeBytes_, descending_); }

private:
    std::string firstDestination_;
    std::string secondDestination_;
    std::string range_;
    IrAddress firstOriginalAddress_;
    IrAddress secondOriginalAddress_;
    int32_t rangeOffset_;
    int32_t elementSizeBytes_;
    bool descending_;
};

// Two adjacent stores fused into one; offsets as for IrResolvedLoadPair.
class IrResolvedStorePair final : public IrInstructionRecord<IrResolvedStorePair, IrKind::ResolvedStorePair> {
public:
    // The sources sit between the offset and the element size, whereas the load pair puts its
    // destinations at the front.
    static constexpr std::array<std::string_view, 8> kFieldNames = {"Range", "FirstOriginalAddress", "SecondOriginalAddress", "RangeOffset", "FirstSource", "SecondSource", "ElementSizeBytes", "Descending"};

    // Each source belongs to the address of the same number. Swapping only the sources would
    // exchange the stored values, and the types would not reveal it.
    IrResolvedStorePair(std::string range, IrAddress firstOriginalAddress, IrAddress secondOriginalAddress, int32_t rangeOffset, IrValue firstSource, IrValue secondSource, int32_t elementSizeBytes, bool descending)
        : range_(std::move(range)), firstOriginalAddress_(std::move(firstOriginalAddress)), secondOriginalAddress_(std::move(secondOriginalAddress)), rangeOffset_(rangeOffset), firstSource_(std::move(firstSource)), secondSource_(std::move(secondSource)), elementSizeBytes_(elementSizeBytes), descending_(descending) {}

    const std::string& Range() const noexcept { return range_; }
    const IrAddress& FirstOriginalAddress() const noexcept { return firstOriginalAddress_; }
    const IrAddress& SecondOriginalAddress() const noexcept { return secondOriginalAddress_; }
    int32_t RangeOffset() const noexcept { return rangeOffset_; }
    // With RangeOffset 16, ElementSizeBytes 8 and Descending set, this value goes to offset 24 and
    // SecondSource to 16.
    const IrValue& FirstSource() const noexcept { return firstSource_; }
    const IrValue& SecondSource() const noexcept { return secondSource_; }
    int32_t ElementSizeBytes() const noexcept { return elementSizeBytes_; }
    // Must agree with the order of the two original addresses: true only when the second one is
    // the lower.
    bool Descending() const noexcept { return descending_; }

    // Eight references, in the order of the eight names above; they are valid only while the
    // instruction lives.
    auto Fields() const noexcept { return std::tie(range_, firstOriginalAddress_, secondOriginalAddress_, rangeOffset_, firstSource_, secondSource_, elementSizeBytes_, descending_); }

private:
    std::string range_;
    IrAddress firstOriginalAddress_;
    IrAddress secondOriginalAddress_;
    int32_t rangeOffset_;
    IrValue firstSource_;
    IrValue secondSource_;
    int32_t elementSizeBytes_;
    bool descending_;
};
}  // namespace recomp
