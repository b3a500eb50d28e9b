#pragma once

#include "analysis/IgnoreCase.h"
#include "ir/IrFunction.h"

namespace recomp {

// The names that walk a pointer chain: the names on a cycle of word loads and copies (phis,
// register assignments) that holds at least one load, as `p = p->next` or
// `q = p->next; p = q->next` make. A word load based on such a name waits on the load
// that wrote it, so its host byte is best found from the address itself; loads walking
// bytes or an array keep finding it from the offset.
class PointerChainLoads {
public:
    static IgnoreCaseSet CollectChainedNames(const IrFunction& function);
};

}  // namespace recomp
