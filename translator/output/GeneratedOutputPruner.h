#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "output/BaseTranslationOutputMetadata.h"

namespace recomp {

struct GeneratedOutputPruneResult {
    int32_t RemovedFiles = 0;
    std::vector<std::string> Warnings;  // one per refused or failed deletion, in candidate order

    bool operator==(const GeneratedOutputPruneResult&) const = default;
};

// Deletes the function sources an earlier run wrote under the output root and this run no
// longer emitted. Nothing outside the root is ever touched; refusals and failed deletions
// become warnings.
class GeneratedOutputPruner {
public:
    // Answers whether an absolute path is one this run emitted.
    using KeepTest = std::function<bool(const std::string&)>;

    // With previous metadata the candidates are its listed files. Without it, only what this
    // translator can prove it wrote itself: files named "func_" + eight hex digits + ".cpp"
    // that carry their own generated registration line, so a user's sources, the data
    // initialiser or the symbol table that share the folder are never candidates.
    static GeneratedOutputPruneResult Prune(const std::string& outputRoot, const KeepTest& keep,
                                            const std::optional<BaseTranslationOutputMetadata>& previous);

    // "func_" + eight hex digits (either case) + ".cpp", and the file's registration marker
    // names that same address.
    static bool IsGeneratedFunctionFile(const std::string& path);
};

}  // namespace recomp
