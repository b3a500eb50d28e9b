#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "analysis/IgnoreCase.h"
#include "analysis/RepresentationEnvironment.h"
#include "analysis/KnownUIntConstants.h"
#include "codegen/memory_ranges/NaturalLoops.h"
#include "ir/IrFunction.h"
#include "ir/IrInstructions.h"

namespace recomp {

// Compilers for this processor reload constants in loops (an lfs of a literal from the
// small data areas every pass, say), each load a bounds test, a load, a byte swap and, for
// a single, the widening's exponent test: most of a short loop's instructions. In a loop
// that writes no memory (no store, no call but register arithmetic) a load of an address
// known at translation time reads the same bytes every pass. So each entry edge of the loop
// reads it once, when the address is RAM at run time (a speculative read of RAM has no
// effect), and the passes take that value; when it is not RAM, the passes make the access
// themselves, as written, so a fault or device access happens where it did. Likewise FPSCR,
// where a loop writes none of its control bits, is read once per entry for the sequences of
// dependent double operations in it, which test only its enables.
struct LoopInvariantLoad {
    std::string Local;       // the value's local; its RAM flag is Local + "_ram"
    uint32_t Address = 0;
    int32_t SizeBytes = 0;
    bool IsFloat = false;
    const IrLoad* Load = nullptr;  // one of the loads it serves, for the access's helper
};

// Likewise a block of such a loop whose range's base is a register the loop never writes
// (a record the passes compare others against) reads the same bytes through it every pass.
// The block resolves that range as it begins (BlockRangeVersions); each entry edge of the
// loop resolves it once and, when it is RAM, reads the words the block loads through it, and
// the block's copy where every early range resolved takes those values in place of its
// loads. Where the range is not RAM on entry, that copy is not taken: the block runs as
// written.
struct LoopRangeWord {
    int32_t Offset = 0;  // from the range's first byte
    int32_t SizeBytes = 0;
    std::string Local;
};

struct LoopInvariantRange {
    std::string Local;  // the range's host bytes as the loop is entered (null: not RAM)
    std::string Base;   // the register, which the loop leaves alone
    int64_t Offset = 0;  // the range's first byte, from the base
    int32_t Length = 0;
    std::vector<LoopRangeWord> Words;
};

struct LoopInvariantLoadPlan {
    std::vector<LoopInvariantLoad> Loads;
    // The loads of the loops, each to the index in Loads of the value it takes.
    std::map<const IrInstruction*, size_t> Reads;
    // Per block with an edge into a loop from outside it: the values it reads before its
    // end, by index in Loads.
    IgnoreCaseMap<std::vector<size_t>> ReadAtEnd;

    // FPSCR as the sequences of dependent double operations read it (FloatNanDeferral),
    // read once per entry of a loop that writes none of its control bits: those sequences
    // test only the enables. The locals; per block of such a loop, its local's index; per
    // block with an edge into one from outside it, the locals it reads before its end.
    std::vector<std::string> FpscrLocals;
    IgnoreCaseMap<size_t> FpscrOfBlock;
    IgnoreCaseMap<std::vector<size_t>> FpscrAtEnd;

    // The ranges read on entry; per block resolution, its range's index; per resolved load
    // through one, the range's index; per block with an edge into such a loop from outside
    // it, the ranges it resolves before its end.
    std::vector<LoopInvariantRange> Ranges;
    std::map<const IrInstruction*, size_t> RangeOfResolution;
    std::map<const IrInstruction*, size_t> RangeReads;
    IgnoreCaseMap<std::vector<size_t>> RangesAtEnd;

    // The local holding the word of the range at that offset and size.
    static const std::string& WordLocal(const LoopInvariantRange& range, int32_t offset, int32_t sizeBytes);

    bool Empty() const noexcept { return Loads.empty() && FpscrLocals.empty() && Ranges.empty(); }
};

class LoopInvariantLoads {
public:
    // A call the sequences of dependent double operations are made of (FloatNanDeferral):
    // the ones that read FPSCR's enables once per sequence.
    static bool IsSequenceOperation(const IrInstruction& instruction);
    // Paired arithmetic, which reads FPSCR's rounding, NI and enables: a loop that holds it
    // reads FPSCR once per entry too, for its copy where no exception is enabled.
    static bool ReadsFpscrControls(const IrInstruction& instruction);
    // Whether nothing the instruction does can change FPSCR's enables.
    static bool KeepsFpscrEnables(const IrInstruction& instruction);
    static LoopInvariantLoadPlan Find(const IrFunction& function, const KnownUIntConstants& known,
                                      const RepresentationEnvironment& representations);
    // The same from the function's control-flow graph and its natural loops, found once
    // for every loop pass.
    static LoopInvariantLoadPlan Find(const IrFunction& function, const IrCfg& cfg,
                                      const std::vector<NaturalLoop>& loops, const KnownUIntConstants& known,
                                      const RepresentationEnvironment& representations);
};

}  // namespace recomp
