#pragma once

#include <cstdint>
#include <vector>

namespace recomp {

// A directed graph over node indices: edges[n] lists the nodes n has an edge to.
using IndexGraph = std::vector<std::vector<uint32_t>>;

class StronglyConnectedComponents {
public:
    // Two-pass Kosaraju, iterative so deep chains cannot overflow the stack. Each component
    // ascending, the components ordered by their smallest node.
    static IndexGraph Of(const IndexGraph& edges);
};

}  // namespace recomp
