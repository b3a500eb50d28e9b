/*
 * Finds the place of the SYSCONF in the configured NAND and fills it when no valid one is there,
 * from a file the caller names or else from a Dolphin user folder. EnsureSeeded runs the whole
 * sequence, while CheckGiven repeats only its test of the named file and writes nothing. Both ask
 * the same questions in the same order, so a change to one belongs in the other too.
 */
#include "common/SysconfSeed.h"

#include <fstream>

#include "common/FileSystemUtilities.h"
#include "common/RuntimeConfiguration.h"
#include "common/SetupError.h"
#include "common/UserFolders.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

const fs::path kNandSysconf = fs::path("shared2") / "sys" / "SYSCONF";

void RequireValid(const fs::path& source) {
    if (!SysconfSeed::IsValidSysconf(source)) Fail(SetupErrorKind::InvalidData, SysconfSeed::InvalidMessage(source), source);
}

}  // namespace

// A valid SYSCONF in the NAND makes the given file irrelevant, because EnsureSeeded would not copy
// it; a bad file is then accepted here as well.
void SysconfSeed::CheckGiven(const std::optional<fs::path>& start, const std::optional<fs::path>& given) {
    if (given && !IsValidSysconf(ResolveNandRoot(start) / kNandSysconf)) RequireValid(FileSystemUtilities::Absolute(*given));
}

bool SysconfSeed::IsValidSysconf(const fs::path& path) {
    std::error_code error;
    // With an error code, a missing or unreadable path yields false instead of an exception. A
    // file that vanishes between the two calls gives file_size's error value, which differs from
    // kSize.
    if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != kSize || error) return false;
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    return in.gcount() == 4 && std::string_view(magic, 4) == "SCv0";
}

std::string SysconfSeed::InvalidMessage(const fs::path& path) {
    // The size is written with "," grouping whatever the user's locale: the setup reads no locale.
    return path.string() + " is not a Wii SYSCONF (expected a 16,384-byte file starting with SCv0).";
}

fs::path SysconfSeed::ResolveNandRoot(const std::optional<fs::path>& start) {
    fs::path configPath = RuntimeConfiguration::ResolveConfigPath(start);
    fs::path directory = RuntimeConfiguration::ConfigDirectory(configPath);
    std::optional<std::string> value = RuntimeConfiguration::GetPath(configPath, "nand_root");
    // A missing or blank nand_root counts as unset and gives the NAND folder beside the
    // configuration. A relative one starts from that directory, not the working directory: "saves"
    // with the configuration in /opt/game means /opt/game/saves.
    if (value && value->find_first_not_of(" \t\r\n") != std::string::npos) {
        fs::path root(*value);
        return FileSystemUtilities::Absolute(root.is_absolute() ? root : directory / root);
    }
    return directory / "NAND";
}

std::vector<fs::path> SysconfSeed::DolphinUserDirectories() {
    const fs::path home = UserFolders::Home();
#ifdef __APPLE__
    return {home / "Library" / "Application Support" / "Dolphin"};
#else
    return {UserFolders::Documents() / "Dolphin Emulator", home / ".local" / "share" / "dolphin-emu",
            home / ".dolphin-emu", home / ".var" / "app" / "org.DolphinEmu.dolphin-emu" / "data" / "dolphin-emu"};
#endif
}

std::optional<fs::path> SysconfSeed::FindDolphinSysconf() {
    for (const fs::path& folder : DolphinUserDirectories()) {
        fs::path candidate = folder / "Wii" / kNandSysconf;
        // The first valid file wins, so the order of DolphinUserDirectories is the order of
        // preference.
        if (IsValidSysconf(candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> SysconfSeed::EnsureSeeded(const std::optional<fs::path>& start,
                                                  const std::optional<fs::path>& given,
                                                  const std::function<void(const std::string&)>& log) {
    fs::path target = ResolveNandRoot(start) / kNandSysconf;
    if (IsValidSysconf(target)) {
        if (given) {
            log("The NAND already has a SYSCONF; " + given->string() + " was not copied over it (" +
                target.string() + ").");
        }
        return target;
    }
    fs::path source;
    if (given) {
        source = FileSystemUtilities::Absolute(*given);
        RequireValid(source);
    } else if (std::optional<fs::path> found = FindDolphinSysconf()) {
        source = *found;
    } else {
        log("No Wii SYSCONF was found in a Dolphin user folder; the game starts without one. To give it your "
            "console settings, run setup again with --sysconf <file> (your Wii NAND /shared2/sys/SYSCONF, or "
            "Dolphin Emulator/Wii/shared2/sys/SYSCONF).");
        return std::nullopt;
    }
    fs::create_directories(target.parent_path());
    // The copy goes to a temporary name in the same directory and is then renamed, so an
    // interrupted copy leaves no half-written file under the real name. A leftover temporary file
    // is overwritten on the next run.
    fs::path temporary = target.string() + ".tmp";
    fs::copy_file(source, temporary, fs::copy_options::overwrite_existing);
    fs::rename(temporary, target);
    log("Seeded the NAND SYSCONF from " + source.string() + ".");
    return target;
}

}  // namespace recomp::setup
