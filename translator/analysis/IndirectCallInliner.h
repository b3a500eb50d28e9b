#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "analysis/LeafFunctionInliner.h"
#include "ir/IrFunction.h"

namespace recomp {

// What the translation knows of the executable's data: the word at a guest address (none
// outside the image) and whether an address is a function's entry.
struct IndirectCallTables {
    std::function<std::optional<uint32_t>(uint32_t)> ReadWord;
    std::function<bool(uint32_t)> IsFunctionEntry;
};

// Computed calls through a table of functions (an interpreter's natives, a dispatch table,
// a callback array) keep every register in the context and mispredict as often as the
// processor does. Where the table the target is loaded from can be read in the executable,
// the site tests the target against the short leaves the table holds and runs the one it
// finds in place, its values in the caller's locals; any other target, and any table entry
// that the dispatcher has replaced at run time, still takes the call. The test asks the
// dispatcher, so the table's contents at translation time only choose which leaves are
// tried: a table the program rewrites, or an entry overridden or replaced natively, still
// calls what is in force. Works on linear IR, after the direct leaf splices.
class IndirectCallInliner {
public:
    // At most this many functions are read from one table.
    static constexpr int32_t kMaxTableTargets = 8;

    // The functions of the table a linking computed call at (block, index) loads its target
    // from, in table order, each once: the target register copied from a word loaded at a
    // constant address, or at a constant base plus an index (the values of a masked index,
    // or, unbounded, the run of function entries from the base). Empty when the site has no
    // such shape.
    static std::vector<uint32_t> TableTargets(const IrFunction& function, size_t block, size_t index,
                                              const IndirectCallTables& tables);

    // Every site with table targets that are candidates, within the caller's growth budget of
    // the policy; the function itself when nothing is spliced.
    static LeafInliningResult Inline(const IrFunction& function, const LeafInliningPolicy& policy,
                                     const IndirectCallTables& tables,
                                     const LeafInlineCandidateProvider& candidateProvider);

    // The C++ condition under which the site runs the leaf at `address` in place of calling
    // the target held in `targetRegister`.
    static std::string TargetTest(uint32_t address, std::string_view targetRegister);
};

}  // namespace recomp
