#pragma once

#include <unordered_set>

#include "ir/IrBasicBlock.h"
#include "ir/IrInstructions.h"

namespace recomp {

// stfs narrows the register's double to a single; where lfs wrote the register, narrowing
// its exact widening gives the word lfs read back, for every word (signalling NaNs and
// denormals included), and lfs leaves that word beside the double (`ps0Single`,
// PpcSetSingleWordInline). The host compiler cannot see the narrowing undoes the widening,
// which branches on infinities and NaNs, so every such store paid a narrowing and its test.
// Within one block, a store of a single whose value is the one an earlier lfs of the block
// defined, with nothing between them that may write the register some other way (a call, a
// write of the same register under another name), stores that word.
//
// Per-thread state of the block being emitted; `BeginBlock` starts each block.
class SingleWordStores {
public:
    static void BeginBlock(const IrBasicBlock& block);
    // Nothing is known outside a block.
    static void EndBlock();

    // Whether `store`, a store of this block, writes the word an lfs left in its register
    // (a 32-bit integer store of `<register>.ps0Single`).
    static bool StoresLoadedWord(const IrInstruction& store);

private:
    struct BlockState {
        std::unordered_set<const IrInstruction*> Stores;
    };
    static BlockState& State();
};

}  // namespace recomp
