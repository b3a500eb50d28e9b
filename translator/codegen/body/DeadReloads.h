#pragma once

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace recomp {

// The reloads after a call ("r3 = ctx->gpr[3];" and the like) read back every resident
// register the callee may have changed, whether or not the code after it reads the local
// again. A reload whose local every path overwrites or abandons before reading it is dead
// text: the context keeps the callee's value, the local's stale copy is never read (a
// flush reads it only where its store is written in the text, and such a store is a read
// here), so leaving the line out changes nothing the compiled function does.
//
// The liveness is solved on the body's own text, the one form that holds every read,
// including the stores the residency wrote: blocks are the column-0 labels, their edges
// the gotos and the fall-through into the next label, and only a block's unconditional
// statements (its own level of braces, at the block's indentation) define or end a path.
// Anything else counts only as reads, so the analysis errs towards keeping a reload.
class DeadReloads {
public:
    // The [begin, end) spans of the dead reload lines of the body text after `from`.
    static std::vector<std::pair<size_t, size_t>> FindDeadReloadLines(std::string_view text, size_t from);
};

}  // namespace recomp
