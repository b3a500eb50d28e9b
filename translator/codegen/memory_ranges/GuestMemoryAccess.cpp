/*
 * Turns load, store and quantized helper instructions into uniform access records and, once a
 * range is planned, rewrites them against it. BuildAccesses walks an instruction list with a
 * BaseTracker, which follows register copies and constant adds so that accesses through derived
 * names share one base at different offsets. The boundary, definition and overlap predicates tell
 * a caller where a range cannot simply be reused. ToResolved then swaps an access for its form
 * inside a range, and CombineAdjacentLoads fuses neighbouring resolved accesses into pairs, so it
 * has work to do only after that step.
 */
#include "codegen/memory_ranges/GuestMemoryAccess.h"

#include <algorithm>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "analysis/GuestHelperEffectCatalog.h"
#include "analysis/IgnoreCase.h"
#include "codegen/memory_ranges/GuestMemoryRangeLowering.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "ir/IrRegisterDataFlow.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

namespace {

constexpr std::string_view kPsqLoad = "PPC_PsqL";
constexpr std::string_view kPsqStore = "PPC_PsqSt";
// This name and the three below are prefixes, followed by a hexadecimal value; the two above are
// matched in full. The closing underscore keeps Known_ and KnownGuarded_ targets apart.
constexpr std::string_view kPsqLoadKnown = "PPC_PsqLKnown_";
constexpr std::string_view kPsqLoadGuarded = "PPC_PsqLKnownGuarded_";
constexpr std::string_view kPsqStoreKnown = "PPC_PsqStKnown_";
constexpr std::string_view kPsqStoreGuarded = "PPC_PsqStKnownGuarded_";

// Leaves name untouched when the value is not a named register.
bool TryRegisterName(const IrValue& value, std::string& name) {
    if (!value.IsRegisterKind() || !value.HasName()) return false;
    name.assign(value.Name());
    return true;
}

bool FitsInt32(int64_t value) noexcept {
    return value >= std::numeric_limits<int32_t>::min() && value <= std::numeric_limits<int32_t>::max();
}

// Adds in 64 bits and reports an error instead of wrapping: 2147483647 + 1 gives 2147483648, which
// no longer fits.
int32_t CheckedAdd(int32_t a, int32_t b) {
    const int64_t sum = int64_t{a} + int64_t{b};
    if (!FitsInt32(sum)) Fail(ErrorKind::ArithmeticOverflow, "A guest memory access offset left the signed 32-bit range.");
    return static_cast<int32_t>(sum);
}

// The address an access instruction names itself: a load's or store's address, a
// quantized helper call's first argument at offset 0.
std::optional<IrAddress> OwnAddress(const IrInstruction& instruction) {
    if (const auto* load = instruction.As<IrLoad>()) return load->Address();
    if (const auto* store = instruction.As<IrStore>()) return store->Address();
    if (const auto* call = instruction.As<IrCall>()) {
        PsqAccess psq;
        std::string name;
        // TryParsePsq has to come first, since it ensures that the argument list exists and has a
        // first entry.
        if (GuestMemoryRangeLowering::TryParsePsq(*call, psq) && TryRegisterName((*call->Arguments())[0], name))
            return IrAddress(name, 0);
    }
    return std::nullopt;
}

// Alias and generation state of one run over an instruction list.
class BaseTracker {
public:
    // With normalize, r3_1 and r3_2 count as one register whose value changes along the list;
    // without it each name stands for itself.
    explicit BaseTracker(bool normalize) : normalize_(normalize) {}

    // Returns a base and a delta such that name equals base plus delta at this point of the list.
    // A name without a record is its own base with delta 0.
    std::pair<std::string, int32_t> Lookup(std::string_view name) const {
        if (auto found = alias_.find(name); found != alias_.end()) return found->second;
        if (!normalize_ || !GuestMemoryRangeLowering::IsArchitecturalRegister(name)) return {std::string(name), 0};
        std::string identity = GuestMemoryRangeLowering::NormalizeRegisterIdentity(name);
        // Under normalization, aliases of architectural registers are stored under the bare
        // identity, so r3_7 has to be looked up again as r3.
        if (!EqualsIgnoreCase(identity, name))
            if (auto found = alias_.find(identity); found != alias_.end()) return found->second;
        // The generation tells which value of the register is meant. After two invalidations r3
        // becomes r3#2, so accesses before and after a redefinition do not end up with the same
        // base.
        if (auto generation = generations_.find(identity); generation != generations_.end() && generation->second > 0)
            return {fmt::format("{}#{}", identity, generation->second), 0};
        return {identity, 0};
    }

    // Forgets what was known about name. Aliases of other names stay valid under normalization:
    // after r4 = r3, a new value in r3 is called r3#1, while r4 still resolves to the old r3.
    void Invalidate(std::string_view name) {
        std::string key(name);
        if (normalize_ && GuestMemoryRangeLowering::IsArchitecturalRegister(key)) {
            key = GuestMemoryRangeLowering::NormalizeRegisterIdentity(key);
            ++generations_[key];
        }
        alias_.erase(key);
    }

    // Call this once per instruction, in list order, and after any Lookup for that instruction's
    // own address.
    void Track(const IrInstruction& instruction) {
        if (const auto* assign = instruction.As<IrAssign>()) {
            std::string source;
            if (TryRegisterName(assign->Value(), source)) {
                // Resolved before the destination is written, because source and destination can
                // be versions of the same register.
                auto target = Lookup(source);
                const std::string& destination = assign->Destination();
                if (GuestMemoryRangeLowering::IsArchitecturalRegister(destination)) {
                    // Without normalization an architectural destination keeps its own name as
                    // base, so an alias is dropped rather than recorded.
                    if (normalize_) alias_[GuestMemoryRangeLowering::NormalizeRegisterIdentity(destination)] = target;
                    else alias_.erase(destination);
                } else {
                    alias_[destination] = target;
                }
                return;
            }
        }
        if (const auto* binary = instruction.As<IrBinary>(); binary != nullptr && EqualsIgnoreCase(binary->Op(), "add")) {
            const std::string& destination = binary->Destination();
            // With normalization, r3 = r3 + 8 records r3 as the old r3 plus 8, so a following load
            // at r3 + 4 gets base r3 and offset 12.
            auto sum = GuestMemoryRangeLowering::TryAffineAdd(*binary, [this](std::string_view n) { return Lookup(n); });
            const bool architectural = GuestMemoryRangeLowering::IsArchitecturalRegister(destination);
            if (!sum || (!normalize_ && architectural)) {
                Invalidate(destination);
            } else {
                alias_[normalize_ && architectural ? GuestMemoryRangeLowering::NormalizeRegisterIdentity(destination)
                                                   : destination] = *sum;
            }
            return;
        }
        // Any other instruction, including an assignment of a constant, ends what was known about
        // the names it defines.
        IrRegisterDataFlow::ForEachDefinition(instruction, [this](std::string_view name) { Invalidate(name); });
    }

private:
    bool normalize_;
    IgnoreCaseMap<std::pair<std::string, int32_t>> alias_;
    // Counts redefinitions per identity. Copies and constant adds do not raise it, because they
    // record an alias instead.
    IgnoreCaseMap<int32_t> generations_;
};

}  // namespace

// The address is taken as the instruction states it. BuildAccesses folds aliases in afterwards,
// and OriginalBase keeps the name from before that. Instructions that are neither a load, a store
// nor a recognised quantized call give no access.
std::optional<Access> Access::TryCreate(const IrInstruction& instruction, int32_t index) {
    Access access;
    access.Index = index;
    if (const auto* load = instruction.As<IrLoad>()) {
        access.Address = load->Address();
        access.SizeBytes = load->SizeBytes();
    } else if (const auto* store = instruction.As<IrStore>()) {
        access.Address = store->Address();
        access.SizeBytes = store->SizeBytes();
        access.IsStore = true;
    } else if (const auto* call = instruction.As<IrCall>()) {
        PsqAccess psq;
        std::string base;
        if (!GuestMemoryRangeLowering::TryParsePsq(*call, psq) || !TryRegisterName((*call->Arguments())[0], base))
            return std::nullopt;
        access.Address = IrAddress(base, 0);
        // The widest case: two 4-byte elements when W is 0, one when W is 1. Narrower quantized
        // elements touch fewer bytes.
        access.SizeBytes = psq.W == 0 ? 8 : 4;
        access.IsStore = psq.IsStore;
        access.Psq = psq;
    } else {
        return std::nullopt;
    }
    access.OriginalBase = access.Address.Base();
    return access;
}

// Loads take address, W and I; stores take address, source, W and I, so the two constants sit one
// place further on. The target name is matched without regard to case, and access is written only
// when the whole call is accepted.
bool GuestMemoryRangeLowering::TryParsePsq(const IrCall& call, PsqAccess& access) {
    const std::string& target = call.Target();
    bool isStore;
    if (EqualsIgnoreCase(target, kPsqLoad) || StartsWithIgnoreCase(target, kPsqLoadKnown) ||
        StartsWithIgnoreCase(target, kPsqLoadGuarded)) {
        isStore = false;
    } else if (EqualsIgnoreCase(target, kPsqStore) || StartsWithIgnoreCase(target, kPsqStoreKnown) ||
               StartsWithIgnoreCase(target, kPsqStoreGuarded)) {
        isStore = true;
    } else {
        return false;
    }
    if (!call.Arguments()) return false;
    const std::vector<IrValue>& arguments = *call.Arguments();
    if (arguments.size() < (isStore ? 4u : 3u)) return false;
    const IrValue& address = arguments[0];
    if (!address.IsRegisterKind() || !address.HasName()) return false;
    const IrValue& w = arguments[isStore ? 2 : 1];
    const IrValue& i = arguments[isStore ? 3 : 2];
    if (w.Kind() != IrValue::kConstKind || !w.Constant() || (*w.Constant() != 0 && *w.Constant() != 1)) return false;
    if (i.Kind() != IrValue::kConstKind || !i.Constant() || *i.Constant() < 0 || *i.Constant() > 7) return false;

    PsqAccess parsed;
    parsed.IsStore = isStore;
    parsed.W = static_cast<uint32_t>(*w.Constant());
    parsed.I = static_cast<uint32_t>(*i.Constant());
    const std::string_view guarded = isStore ? kPsqStoreGuarded : kPsqLoadGuarded;
    parsed.GuardKnownGqr = StartsWithIgnoreCase(target, guarded);
    // A plain PPC_PsqL or PPC_PsqSt target matches neither prefix, so KnownGqr keeps its initial
    // state. For PPC_PsqLKnown_00040004 the text 00040004 goes to the hex parser.
    const std::string_view prefix = parsed.GuardKnownGqr ? guarded : (isStore ? kPsqStoreKnown : kPsqLoadKnown);
    if (StartsWithIgnoreCase(target, prefix)) {
        std::string_view suffix = Trim(std::string_view(target).substr(prefix.size()));
        parsed.KnownGqr = ParseHexUInt32(suffix);
    }
    access = parsed;
    return true;
}

// A false result means not proven, not that the access is ordinary memory: it is also what comes
// back when the base has no known value.
bool GuestMemoryRangeLowering::IsProvenHardwareRegisterAccess(const IrInstruction& instruction,
                                                              const KnownUIntConstants& known) {
    if (known.empty()) return false;
    std::optional<IrAddress> address = OwnAddress(instruction);
    if (!address) return false;
    auto value = known.find(address->Base());
    if (value == known.end()) return false;
    // Unsigned arithmetic wraps like a 32-bit guest address, so a negative offset works:
    // 0x80000000 with offset -4 gives 0x7FFFFFFC. The window's end is exclusive.
    const uint32_t guest = value->second + static_cast<uint32_t>(address->Offset());
    return guest >= kHardwareWindowBegin && guest < kHardwareWindowEnd;
}

// Accepts r or f in either case, a number from 0 to 31 and an optional version made of digits. So
// r3 and F31_12 pass, while r32, r3_a and r3_1_2 do not.
bool GuestMemoryRangeLowering::IsArchitecturalRegister(std::string_view name) noexcept {
    if (size_t underscore = name.find('_'); underscore != std::string_view::npos) {
        std::string_view version = name.substr(underscore + 1);
        if (!std::all_of(version.begin(), version.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
        name = name.substr(0, underscore);
    }
    if (name.size() < 2) return false;
    if (name[0] != 'r' && name[0] != 'f' && name[0] != 'R' && name[0] != 'F') return false;
    std::optional<int32_t> number = ParseDecimalInt32(name.substr(1));
    return number && *number >= 0 && *number <= 31;
}

std::string GuestMemoryRangeLowering::NormalizeRegisterIdentity(std::string_view name) {
    return std::string(RegisterIdentity(name));
}

// Cuts the version off an architectural name, so r3_12 becomes r3; other names come back whole.
// The result is a view into name and must not outlive it, whereas NormalizeRegisterIdentity
// returns an owned copy.
std::string_view GuestMemoryRangeLowering::RegisterIdentity(std::string_view name) noexcept {
    return IsArchitecturalRegister(name) ? name.substr(0, name.find('_')) : name;
}

// Accesses come out in list order, with Index pointing back into the list. Proven hardware
// register accesses are left out, so later steps never plan a range for them.
std::vector<Access> GuestMemoryRangeLowering::BuildAccesses(std::span<const IrInstructionPtr> instructions,
                                                           bool normalizeArchitecturalRegisters,
                                                           const KnownUIntConstants& known) {
    std::vector<Access> accesses;
    BaseTracker tracker(normalizeArchitecturalRegisters);
    for (size_t i = 0; i < instructions.size(); ++i) {
        const IrInstruction& instruction = *instructions[i];
        if (!IsProvenHardwareRegisterAccess(instruction, known)) {
            if (std::optional<Access> access = Access::TryCreate(instruction, static_cast<int32_t>(i))) {
                // With t1 recorded as r3_2 plus 16, an access at t1 + 4 becomes base r3_2 with
                // offset 20.
                auto [base, delta] = tracker.Lookup(access->Address.Base());
                access->Address = IrAddress(std::move(base), CheckedAdd(access->Address.Offset(), delta));
                access->BaseDelta = delta;
                accesses.push_back(std::move(*access));
            }
        }
        // Tracking comes last and also covers skipped accesses. In r3 = load [r3 + 4] the address
        // uses the old r3, while the next instruction has to see the new one.
        tracker.Track(instruction);
    }
    return accesses;
}

// Reduces an add of one named register and one constant, in either order, to a base and an offset.
// If lookup gives r1 plus 16 for the register and the constant is 8, the result is r1 plus 24. Two
// registers, two constants or an offset outside int32 give no result.
std::optional<std::pair<std::string, int32_t>> GuestMemoryRangeLowering::TryAffineAdd(const IrBinary& binary,
                                                                                      const BaseLookup& lookup) {
    if (!EqualsIgnoreCase(binary.Op(), "add")) return std::nullopt;
    auto isRegister = [](const IrValue& v) { return v.IsRegisterKind() && v.HasName(); };
    auto isConstant = [](const IrValue& v) { return v.Kind() == IrValue::kConstKind && v.Constant().has_value(); };
    const IrValue* reg = nullptr;
    const IrValue* constant = nullptr;
    if (isRegister(binary.Left()) && isConstant(binary.Right())) {
        reg = &binary.Left();
        constant = &binary.Right();
    } else if (isConstant(binary.Left()) && isRegister(binary.Right())) {
        reg = &binary.Right();
        constant = &binary.Left();
    } else {
        return std::nullopt;
    }
    const int64_t value = *constant->Constant();
    // The constant is judged by its 64-bit value: -8 passes, but 4294967288 does not, although its
    // low 32 bits are the same.
    if (!FitsInt32(value)) return std::nullopt;
    auto [base, delta] = lookup(reg->Name());
    const int64_t sum = value + delta;
    if (!FitsInt32(sum)) return std::nullopt;
    return std::make_pair(std::move(base), static_cast<int32_t>(sum));
}

// Marks calls after which a resolved range may no longer be relied on. An indirect call counts
// whatever its target; a direct call counts if its catalogued effect writes a general register or
// carries one of the four flags below.
bool GuestMemoryRangeLowering::IsMemoryEpochBoundary(const IrInstruction& instruction) {
    if (instruction.Is<IrIndirectCall>()) return true;
    const auto* call = instruction.As<IrCall>();
    if (call == nullptr) return false;
    const GuestHelperEffect effect = GuestHelperEffectCatalog::Analyze(*call);
    constexpr GuestCallBoundaryFlags kBoundaries =
        GuestCallBoundaryFlags::RequiresCompleteContext | GuestCallBoundaryFlags::CanSuspend |
        GuestCallBoundaryFlags::CanSwitchThreads | GuestCallBoundaryFlags::InvokesGuestCode;
    return effect.GprWriteMask != 0 || (effect.BoundaryFlags & kBoundaries) != kNoBoundaryFlags;
}

// Wider than the epoch test: control leaving the straight line counts too, as does an undefined
// instruction. A direct call still depends on its effect.
bool GuestMemoryRangeLowering::IsOwnershipBoundary(const IrInstruction& instruction) {
    switch (instruction.KindId()) {
        case IrKind::Call: return IsMemoryEpochBoundary(instruction);
        case IrKind::IndirectCall:
        case IrKind::Branch:
        case IrKind::Jump:
        case IrKind::IndirectJump:
        case IrKind::JumpTable:
        case IrKind::Return:
        case IrKind::Undefined: return true;
        default: return false;
    }
}

// With normalize, versions are ignored on both sides, so a definition of r3_5 matches r3_1.
bool GuestMemoryRangeLowering::Defines(const IrInstruction& instruction, std::string_view name, bool normalize) {
    const std::string_view wanted = normalize ? RegisterIdentity(name) : name;
    bool found = false;
    IrRegisterDataFlow::ForEachDefinition(instruction, [&](std::string_view defined) {
        found = EqualsIgnoreCase(normalize ? RegisterIdentity(defined) : defined, wanted);
        // A match has to end the walk, because found is assigned anew for each name visited and a
        // later name would overwrite it.
        return !found;
    });
    return found;
}

// Compares half-open byte ranges between loads and stores with the same base name. A store to
// 8..12 and a load from 12..16 only touch and do not overlap; a load from 10..12 does. Order
// within the list plays no part.
bool GuestMemoryRangeLowering::HasOverlappingOppositeAccess(const Access& access, const std::vector<Access>& accesses) {
    const int64_t begin = access.Address.Offset();
    const int64_t end = begin + access.SizeBytes;
    return std::any_of(accesses.begin(), accesses.end(), [&](const Access& other) {
        if (other.IsStore == access.IsStore || !EqualsIgnoreCase(other.Address.Base(), access.Address.Base())) return false;
        const int64_t otherBegin = other.Address.Offset();
        return otherBegin < end && begin < otherBegin + other.SizeBytes;
    });
}

// The original address operand is kept next to the range offset. An instruction of another kind
// comes back as the same object.
IrInstructionPtr GuestMemoryRangeLowering::ToResolved(const IrInstructionPtr& instruction, const Access& access,
                                                      const Plan& plan) {
    // access must carry the folded offset, not the one written in the instruction: offset 24 in a
    // plan starting at 16 gives 8.
    const int32_t offset = static_cast<int32_t>(int64_t{access.Address.Offset()} - plan.MinOffset);
    if (const auto* load = instruction->As<IrLoad>())
        return std::make_shared<IrResolvedLoad>(load->Destination(), plan.Range, load->Address(), offset, load->SizeBytes());
    if (const auto* store = instruction->As<IrStore>())
        return std::make_shared<IrResolvedStore>(plan.Range, store->Address(), offset, store->Source(), store->SizeBytes());
    if (const auto* call = instruction->As<IrCall>(); call != nullptr && access.Psq) {
        const PsqAccess& psq = *access.Psq;
        const std::vector<IrValue>& arguments = *call->Arguments();
        if (!psq.IsStore)
            return std::make_shared<IrResolvedPsqLoad>(call->Destination(), plan.Range, arguments[0], offset, psq.W, psq.I,
                                                       psq.KnownGqr, psq.GuardKnownGqr);
        return std::make_shared<IrResolvedPsqStore>(plan.Range, arguments[0], offset, arguments[1], psq.W, psq.I,
                                                    psq.KnownGqr, psq.GuardKnownGqr);
    }
    return instruction;
}

// Tells whether an instruction between two accesses may be moved ahead of the first. name is the
// register the first access loads, or empty for a store; a calculation that reads it needs the
// loaded value and has to stay behind.
bool GuestMemoryRangeLowering::IsMovableAddressCalculation(const IrInstruction& instruction,
                                                           const std::optional<std::string>& name) {
    auto reads = [&](const IrValue& value) {
        return name && value.IsRegisterKind() && value.HasName() && EqualsIgnoreCase(value.Name(), *name);
    };
    if (const auto* assign = instruction.As<IrAssign>())
        return !IsArchitecturalRegister(assign->Destination()) && !reads(assign->Value());
    if (const auto* binary = instruction.As<IrBinary>())
        return !IsArchitecturalRegister(binary->Destination()) && !reads(binary->Left()) && !reads(binary->Right());
    return false;
}

// Fuses two resolved loads, or two resolved stores, into one pair instruction. Only movable
// calculations, and traces if skipTraces is set, may stand between them. A null list is returned
// as it is.
IrInstructionList GuestMemoryRangeLowering::CombineAdjacentLoads(const IrInstructionList& instructions, bool skipTraces) {
    if (!instructions) return instructions;
    const std::vector<IrInstructionPtr>& list = *instructions;
    std::vector<IrInstructionPtr> output;
    bool paired = false;
    size_t j = 0;
    while (j < list.size()) {
        const IrInstruction& first = *list[j];
        const auto* firstLoad = first.As<IrResolvedLoad>();
        const auto* firstStore = first.As<IrResolvedStore>();
        if (firstLoad == nullptr && firstStore == nullptr) {
            output.push_back(list[j++]);
            continue;
        }
        std::optional<std::string> name;
        if (firstLoad != nullptr) name = firstLoad->Destination();
        size_t i = j + 1;
        while (i < list.size() &&
               ((skipTraces && list[i]->Is<IrTracePpc>()) || IsMovableAddressCalculation(*list[i], name)))
            ++i;

        const IrInstructionPtr fused = [&]() -> IrInstructionPtr {
            if (i >= list.size()) return nullptr;
            auto adjacent = [](const std::string& range1, const std::string& range2, int32_t size1, int32_t size2,
                               int32_t offset1, int32_t offset2) {
                // Both must lie in the same range, have the same size of 2 or 4 bytes and touch
                // without a gap, in either order. Offsets 8 and 12 with size 4 qualify; 8 and 16
                // do not. Subtracting in 64 bits avoids overflow.
                return range1 == range2 && size1 == size2 && (size1 == 2 || size1 == 4) &&
                       (int64_t{offset2} - offset1 == size1 || int64_t{offset1} - offset2 == size1);
            };
            if (firstLoad != nullptr) {
                const auto* second = list[i]->As<IrResolvedLoad>();
                if (second == nullptr || !adjacent(firstLoad->Range(), second->Range(), firstLoad->SizeBytes(),
                                                   second->SizeBytes(), firstLoad->RangeOffset(), second->RangeOffset()))
                    return nullptr;
                // Destinations and addresses stay in program order, and the last argument says
                // whether the second one lies lower. Loads at 12 and then 8 give a pair at offset
                // 8 with that flag set.
                return std::make_shared<IrResolvedLoadPair>(
                    firstLoad->Destination(), second->Destination(), firstLoad->Range(), firstLoad->OriginalAddress(),
                    second->OriginalAddress(), std::min(firstLoad->RangeOffset(), second->RangeOffset()),
                    firstLoad->SizeBytes(), second->RangeOffset() < firstLoad->RangeOffset());
            }
            const auto* second = list[i]->As<IrResolvedStore>();
            if (second == nullptr || !adjacent(firstStore->Range(), second->Range(), firstStore->SizeBytes(),
                                               second->SizeBytes(), firstStore->RangeOffset(), second->RangeOffset()))
                return nullptr;
            return std::make_shared<IrResolvedStorePair>(
                firstStore->Range(), firstStore->OriginalAddress(), second->OriginalAddress(),
                std::min(firstStore->RangeOffset(), second->RangeOffset()), firstStore->Source(), second->Source(),
                firstStore->SizeBytes(), second->RangeOffset() < firstStore->RangeOffset());
        }();
        if (fused == nullptr) {
            // Only the first access is passed on, so the instructions after it are examined again
            // and the second access can still open a pair of its own.
            output.push_back(list[j++]);
            continue;
        }
        // The instructions in between go out first and the pair takes the second access's place,
        // so addresses computed there are ready when the pair runs.
        for (size_t k = j + 1; k < i; ++k) output.push_back(list[k]);
        output.push_back(fused);
        paired = true;
        // Both accesses are used up: of three loads at 0, 4 and 8, the first two pair and the
        // third stays single.
        j = i + 1;
    }
    // Without a pair the caller gets the very list it passed in, not a copy.
    if (!paired) return instructions;
    return std::make_shared<const std::vector<IrInstructionPtr>>(std::move(output));
}

// Names are unique as long as callers keep passing the same counter: at 5 it returns guest_range_5
// and leaves 6.
std::string GuestMemoryRangeLowering::NextRangeName(int32_t& rangeCounter) {
    return fmt::format("guest_range_{}", rangeCounter++);
}

}  // namespace recomp
