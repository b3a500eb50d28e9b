/*
 * Provides the commands that act on an existing installation: reporting its state, starting it,
 * removing it, and making an icon from disc data. Apart from the icon command, they start from the
 * install record, where a missing or damaged record means nothing is installed. InspectProduct
 * compares that record with the files on disk and is shared by the status report and the guided
 * install. Uninstall leaves file deletion to InstallOwnership and clears the game from the record
 * only after that has succeeded.
 */
#include "ProductCommands.h"

#include <iostream>

#include <fmt/format.h>

#include "InstallOwnership.h"
#include "InstallState.h"
#include "common/ChildProcess.h"
#include "common/ProductIcon.h"
#include "common/ProductInfo.h"
#include "common/RuntimeConfiguration.h"
#include "common/SetupError.h"
#include "common/Sha256.h"
#include "common/UserFolders.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

std::string_view StatusName(ProductStatus status) {
    switch (status) {
    case ProductStatus::Absent: return "absent";
    case ProductStatus::Missing: return "missing";
    case ProductStatus::Stale: return "stale";
    case ProductStatus::Current: return "current";
    }
    // Reached only for a value outside the four enumerators.
    return "absent";
}

fs::path ConfigDirectory() {
    return RuntimeConfiguration::ConfigDirectory(RuntimeConfiguration::ResolveConfigPath(std::nullopt));
}

std::optional<std::string> NonEmpty(const OptionMap& options, const std::string& name) {
    auto it = options.find(name);
    if (it == options.end() || !it->second || it->second->empty()) return std::nullopt;
    return it->second;
}

}  // namespace

// The tests run from the most basic to the finest: a record, then the executable, then the disc
// hash, then the setup version. The first that fails decides the status and its explanation.
std::pair<ProductStatus, std::string> ProductCommands::InspectProduct() {
    std::optional<InstallState> state = JsonState::TryRead(JsonState::DefaultPath());
    if (!state || !state->Game) return {ProductStatus::Absent, "not installed"};
    const ProductInstallRecord& game = *state->Game;
    if (!fs::is_regular_file(fs::path(game.InstallDirectory) / game.ExecutableName)) {
        return {ProductStatus::Missing, "the installed executable is missing"};
    }
    fs::path mainDol = fs::path(state->Workspace) / "Assets" / "main.dol";
    // A missing main.dol is treated like a changed one, so both give Stale. The version is looked
    // at only when the hash matches, so if both differ the message is about the extracted game.
    if (fs::exists(mainDol) && Sha256Of(mainDol) == game.DolSha256) {
        if (game.SetupVersion == ProductInfo::Version) return {ProductStatus::Current, "current"};
        return {ProductStatus::Stale,
                fmt::format("built by setup {}, this is {}", game.SetupVersion, ProductInfo::Version)};
    }
    return {ProductStatus::Stale, "the extracted game changed since the last build"};
}

void ProductCommands::CheckProducts(std::ostream& out) {
    auto [status, detail] = InspectProduct();
    if (status == ProductStatus::Absent) {
        out << "Nothing installed.\n";
        return;
    }
    // InspectProduct returns no folder, so the record is read a second time. It could have gone in
    // between, in which case the folder is printed as empty.
    std::optional<InstallState> state = JsonState::TryRead(JsonState::DefaultPath());
    std::string directory = state && state->Game ? state->Game->InstallDirectory : std::string();
    // The status is padded to eight characters, so "stale" gets three extra spaces and the details
    // line up for each status.
    out << fmt::format("game  {:<8} {}  {}\n", StatusName(status), detail, directory);
}

// Returns 1 after a message when there is no record or no executable; otherwise the result is that
// of the child process.
int ProductCommands::Launch() {
    std::optional<InstallState> state = JsonState::TryRead(JsonState::DefaultPath());
    if (!state || !state->Game) {
        std::cerr << "The game is not installed. Run 'install --game <disc image>' first.\n";
        return 1;
    }
    fs::path executable = fs::path(state->Game->InstallDirectory) / state->Game->ExecutableName;
    if (!fs::exists(executable)) {
        std::cerr << "The installed executable is missing: " << executable.string() << ". Run 'install' again.\n";
        return 1;
    }
    // Flushed first so that text still buffered here appears before anything the game prints.
    std::cout.flush();
    // A file that cannot be started (not executable, not a program) fails with the reason.
    return ChildProcess::RunInherited(executable.string(), {}, executable.parent_path());
}

void ProductCommands::Uninstall(std::ostream& out) {
    const fs::path recordPath = JsonState::DefaultPath();
    std::optional<InstallState> state = JsonState::TryRead(recordPath);
    if (!state || !state->Game) {
        out << "Nothing is installed.\n";
    } else {
        // Copied because the game entry is reset further down.
        const std::string installDirectory = state->Game->InstallDirectory;
        // Only what install made is deleted: the record may name any folder.
        bool kept = false;
        std::error_code error;
        // symlink_status also sees a link whose target is gone. If the folder no longer exists,
        // removal is skipped and the record is still cleared. If Remove throws because there is no
        // marker, the record stays as it was.
        if (fs::exists(fs::symlink_status(installDirectory, error))) kept = !InstallOwnership::Remove(installDirectory);
        out << "Removed the game from " << installDirectory << "\n";
        if (kept) out << "Kept " << installDirectory << ": it holds files that the setup did not make.\n";
        if (!state->Workspace.empty()) {
            // This is the same path that InstallAsync stored as dvd_root, rebuilt from the
            // recorded workspace; without a workspace it cannot be formed, so the step is skipped.
            RuntimeConfiguration::RemovePathIfOwned(RuntimeConfiguration::ResolveConfigPath(fs::path(installDirectory)),
                                                    "dvd_root", fs::path(state->Workspace) / "Assets" / "DATA");
        }
        // Only the game entry is cleared; the workspace and schema version stay in the record.
        state->Game.reset();
        JsonState::Write(recordPath, *state);
    }
    // Runs even when nothing was installed, so a leftover desktop entry is still removed.
    DesktopEntry::Remove();
    out << "Your saves and settings in " << ConfigDirectory().string() << " were kept.\n";
}

// Both options must have a value before any icon is generated; the path that Generate returns is
// printed as the only output.
void ProductCommands::MakeIcon(const OptionMap& options, std::ostream& out) {
    std::optional<std::string> dataRoot = NonEmpty(options, "data-root");
    if (!dataRoot) Fail(SetupErrorKind::InvalidArgument, "make-icon requires --data-root DIR.");
    std::optional<std::string> output = NonEmpty(options, "out");
    if (!output) Fail(SetupErrorKind::InvalidArgument, "make-icon requires --out DIR.");
    out << ProductIcon::Generate(*dataRoot, *output, 1).string() << "\n";
}

fs::path DesktopEntry::ApplicationsDirectory() { return UserFolders::LocalApplicationData() / "applications"; }

void DesktopEntry::Remove() {
    fs::path entry = ApplicationsDirectory() / "kvse1-recomp.desktop";
    // A missing entry is not an error, so the call can be repeated.
    if (fs::exists(entry)) fs::remove(entry);
}

}  // namespace recomp::setup
