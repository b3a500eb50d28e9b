#pragma once

#include <string>
#include <string_view>

#include "analysis/RepresentationEnvironment.h"
#include "analysis/StackAddressFacts.h"
#include "codegen/expr/FloatValueExpressions.h"
#include "analysis/KnownUIntConstants.h"
#include "ir/IrInstructions.h"
#include "ir/IrResolvedInstructions.h"

namespace recomp {

// What the statements of one memory instruction are written against.
struct MemoryEmitContext {
    std::string& Out;
    std::string_view Pad;
    const RepresentationEnvironment& Representations;
    const KnownUIntConstants& Known;
    const StackAddressFacts& Stack;
    // The load bases along a pointer chain (PointerChainLoads); none when null.
    const IgnoreCaseSet* Chained = nullptr;
};

// The statements of guest loads and stores, flat and through resolved ranges. Stack slots
// never go through the hardware-register readers and always use the RAM-only writers;
// loads from a known hardware-register address use the checked MMIO readers; FIFO stores
// go to the GX entry points.
class MemoryAccessEmitter {
public:
    static void EmitLoad(const MemoryEmitContext& c, const IrLoad& load);
    static void EmitStore(const MemoryEmitContext& c, const IrStore& store);
    // A load or store of bytes a check has proven RAM, through `host`: the host bytes of
    // RAM while the check held, null when it failed (the access then takes the checked
    // path through its own address). False, writing nothing, for a stack slot, a known
    // address or a float of another width, which keep their own forms.
    static bool TryEmitLoadThroughRam(const MemoryEmitContext& c, const IrLoad& load, std::string_view host);
    static bool TryEmitStoreThroughRam(const MemoryEmitContext& c, const IrStore& store, std::string_view host);
    static void EmitResolveRange(const MemoryEmitContext& c, const IrResolveGuestMemoryRange& range);
    static void EmitResolvedLoad(const MemoryEmitContext& c, const IrResolvedLoad& load);
    static void EmitResolvedStore(const MemoryEmitContext& c, const IrResolvedStore& store);
    static void EmitResolvedPsqLoad(const MemoryEmitContext& c, const IrResolvedPsqLoad& load);
    static void EmitResolvedPsqStore(const MemoryEmitContext& c, const IrResolvedPsqStore& store);
    static void EmitResolvedLoadPair(const MemoryEmitContext& c, const IrResolvedLoadPair& pair);
    static void EmitResolvedStorePair(const MemoryEmitContext& c, const IrResolvedStorePair& pair);

    // The load or store of a stack slot, when the stack facts resolve its address.
    static bool TryEmitStackLoad(const IrLoad& load, std::string_view destination, bool destinationIsFloat,
                                 std::string& out, std::string_view pad, const StackAddressFacts& stack);
    static bool TryEmitStackStore(const IrStore& store, std::string_view value, bool valueIsFloat, std::string& out,
                                  std::string_view pad, const StackAddressFacts& stack);

    // A destination is float when its representation is, or it is an FPR.
    static bool IsFloatDestination(std::string_view name, const RepresentationEnvironment& representations);
    // A source is float when it is a register value naming an FPR.
    static bool IsFloatSource(const IrValue& value) noexcept;
};

}  // namespace recomp
