#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace recomp {

// The forward pass loop shared by the per-function GQR propagation (states keyed by name)
// and the whole-program analysis (states keyed by variable number). Blocks are visited in
// the function's own order; a block starts from what its visited predecessors agree on
// (the entry block also from the entry state) and is skipped while none is visited.
// Unvisited predecessors are left out rather than treated as "nothing known", so a loop
// header first sees only its entry edge and loses a constant once the back edge disagrees.
//
// State needs a default constructor (nothing known) and operator== (same entries);
// `intersect(into, with)` drops every entry of `into` that `with` lacks or holds with
// another value; `transfer(block, state, outStates)` applies the block's instructions.
// Returns false when the pass limit is exceeded: every in-state is then left empty, which
// only loses constants.
template <typename State, typename Predecessors, typename Intersect, typename Transfer>
bool RunGqrBlockPasses(size_t blockCount, std::optional<size_t> entryBlock, const State& entryState,
                       const Predecessors& predecessors, const Intersect& intersect, const Transfer& transfer,
                       std::vector<State>& in, std::vector<State>& out) {
    in.assign(blockCount, State{});
    out.assign(blockCount, State{});
    std::vector<uint8_t> visited(blockCount, 0);
    const size_t limit = std::max<size_t>(256, 4 * blockCount + 16);
    // One working state for the whole run: assigning into it keeps its storage, so the
    // passes allocate only where a block's stored state actually changes.
    State state;
    for (size_t pass = 1;; ++pass) {
        if (pass > limit) {
            in.assign(blockCount, State{});
            return false;
        }
        bool changed = false;
        for (size_t block = 0; block < blockCount; ++block) {
            bool started = false;
            if (entryBlock && *entryBlock == block) {
                state = entryState;
                started = true;
            }
            for (auto predecessor : predecessors(block)) {
                if (!visited[predecessor]) continue;
                if (started) {
                    intersect(state, out[predecessor]);
                } else {
                    state = out[predecessor];
                    started = true;
                }
            }
            if (!started) continue;
            if (!(in[block] == state)) {
                in[block] = state;
                changed = true;
            }
            transfer(block, state, out);
            if (!(out[block] == state)) {
                out[block] = state;
                changed = true;
            }
            if (!visited[block]) {
                visited[block] = 1;
                changed = true;
            }
        }
        if (!changed) return true;
    }
}

}  // namespace recomp
