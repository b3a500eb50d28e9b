/*
 * Maps a runtime helper call to the guest registers it reads and writes beyond its argument list.
 * Two constant tables become case-insensitive maps on first use: one holds finished effects, the
 * other names a rule that derives CR fields, string register ranges or special registers from
 * constant arguments. A lookup tries the quantised-access prefixes, then the fixed map, then the
 * rules, and falls back to the complete context. The rules show the same caution: an argument that
 * is not a known constant widens the answer to whatever it could select.
 */
#include "analysis/GuestHelperEffectCatalog.h"

#include <algorithm>
#include <array>

#include "analysis/IgnoreCase.h"
#include "core/RecordText.h"

namespace recomp {
namespace {

// Effect patterns that the helper's name alone settles. EffectOf turns them into masks while the
// fixed map is built, so a row here never sees the arguments of a call.
enum class Shape { None, XerReadWrite, XerRead, StringLoadIndexed, StringStoreIndexed, ConditionalStore, SystemCall };

struct FixedRow {
    const char* Name;
    Shape Effect;
};

// Helpers whose hidden effect does not depend on their arguments.
constexpr FixedRow kFixedRows[] = {
    {"memset_zero_32", Shape::None},
    {"PPC_Cntlzw", Shape::None},
    {"PPC_Eciwx", Shape::None},
    {"PPC_Ecowx", Shape::None},
    {"PPC_Lwarx", Shape::None},
    {"PPC_LoadHalfwordByteReverse", Shape::None},
    {"PPC_LoadWordByteReverse", Shape::None},
    {"PPC_StoreHalfwordByteReverse", Shape::None},
    {"PPC_StoreWordByteReverse", Shape::None},
    {"PPC_Stfiwx", Shape::None},
    {"PPC_Fadd", Shape::None},
    {"PPC_Fadds", Shape::None},
    {"PPC_Fdiv", Shape::None},
    {"PPC_Fdivs", Shape::None},
    {"PPC_Fmadd", Shape::None},
    {"PPC_Fmadds", Shape::None},
    {"PPC_Fmsub", Shape::None},
    {"PPC_Fmsubs", Shape::None},
    {"PPC_Fmul", Shape::None},
    {"PPC_Fmuls", Shape::None},
    {"PPC_Fnmadd", Shape::None},
    {"PPC_Fnmadds", Shape::None},
    {"PPC_Fnmsub", Shape::None},
    {"PPC_Fnmsubs", Shape::None},
    {"PPC_Fres", Shape::None},
    {"PPC_Frsqrte", Shape::None},
    {"PPC_Fsel", Shape::None},
    {"PPC_Fsqrt", Shape::None},
    {"PPC_Fsub", Shape::None},
    {"PPC_Fsubs", Shape::None},
    {"PPC_PsAbs", Shape::None},
    {"PPC_PsAdd", Shape::None},
    {"PPC_PsDiv", Shape::None},
    {"PPC_PsMadd", Shape::None},
    {"PPC_PsMadds0", Shape::None},
    {"PPC_PsMadds1", Shape::None},
    {"PPC_PsMerge00", Shape::None},
    {"PPC_PsMerge01", Shape::None},
    {"PPC_PsMerge10", Shape::None},
    {"PPC_PsMerge11", Shape::None},
    {"PPC_PsMr", Shape::None},
    {"PPC_PsMsub", Shape::None},
    {"PPC_PsMul", Shape::None},
    {"PPC_PsMuls0", Shape::None},
    {"PPC_PsMuls1", Shape::None},
    {"PPC_PsNabs", Shape::None},
    {"PPC_PsNeg", Shape::None},
    {"PPC_PsNmadd", Shape::None},
    {"PPC_PsNmsub", Shape::None},
    {"PPC_PsRes", Shape::None},
    {"PPC_PsRsqrte", Shape::None},
    {"PPC_PsSel", Shape::None},
    {"PPC_PsSub", Shape::None},
    {"PPC_PsSum0", Shape::None},
    {"PPC_PsSum1", Shape::None},
    {"PPC_Mftb", Shape::None},
    {"PPC_Mftbu", Shape::None},
    {"PPC_TrapWord", Shape::None},
    {"PPC_Mffs", Shape::None},
    {"PPC_Mtfsb0", Shape::None},
    {"PPC_Mtfsb1", Shape::None},
    {"PPC_Mtfsf", Shape::None},
    {"PPC_Mtfsfi", Shape::None},
    {"PPC_PsqL", Shape::None},
    {"PPC_PsqSt", Shape::None},
    {"PPC_UpdateCarryAdd", Shape::XerReadWrite},
    {"PPC_UpdateCarrySub", Shape::XerReadWrite},
    {"PPC_UpdateCarryShiftRight", Shape::XerReadWrite},
    {"PPC_Addco", Shape::XerReadWrite},
    {"PPC_Addeo", Shape::XerReadWrite},
    {"PPC_Addmeo", Shape::XerReadWrite},
    {"PPC_Addo", Shape::XerReadWrite},
    {"PPC_Addzeo", Shape::XerReadWrite},
    {"PPC_Subfco", Shape::XerReadWrite},
    {"PPC_Subfeo", Shape::XerReadWrite},
    {"PPC_Subfmeo", Shape::XerReadWrite},
    {"PPC_Subfo", Shape::XerReadWrite},
    {"PPC_Subfzeo", Shape::XerReadWrite},
    {"PPC_Divwo", Shape::XerReadWrite},
    {"PPC_Divwuo", Shape::XerReadWrite},
    {"PPC_Mullwo", Shape::XerReadWrite},
    {"PPC_Nego", Shape::XerReadWrite},
    {"PPC_GetCarry", Shape::XerRead},
    {"OSSystemCall", Shape::SystemCall},
    {"PPC_Lswx", Shape::StringLoadIndexed},
    {"PPC_Stswx", Shape::StringStoreIndexed},
    {"PPC_Stwcx", Shape::ConditionalStore},
};

// How Decode picks masks from the arguments. A rule relies on fixed argument positions, so a
// helper may share one only if its operands sit in the same places.
enum class Rule { StringLoadImmediate, StringStoreImmediate, Mcrxr, CrFieldMove, CrSetBit, CrLogical, Compare, ReadSpr, WriteSpr };

struct ArgumentRow {
    const char* Name;
    Rule Decode;
};

// Helpers whose hidden effect is decided by their constant arguments.
constexpr ArgumentRow kArgumentRows[] = {
    {"PPC_Lswi", Rule::StringLoadImmediate},
    {"PPC_Stswi", Rule::StringStoreImmediate},
    {"PPC_Mcrxr", Rule::Mcrxr},
    {"PPC_Mcrf", Rule::CrFieldMove},
    {"PPC_Mcrfs", Rule::CrFieldMove},
    {"PPC_CrSetBit", Rule::CrSetBit},
    {"PPC_CrLogical", Rule::CrLogical},
    {"PPC_Fcmp", Rule::Compare},
    {"PPC_PsCmpo0", Rule::Compare},
    {"PPC_PsCmpo1", Rule::Compare},
    {"PPC_PsCmpu0", Rule::Compare},
    {"PPC_PsCmpu1", Rule::Compare},
    {"PPC_ReadSpr", Rule::ReadSpr},
    {"PPC_WriteSpr", Rule::WriteSpr},
};

// Specialised quantised accesses made once the GQR value is known.
constexpr std::array<std::string_view, 4> kKnownGqrPrefixes = {"PPC_PsqLKnown_", "PPC_PsqLKnownGuarded_",
                                                               "PPC_PsqStKnown_", "PPC_PsqStKnownGuarded_"};

// Starts from an empty effect and sets only what the shape touches, so Shape::None means that the
// call's own operands and destination tell the whole story.
GuestHelperEffect EffectOf(Shape shape) {
    GuestHelperEffect effect;
    switch (shape) {
        case Shape::None:
            break;
        case Shape::XerReadWrite:
            effect.ReadsXer = effect.WritesXer = true;
            break;
        case Shape::XerRead:
            effect.ReadsXer = true;
            break;
        // The byte count of an indexed string load comes from XER at run time, so the registers it
        // fills cannot be bounded here and the whole GPR file is marked.
        case Shape::StringLoadIndexed:
            effect.GprWriteMask = 0xFFFFFFFFu;
            effect.ReadsXer = true;
            break;
        // The registers stored depend on XER in the same way, hence every GPR counts as read. With
        // a narrower mask, a value consumed only by this store would look dead.
        case Shape::StringStoreIndexed:
            effect.GprReadMask = 0xFFFFFFFFu;
            effect.ReadsXer = true;
            break;
        // Mask 0x01 is cr0, which receives the outcome of the store. All eight fields are read
        // because changing one goes through the whole register, and XER is read because its
        // summary overflow bit is copied into cr0.
        case Shape::ConditionalStore:
            effect.CrReadMask = 0xFF;
            effect.CrWriteMask = 0x01;
            effect.ReadsXer = true;
            break;
        // Guest code may run and threads may switch during the call, so register values must be in
        // the context by then. CompleteContext adds its own flag to these three.
        case Shape::SystemCall:
            effect = GuestHelperEffect::CompleteContext(GuestCallBoundaryFlags::CanSuspend |
                                                        GuestCallBoundaryFlags::CanSwitchThreads |
                                                        GuestCallBoundaryFlags::InvokesGuestCode);
            break;
    }
    return effect;
}

// Built once, on the first call, and kept until the program ends. Since emplace does not
// overwrite, a name repeated in the rows, even in another letter case, keeps its first effect.
const IgnoreCaseMap<GuestHelperEffect>& FixedTable() {
    static const IgnoreCaseMap<GuestHelperEffect> table = [] {
        IgnoreCaseMap<GuestHelperEffect> map;
        for (const FixedRow& row : kFixedRows) map.emplace(row.Name, EffectOf(row.Effect));
        return map;
    }();
    return table;
}

// Holds rules instead of effects because the answer differs from call to call; Decode runs at each
// lookup.
const IgnoreCaseMap<Rule>& ArgumentTable() {
    static const IgnoreCaseMap<Rule> table = [] {
        IgnoreCaseMap<Rule> map;
        for (const ArgumentRow& row : kArgumentRows) map.emplace(row.Name, row.Decode);
        return map;
    }();
    return table;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && IgnoreCaseEqual{}(text.substr(0, prefix.size()), prefix);
}

// Null stands both for a missing argument and for one whose value is not constant, so callers need
// one check before they take the wide answer.
const int64_t* ConstantArgument(const std::vector<IrValue>& arguments, size_t index) {
    if (index >= arguments.size() || !arguments[index].Constant()) return nullptr;
    return &*arguments[index].Constant();
}

// Turns a CR field number into its mask bit. The low three bits select the field, so 6 gives 0x40;
// without a constant any field may be meant and the result is 0xFF.
uint8_t FieldMask(const std::vector<IrValue>& arguments, size_t index) {
    const int64_t* value = ConstantArgument(arguments, index);
    if (value == nullptr) return 0xFF;
    return static_cast<uint8_t>(1u << (static_cast<uint64_t>(*value) & 7u));
}

// Takes a CR bit number, not a field number. Four bits make a field, so bit 14 lies in field 14 >>
// 2 = 3 and gives 0x08.
uint8_t BitFieldMask(const std::vector<IrValue>& arguments, size_t index) {
    const int64_t* value = ConstantArgument(arguments, index);
    if (value == nullptr) return 0xFF;
    return static_cast<uint8_t>(1u << ((static_cast<uint64_t>(*value) & 31u) >> 2));
}

// Registers first, first+1, ... (wrapping after r31) that a string access of the constant
// byte count in argument 2 touches; 0 bytes means 32.
uint32_t StringRegisterMask(const std::vector<IrValue>& arguments) {
    // With first = 30 and 10 bytes, the count is (10 + 3) / 4 = 3 and the mask covers r30, r31 and
    // r0, which is 0xC0000001.
    const int64_t* first = ConstantArgument(arguments, 0);
    const int64_t* bytes = ConstantArgument(arguments, 2);
    if (arguments.size() < 3 || first == nullptr || bytes == nullptr) return 0xFFFFFFFFu;
    uint32_t start = static_cast<uint32_t>(static_cast<uint64_t>(*first) & 31u);
    // The length is cut to its low 32 bits and read as signed, so a constant such as 0x100000000
    // becomes 0 and takes the 32-byte case.
    int64_t length = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*bytes)));
    if (length == 0) length = 32;
    // A partly filled last register is touched too, hence the rounding up. The cap of 32 is one
    // full turn through the register file; further steps would only set the same bits again.
    int64_t count = std::min<int64_t>((length + 3) / 4, 32);
    uint32_t mask = 0;
    for (int64_t i = 0; i < count; ++i) mask |= 1u << ((start + static_cast<uint32_t>(i)) & 31u);
    return mask;
}

// Serves both directions, with `writing` choosing the flag. A number that is not constant could
// name any special register, so it yields the complete context. Of the constants, 1 is XER, 8 is
// LR and 9 is CTR; others give an empty effect, as the structure has no member for them.
GuestHelperEffect SpecialRegisterEffect(const std::vector<IrValue>& arguments, bool writing) {
    const int64_t* spr = ConstantArgument(arguments, 0);
    if (spr == nullptr) return GuestHelperEffect::CompleteContext();
    GuestHelperEffect effect;
    switch (*spr) {
        case 1:
            (writing ? effect.WritesXer : effect.ReadsXer) = true;
            break;
        case 8:
            (writing ? effect.WritesLr : effect.ReadsLr) = true;
            break;
        case 9:
            (writing ? effect.WritesCtr : effect.ReadsCtr) = true;
            break;
        default:
            break;
    }
    return effect;
}

// Cases that return are finished as they stand, while cases that break have set CrWriteMask and go
// on to the CR read at the end. A new rule that writes CR fields must break too, or the fields it
// preserves would look unread.
GuestHelperEffect Decode(Rule rule, const std::vector<IrValue>& arguments) {
    GuestHelperEffect effect;
    switch (rule) {
        case Rule::StringLoadImmediate:
            effect.GprWriteMask = StringRegisterMask(arguments);
            return effect;
        case Rule::StringStoreImmediate:
            effect.GprReadMask = StringRegisterMask(arguments);
            return effect;
        // The XER bits are moved into the field named by argument 0 and cleared at the source, so
        // XER is both read and written.
        case Rule::Mcrxr:
            effect.ReadsXer = effect.WritesXer = true;
            effect.CrWriteMask = FieldMask(arguments, 0);
            break;
        // Both rules find the destination field in argument 0; a constant 2 gives 0x04, which is
        // cr2.
        case Rule::CrFieldMove:
        case Rule::Compare:
            effect.CrWriteMask = FieldMask(arguments, 0);
            break;
        case Rule::CrSetBit:
            effect.CrWriteMask = BitFieldMask(arguments, 0);
            break;
        // The destination bit is argument 1 here, whereas CrSetBit has it in argument 0.
        case Rule::CrLogical:
            effect.CrWriteMask = BitFieldMask(arguments, 1);
            break;
        case Rule::ReadSpr:
            return SpecialRegisterEffect(arguments, false);
        case Rule::WriteSpr:
            return SpecialRegisterEffect(arguments, true);
    }
    // Writing one CR field goes through the whole register, so every field is read.
    effect.CrReadMask = 0xFF;
    return effect;
}

}  // namespace

// Builds the upper bound of a helper's effects. The write members mean "may write" here, so a
// caller must not take them as proof that the old values are gone.
GuestHelperEffect GuestHelperEffect::CompleteContext(GuestCallBoundaryFlags flags) noexcept {
    GuestHelperEffect effect;
    effect.GprReadMask = effect.GprWriteMask = effect.FprReadMask = effect.FprWriteMask = 0xFFFFFFFFu;
    effect.CrReadMask = effect.CrWriteMask = 0xFF;
    effect.ReadsXer = effect.WritesXer = effect.ReadsCtr = effect.WritesCtr = effect.ReadsLr = effect.WritesLr = true;
    // The caller's flags are kept, and even a call with the default argument ends up with
    // RequiresCompleteContext set.
    effect.BoundaryFlags = flags | GuestCallBoundaryFlags::RequiresCompleteContext;
    return effect;
}

std::string ToString(const GuestHelperEffect& e) {
    return RecordText("GuestHelperEffect")
        .Field("GprReadMask", e.GprReadMask)
        .Field("GprWriteMask", e.GprWriteMask)
        .Field("FprReadMask", e.FprReadMask)
        .Field("FprWriteMask", e.FprWriteMask)
        .Field("CrReadMask", static_cast<uint32_t>(e.CrReadMask))
        .Field("CrWriteMask", static_cast<uint32_t>(e.CrWriteMask))
        .Field("ReadsXer", e.ReadsXer)
        .Field("WritesXer", e.WritesXer)
        .Field("ReadsCtr", e.ReadsCtr)
        .Field("WritesCtr", e.WritesCtr)
        .Field("ReadsLr", e.ReadsLr)
        .Field("WritesLr", e.WritesLr)
        .Field("BoundaryFlags", ToString(e.BoundaryFlags))
        .Done();
}

// A call without an argument list is treated as one with an empty list, for which the argument
// rules give their widest answers. The static vector provides an object for the reference to bind
// to.
GuestHelperEffect GuestHelperEffectCatalog::Analyze(const IrCall& call) {
    static const std::vector<IrValue> kNoArguments;
    return Analyze(call.Target(), call.Arguments() ? *call.Arguments() : kNoArguments);
}

// The quantised-access names have varying suffixes, so they are matched by prefix instead of as
// map keys. A match reports no hidden effect and ends the lookup.
GuestHelperEffect GuestHelperEffectCatalog::Analyze(std::string_view target, const std::vector<IrValue>& arguments) {
    for (std::string_view prefix : kKnownGqrPrefixes)
        if (StartsWithIgnoringCase(target, prefix)) return {};
    const auto& fixed = FixedTable();
    if (auto it = fixed.find(target); it != fixed.end()) return it->second;
    const auto& decoded = ArgumentTable();
    if (auto it = decoded.find(target); it != decoded.end()) return Decode(it->second, arguments);
    // A helper without a row gets the largest effect. Forgetting a row therefore only costs
    // optimisation, while a row that claims too little would hide a real register use.
    return GuestHelperEffect::CompleteContext();
}

}  // namespace recomp
