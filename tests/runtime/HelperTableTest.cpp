#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "guest_abi/guest_abi.h"

// Every row of the helper tables is checked twice. At compile time: the function it names
// exists with exactly the row's result and argument types (an overload set must hold that
// exact signature; a single function of another signature does not convert). At run
// time: the names the lifter and the code generator write into translated code are all
// declared by some row.

namespace {

#define ZRQ_EXPAND(...) __VA_ARGS__

// Naming the function through a pointer of the row's type selects that exact overload;
// a function of any other signature makes the cast ill-formed.
template <typename Signature>
using HelperPointer = Signature*;

#define ZRQ_HELPER(name, result, args)                                                                   \
    static_assert(std::is_same_v<decltype(static_cast<HelperPointer<result args>>(&name)),             \
                                 HelperPointer<result args>>,                                          \
                  #name " has the row's signature");
#define ZRQ_HELPER_TEMPLATE(name, targs, result, args)                                                   \
    static_assert(std::is_same_v<decltype(static_cast<HelperPointer<result args>>(&name<ZRQ_EXPAND targs>)), \
                                 HelperPointer<result args>>,                                          \
                  #name " has the row's signature");
#include "guest_abi/helper_table_dispatch.inc"
#include "guest_abi/helper_table_float.inc"
#include "guest_abi/helper_table_integer.inc"
#include "guest_abi/helper_table_memory.inc"
#include "guest_abi/helper_table_paired.inc"
#include "guest_abi/helper_table_quantized.inc"
#include "guest_abi/helper_table_system.inc"
#undef ZRQ_HELPER
#undef ZRQ_HELPER_TEMPLATE

#define ZRQ_HELPER(name, result, args) #name,
#define ZRQ_HELPER_TEMPLATE(name, targs, result, args) #name,
const char* const kDeclaredNames[] = {
#include "guest_abi/helper_table_dispatch.inc"
#include "guest_abi/helper_table_float.inc"
#include "guest_abi/helper_table_integer.inc"
#include "guest_abi/helper_table_memory.inc"
#include "guest_abi/helper_table_paired.inc"
#include "guest_abi/helper_table_quantized.inc"
#include "guest_abi/helper_table_system.inc"
};
#undef ZRQ_HELPER
#undef ZRQ_HELPER_TEMPLATE

// The lifter's runtime helper index: every call target other than a guest label.
const char* const kLifterHelpers[] = {
    // integer arithmetic and carry
    "PPC_Addco", "PPC_Addeo", "PPC_Addmeo", "PPC_Addo", "PPC_Addzeo", "PPC_Divwo", "PPC_Divwuo", "PPC_GetCarry",
    "PPC_Mullwo", "PPC_Nego", "PPC_Subfco", "PPC_Subfeo", "PPC_Subfmeo", "PPC_Subfo", "PPC_Subfzeo",
    "PPC_UpdateCarryAdd", "PPC_UpdateCarrySub",
    // logical, rotate and shift
    "PPC_Cntlzw", "PPC_UpdateCarryShiftRight",
    // multiple, string, byte-reversed and reservation accesses
    "PPC_Eciwx", "PPC_Ecowx", "PPC_LoadHalfwordByteReverse", "PPC_LoadWordByteReverse", "PPC_Lswi", "PPC_Lswx",
    "PPC_Lwarx", "PPC_StoreHalfwordByteReverse", "PPC_StoreWordByteReverse", "PPC_Stswi", "PPC_Stswx", "PPC_Stwcx",
    // floating-point loads and stores
    "PPC_Stfiwx", "memset_zero_32",
    // condition register
    "PPC_CrLogical", "PPC_Mcrf", "PPC_Mcrxr",
    // special registers, system, cache and trap
    "OSSystemCall", "PPC_Mftb", "PPC_Mftbu", "PPC_ReadSpr", "PPC_TrapWord", "PPC_WriteSpr",
    // floating-point arithmetic, compare and conversion
    "PPC_Fadd", "PPC_Fadds", "PPC_Fdiv", "PPC_Fdivs", "PPC_Fmadd", "PPC_Fmadds", "PPC_Fmsub", "PPC_Fmsubs", "PPC_Fmul",
    "PPC_Fmuls", "PPC_Fnmadd", "PPC_Fnmadds", "PPC_Fnmsub", "PPC_Fnmsubs", "PPC_Fres", "PPC_Frsqrte", "PPC_Fsel",
    "PPC_Fsqrt", "PPC_Fsub", "PPC_Fsubs",
    // FPSCR
    "PPC_Mcrfs", "PPC_Mffs", "PPC_Mtfsb0", "PPC_Mtfsb1", "PPC_Mtfsf", "PPC_Mtfsfi",
    // paired-single arithmetic
    "PPC_PsAbs", "PPC_PsAdd", "PPC_PsCmpo0", "PPC_PsCmpo1", "PPC_PsCmpu0", "PPC_PsCmpu1", "PPC_PsDiv", "PPC_PsMadd",
    "PPC_PsMadds0", "PPC_PsMadds1", "PPC_PsMerge00", "PPC_PsMerge01", "PPC_PsMerge10", "PPC_PsMerge11", "PPC_PsMr",
    "PPC_PsMsub", "PPC_PsMul", "PPC_PsMuls0", "PPC_PsMuls1", "PPC_PsNabs", "PPC_PsNeg", "PPC_PsNmadd", "PPC_PsNmsub",
    "PPC_PsRes", "PPC_PsRsqrte", "PPC_PsSel", "PPC_PsSub", "PPC_PsSum0", "PPC_PsSum1",
    // quantized loads and stores
    "PPC_PsqL", "PPC_PsqSt",
};

// The runtime functions the code generator writes itself: memory accessors, expression
// operators, inline expansions, condition-register forms, FIFO, dispatch and state-free
// support.
const char* const kGeneratorHelpers[] = {
    // flat, checked and RAM-only memory accessors
    "MemoryInline::FlatRead8", "MemoryInline::FlatRead16", "MemoryInline::FlatRead32", "MemoryInline::FlatReadChain32",
    "MemoryInline::FlatRead64",
    "MemoryInline::FlatReadFloat8", "MemoryInline::FlatReadFloat16", "MemoryInline::FlatReadFloat32",
    "MemoryInline::FlatReadFloat64", "MemoryInline::FlatReadWords64", "MemoryInline::FlatReadWordsFloat64",
    "MemoryInline::FlatWrite8", "MemoryInline::FlatWrite16",
    "MemoryInline::FlatWrite32", "MemoryInline::FlatWrite64", "MemoryInline::FlatWriteFloat8",
    "MemoryInline::FlatWriteFloat16", "MemoryInline::FlatWriteFloat32", "MemoryInline::FlatWriteFloat64",
    "MemoryInline::FlatWriteRam8", "MemoryInline::FlatWriteRam16", "MemoryInline::FlatWriteRam32",
    "MemoryInline::FlatWriteRam64", "MemoryInline::FlatWriteRamFloat8", "MemoryInline::FlatWriteRamFloat16",
    "MemoryInline::FlatWriteRamFloat32", "MemoryInline::FlatWriteRamFloat64", "Memory::Read8", "Memory::Read16",
    "Memory::Read32", "Memory::Read64",
    // resolved ranges and pairs
    "MemoryInline::ResolveRangeHost", "MemoryInline::ReadResolved8", "MemoryInline::ReadResolved16",
    "MemoryInline::ReadResolved32", "MemoryInline::ReadResolved64", "MemoryInline::ReadResolvedFloat8",
    "MemoryInline::ReadResolvedFloat16", "MemoryInline::ReadResolvedFloat32", "MemoryInline::ReadResolvedFloat64",
    "MemoryInline::WriteResolved8", "MemoryInline::WriteResolved16", "MemoryInline::WriteResolved32",
    "MemoryInline::WriteResolved64", "MemoryInline::WriteResolvedFloat8", "MemoryInline::WriteResolvedFloat16",
    "MemoryInline::WriteResolvedFloat32", "MemoryInline::WriteResolvedFloat64", "MemoryInline::ReadResolvedPair16",
    "MemoryInline::ReadResolvedPair32", "MemoryInline::WriteResolvedPair16", "MemoryInline::WriteResolvedPair32",
    "PpcBitCastToDoubleInline", "PpcConvertToDoubleBitsInline", "PpcBitCastToU32Inline",
    // GX FIFO
    "GX_HLE_FIFO_Write8", "GX_HLE_FIFO_Write16", "GX_HLE_FIFO_Write32", "GX_HLE_FIFO_WriteFloat",
    "GX_HLE_FIFO_WriteBurst",
    // expression operators
    "PPC_Divw", "PPC_Divwu", "PpcRotl32Inline", "CompareUnsigned", "PpcForceSingleValueInline", "PPC_Fctiw",
    "PPC_Fctiwz", "PPC_FprLowWordInline", "PPC_Slw", "PPC_Srw", "PPC_Sraw", "PpcFaddInline", "PpcFsubInline",
    "PpcFmulInline", "PpcFdivInline",
    // condition register
    "SetCR", "SetCRResident", "SetCRFloat", "SetCRFloatResident", "GetCRBit", "GetCRBitResident", "PpcMcrfResident",
    "PpcCrLogicalResident", "PpcCrSetBitResident", "PPC_CntlzwInline",
    // scalar inline expansions
    "PpcFaddsInline", "PpcFaddsNoNiInline", "PpcFsubsInline", "PpcFsubsNoNiInline", "PpcFdivsInline",
    "PpcFdivsNoNiInline", "PpcFmulsInline", "PpcFmulsNoNiInline", "PpcFmaddInline", "PpcFmsubInline", "PpcFnmaddInline",
    "PpcFnmsubInline",
    // paired singles: registers, halves and the inline table
    "PPC_PsFromScalarInline", "PpcSetPairedFprInline", "PpcSetPs1FromPs0Inline", "PpcSetSingleWordInline", "PPC_PsForStoreInline",
    "PpcGetPs0Inline", "PpcGetPs1Inline", "PPC_PsMerge00Inline", "PPC_PsMerge01Inline", "PPC_PsMerge10Inline",
    "PPC_PsMerge11Inline", "PPC_PsAddInline", "PPC_PsAddNoNiInline", "PPC_PsSubInline", "PPC_PsSubNoNiInline",
    "PPC_PsDivInline", "PPC_PsMulInline", "PPC_PsMulNoNiInline", "PPC_PsNegInline", "PPC_PsAbsInline",
    "PPC_PsMuls0Inline", "PPC_PsMuls1Inline", "PPC_PsMaddInline", "PPC_PsMaddNoNiInline", "PPC_PsMsubInline",
    "PPC_PsMsubNoNiInline", "PPC_PsNmsubInline", "PPC_PsNmsubNoNiInline", "PPC_PsNmaddInline", "PPC_PsMadds0Inline",
    "PPC_PsMadds1Inline", "PPC_PsSum0Inline", "PPC_PsSum1Inline",
    // quantized accesses
    "PPC_PsqLInline", "PPC_PsqLStackInline", "PPC_PsqLGqrInline", "PPC_PsqLKnownInline", "PPC_PsqLKnownStackInline",
    "PPC_PsqLResolvedInline", "PPC_PsqLKnownResolvedInline", "PPC_PsqStInline", "PPC_PsqStStackInline",
    "PPC_PsqStGqrInline", "PPC_PsqStKnownInline", "PPC_PsqStKnownStackInline", "PPC_PsqStResolvedInline",
    "PPC_PsqStKnownResolvedInline", "PPC_PsqLStateInline", "PPC_PsqStStateInline", "PPC_PsqLResolvedStateInline",
    "PPC_PsqStResolvedStateInline",
    // dispatch and state-free support
    "InvokeDirectCpu", "InvokeIndirectCpu", "InvokeIndirectJump", "IsBaseTranslatedCpuTargetActive",
    "ZrqStateFreeAbiEnabled",
};

TEST(HelperTable, EveryHelperThatTranslatedCodeCallsIsDeclared) {
    const std::set<std::string_view> declared(std::begin(kDeclaredNames), std::end(kDeclaredNames));
    std::vector<std::string> missing;
    std::set<std::string_view> required(std::begin(kLifterHelpers), std::end(kLifterHelpers));
    required.insert(std::begin(kGeneratorHelpers), std::end(kGeneratorHelpers));
    for (std::string_view name : required) {
        if (declared.count(name) == 0) missing.emplace_back(name);
    }
    EXPECT_TRUE(missing.empty()) << "no row declares: " << ::testing::PrintToString(missing);
}

TEST(HelperTable, TheLifterIndexHasItsNinetyNineNames) {
    const std::set<std::string_view> names(std::begin(kLifterHelpers), std::end(kLifterHelpers));
    EXPECT_EQ(names.size(), std::size(kLifterHelpers)) << "a name listed twice";
    EXPECT_EQ(names.size(), 99u);
}

// What generated code names besides functions: the macros, the types and the class
// template of the state-free availability condition.
#if !defined(ZRQ_RESTRICT) || !defined(ZRQ_PPC_NO_INLINE) || !defined(ZRQ_PPC_ALWAYS_INLINE_BODY) || \
    !defined(ZRQ_TRANSLATED_TRAIT) || !defined(UNDEFINED)
#error "a macro of generated code is missing"
#endif
static_assert(sizeof(ZrqStateFreeResult2) == 16, "two 64-bit outputs");
static_assert(std::is_same_v<decltype(KnownTranslatedCpuCall<0x80000000u>::kAvailable), const bool>);
static_assert(std::is_same_v<decltype(KnownTranslatedCpuCall<0x80000000u>::kMustRemainDynamicallyDispatchable),
                             const bool>);
static_assert(std::is_same_v<decltype(BulkTranslatedFunctionRecord{}.entry), void (*)(CpuContext*)>);

}  // namespace
