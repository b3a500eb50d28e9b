/*
 * Locates the build workspace and the executable's own directory, using the file system alone.
 */
#include "WorkspaceLocator.h"

#include "common/FileSystemUtilities.h"
#include "common/ProductInfo.h"
#include "common/SetupError.h"

namespace recomp::setup {

namespace fs = std::filesystem;

fs::path WorkspaceLocator::FindFrom(const fs::path& start) {
    fs::path directory = FileSystemUtilities::Absolute(start);
    // Seven tests cover the start and up to six parents.
    for (int tested = 0; tested < 7; ++tested) {
        if (fs::is_regular_file(directory / "launcher" / "local-build.sh")) return directory;
        fs::path parent = directory.parent_path();
        // The root is its own parent, so the climb ends there even with tests left.
        if (parent.empty() || parent == directory) break;
        directory = parent;
    }
    Fail(SetupErrorKind::InvalidOperation,
         "Could not find the " + std::string(ProductInfo::DisplayName) +
             " workspace (looked for launcher/local-build.sh walking up from " + start.string() +
             "). Pass --workspace <path-to-checkout> explicitly.");
}

fs::path WorkspaceLocator::ExecutableDirectory() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    // Without a readable /proc link the current directory stands in.
    if (error) return fs::current_path();
    return self.parent_path();
}

}  // namespace recomp::setup
