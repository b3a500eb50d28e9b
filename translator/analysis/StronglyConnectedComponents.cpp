/*
 * Groups the nodes of a graph into sets whose members can all reach one another. The first pass
 * walks the edges and lists nodes as they finish; the second takes that list backwards and walks
 * the reversed edges, so each walk collects exactly one component. Edge targets must be below
 * edges.size(), since they index the arrays directly.
 */
#include "analysis/StronglyConnectedComponents.h"

#include <algorithm>
#include <utility>

namespace recomp {

IndexGraph StronglyConnectedComponents::Of(const IndexGraph& edges) {
    const size_t n = edges.size();
    IndexGraph reverse(n);
    for (uint32_t node = 0; node < n; ++node)
        for (uint32_t target : edges[node]) reverse[target].push_back(node);

    std::vector<bool> visited(n, false);
    std::vector<uint32_t> postOrder;
    postOrder.reserve(n);
    // Each entry is a node and the index of its next edge to try, standing in for a recursive
    // call's state.
    std::vector<std::pair<uint32_t, size_t>> stack;
    for (uint32_t root = 0; root < n; ++root) {
        if (visited[root]) continue;
        visited[root] = true;
        stack.emplace_back(root, 0);
        while (!stack.empty()) {
            auto [node, next] = stack.back();
            stack.pop_back();
            if (next < edges[node].size()) {
                // Put the node back before its target, so the target is finished first and the
                // node resumes at the following edge.
                stack.emplace_back(node, next + 1);
                uint32_t target = edges[node][next];
                if (!visited[target]) {
                    visited[target] = true;
                    stack.emplace_back(target, 0);
                }
            } else {
                postOrder.push_back(node);
            }
        }
    }

    std::fill(visited.begin(), visited.end(), false);
    IndexGraph components;
    std::vector<uint32_t> pending;
    for (auto it = postOrder.rbegin(); it != postOrder.rend(); ++it) {
        if (visited[*it]) continue;
        std::vector<uint32_t> component;
        visited[*it] = true;
        pending.push_back(*it);
        while (!pending.empty()) {
            uint32_t node = pending.back();
            pending.pop_back();
            component.push_back(node);
            for (uint32_t source : reverse[node]) {
                if (visited[source]) continue;
                // Marked when queued, not when taken, so a node with several edges into the
                // component is added once.
                visited[source] = true;
                pending.push_back(source);
            }
        }
        std::sort(component.begin(), component.end());
        components.push_back(std::move(component));
    }
    // No component is empty and each is already sorted, so front() is its smallest node.
    std::sort(components.begin(), components.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return components;
}

}  // namespace recomp
