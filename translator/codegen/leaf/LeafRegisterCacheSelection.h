#pragma once

#include "analysis/GuestAbiContract.h"
#include "analysis/IrCfg.h"
#include "codegen/leaf/LeafRegisterCache.h"
#include "ir/IrFunction.h"

namespace recomp {

// Which guest registers a leaf's cache holds, which it writes back at every return, and
// which of them must be loaded at entry because their incoming value may be read.
class LeafRegisterCacheSelection {
public:
    // Guest callees count by their contracts (absent: every register), the save/restore
    // thunk runs by the registers they store or load, runtime helpers by their arguments
    // and hidden effects.
    static LeafRegisterCache CollectLeafRegisterCacheRegisters(const IrFunction& function,
                                                               const GuestAbiContractMap* contracts);
    // The returns read the written registers (they store them back), so a register written
    // on some paths only is loaded at entry.
    static LeafRegisterCacheInitializers BuildLeafRegisterCacheInitializers(const IrFunction& function,
                                                                            const IrCfg& cfg,
                                                                            const LeafRegisterCache& cache,
                                                                            const GuestAbiContractMap* contracts);
};

}  // namespace recomp
