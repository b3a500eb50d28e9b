/*
 * Collects candidate files, from the previous run's metadata if given and otherwise by scanning
 * the output folder, and deletes those the keep test does not claim. The scan accepts a file only
 * by its name and a matching marker line inside it. Each candidate is normalised and compared with
 * the root before deletion, and a problem with one becomes a warning while the loop goes on.
 */
#include "output/GeneratedOutputPruner.h"

#include <filesystem>
#include <fstream>
#include <set>

#include <fmt/format.h>

#include "core/Text.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

bool IsHexDigit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::vector<std::string> Candidates(const std::string& root,
                                    const std::optional<BaseTranslationOutputMetadata>& previous) {
    std::vector<std::string> candidates;
    // Metadata that lists no files still rules out the scan, so nothing is pruned then. Listed
    // files are taken without a look at their names or contents.
    if (previous) {
        for (const BaseTranslationFunctionMetadata& function : previous->Functions)
            if (function.RelativePath) candidates.push_back((fs::path(root) / *function.RelativePath).string());
        return candidates;
    }
    // The list is complete before Prune deletes anything, so the folders do not change under this
    // iterator.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && GeneratedOutputPruner::IsGeneratedFunctionFile(entry.path().string()))
            candidates.push_back(entry.path().string());
    return candidates;
}

}  // namespace

bool GeneratedOutputPruner::IsGeneratedFunctionFile(const std::string& path) {
    std::string name = fs::path(path).filename().string();
    // 17 is 5 for "func_", 8 digits and 4 for ".cpp", as in "func_80003100.cpp" with its digits at
    // 5 to 12. The prefix may be in either case, the extension only in lower case.
    if (name.size() != 17 || !StartsWithIgnoreCase(name, "func_") || name.compare(13, 4, ".cpp") != 0) return false;
    for (size_t i = 5; i < 13; ++i)
        if (!IsHexDigit(name[i])) return false;
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const std::string marker = "// RECOMP_REGISTRATION base 0x";
    std::string line;
    while (std::getline(file, line))
        if (line.starts_with(marker) && line.size() >= marker.size() + 8 &&
            EqualsIgnoreCase(std::string_view(line).substr(marker.size(), 8), std::string_view(name).substr(5, 8)))
            return true;
    return false;
}

GeneratedOutputPruneResult GeneratedOutputPruner::Prune(const std::string& outputRoot, const KeepTest& keep,
                                                        const std::optional<BaseTranslationOutputMetadata>& previous) {
    std::error_code error;
    if (!fs::is_directory(outputRoot, error)) return {};
    std::string root = fs::absolute(outputRoot).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // The final slash matters: with root "/out", the path "/out2/a.cpp" would pass a test against
    // "/out" but fails against "/out/".
    const std::string prefix = root + "/";

    GeneratedOutputPruneResult result;
    std::set<std::string> seen;
    for (const std::string& candidate : Candidates(root, previous)) {
        if (!seen.insert(candidate).second) continue;
        // Normalising resolves ".." before the prefix test, so "/out/../a.cpp" becomes "/a.cpp"
        // and is refused.
        std::string absolute = fs::absolute(candidate).lexically_normal().string();
        if (!absolute.starts_with(prefix)) {
            result.Warnings.push_back("refused to prune generated path outside output root: " + absolute);
            continue;
        }
        // An empty keep test keeps nothing. symlink_status looks at the link itself, so a link
        // whose target is gone still counts as present. A file already gone is neither counted nor
        // warned about.
        if ((keep && keep(absolute)) || !fs::exists(fs::symlink_status(absolute, error))) continue;
        if (!fs::remove(absolute, error) || error) {
            result.Warnings.push_back(
                fmt::format("failed to prune stale generated file {}: {}", absolute,
                            error ? error.message() : std::string("the file could not be removed")));
            continue;
        }
        ++result.RemovedFiles;
    }
    return result;
}

}  // namespace recomp
