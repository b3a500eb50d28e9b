/*
 * Carries out an install from parsed options, and wraps the same install in a question-and-answer
 * session for a terminal. The guided path first inspects the recorded product and launches it when
 * it is current; otherwise it collects a disc path and perhaps a SYSCONF path into the option map
 * and hands that map to InstallAsync. InstallAsync checks options, prepares the disc data, claims
 * the install folder, builds, and then writes the runtime configuration and the install record, in
 * that order. Cancellation travels as an exception through both paths, and the prompts are written
 * so that an interrupt is not mistaken for an answer.
 */
#include "InstallFlow.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "BuildRunner.h"
#include "DiscTool.h"
#include "InstallOwnership.h"
#include "InstallState.h"
#include "ProjectManifest.h"
#include "WorkspaceLocator.h"
#include "common/FileSystemUtilities.h"
#include "common/ProductIcon.h"
#include "common/ProductInfo.h"
#include "common/RuntimeConfiguration.h"
#include "common/SetupError.h"
#include "common/Sha256.h"
#include "common/SysconfSeed.h"
#include "common/UserFolders.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

// An option can be missing, present without a value, or present with an empty value; all three
// come back as none, so callers have a single case to handle.
std::optional<std::string> NonEmptyOrAbsent(const OptionMap& options, const std::string& name) {
    auto it = options.find(name);
    if (it == options.end() || !it->second || it->second->empty()) return std::nullopt;
    return it->second;
}

// Text of nothing but whitespace gives an empty string. For "  a b " the first kept index is 2 and
// the last is 4, so 4 - 2 + 1 = 3 characters, "a b", are returned; inner spaces stay.
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\r\n\f\v");
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1);
}

// An option given without a value counts as absent here and falls back to the search that starts
// at the executable's folder.
fs::path Workspace(const OptionMap& options) {
    auto it = options.find("workspace");
    if (it != options.end() && it->second) return *it->second;
    return WorkspaceLocator::FindFrom(WorkspaceLocator::ExecutableDirectory());
}

std::optional<fs::path> OptionalPath(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    return fs::path(*value);
}

// Waits until the terminal has a line (or its end) to read. An interrupt that lands after the
// flag was tested but before a blocking read began would leave that read waiting for good, so
// the interrupts stay blocked from the test until ppoll unblocks them atomically: one that
// arrives at any point ends the wait.
void WaitForTerminalLine(const CancellationSignal& cancellation) {
    sigset_t interrupts;
    sigset_t previous;
    sigemptyset(&interrupts);
    sigaddset(&interrupts, SIGINT);
    sigaddset(&interrupts, SIGTERM);
    // The old mask is kept for two uses: ppoll installs it while waiting, which lets the
    // interrupts in, and the end of the function puts it back for the thread.
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (!cancellation.IsCancelled()) {
        // The null timeout means waiting without limit. A signal makes ppoll return -1 with EINTR,
        // which goes round the loop to test the flag again.
        const int ready = ppoll(&input, 1, nullptr, &previous);
        // End of input also makes ppoll return a positive count. On any other error the loop gives
        // up, and the read that follows finds out what is wrong.
        if (ready > 0 || (ready < 0 && errno != EINTR)) break;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// One answer typed at a prompt, or none at the end of input. An interrupt while waiting
// cancels: it must never read as an empty answer, which would choose the default.
std::optional<std::string> ReadAnswer(std::istream& in, const CancellationSignal& cancellation) {
    // A terminal gives one line per read, so nothing typed ahead waits in the stream's buffer.
    if (&in == &std::cin && isatty(STDIN_FILENO) == 1) WaitForTerminalLine(cancellation);
    // The wait also ends on cancellation with nothing to read, so this must come before getline or
    // the read would block.
    cancellation.ThrowIfCancelled();
    std::string line;
    const bool read = static_cast<bool>(std::getline(in, line));
    // Tested again before the result is looked at, so that a cancellation during the read is not
    // reported as an end of input.
    cancellation.ThrowIfCancelled();
    if (!read) return std::nullopt;
    return line;
}

fs::path ConfigDirectory() {
    return RuntimeConfiguration::ConfigDirectory(RuntimeConfiguration::ResolveConfigPath(std::nullopt));
}

}  // namespace

// Without an install-dir option the game goes to Install/Game below the configuration folder. That
// folder is resolved with no install directory given, so the default does not depend on itself.
fs::path InstallFlow::InstallDirectory(const OptionMap& options) {
    if (std::optional<std::string> directory = NonEmptyOrAbsent(options, "install-dir")) {
        return FileSystemUtilities::Absolute(*directory);
    }
    return FileSystemUtilities::Absolute(ConfigDirectory() / "Install" / "Game");
}

std::string InstallFlow::UtcNowText() {
    using namespace std::chrono;
    // One tick is 100 ns, so 10,000,000 ticks make a second and the remainder fills exactly seven
    // digits. For 15,000,000 ticks, seconds is 1 and the remainder 5,000,000, giving
    // 1970-01-01T00:00:01.5000000Z.
    auto now = time_point_cast<duration<int64_t, std::ratio<1, 10000000>>>(system_clock::now());
    int64_t ticks = now.time_since_epoch().count();
    std::time_t seconds = static_cast<std::time_t>(ticks / 10000000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:07}Z", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, ticks % 10000000);
}

// Steps that can refuse the request cheaply come first, and the record comes last. A failure at
// any step leaves as an exception, so a caller that gets a normal return has a finished install.
void InstallFlow::InstallAsync(const OptionMap& options, IInstallReporter& reporter,
                               const CancellationSignal& cancellation) {
    // Every option is checked before the install changes anything.
    for (const char* name : {"workspace", "sysroot"}) {
        auto option = options.find(name);
        // A value of only whitespace is refused for both options. With no value at all, only
        // sysroot is refused, because Workspace() has a fallback for that case.
        bool blank = option != options.end() && (option->second ? Trim(*option->second).empty()
                                                                 : std::string_view(name) == "sysroot");
        if (blank) Fail(SetupErrorKind::InvalidArgument, fmt::format("--{} requires a non-empty directory path.", name));
    }
    const fs::path workspace = FileSystemUtilities::Absolute(Workspace(options));
    const std::vector<ProjectManifest> manifests = ProjectManifest::LoadAll(workspace);
    const fs::path assets = workspace / "Assets";
    const fs::path dataRoot = assets / "DATA";
    const fs::path mainDol = assets / "main.dol";
    const fs::path iconDirectory = workspace / "build" / "icon";
    const fs::path installDirectory = InstallDirectory(options);
    const std::optional<fs::path> sysconf = OptionalPath(NonEmptyOrAbsent(options, "sysconf"));
    SysconfSeed::CheckGiven(installDirectory, sysconf);
    // Claim repeats this check later; doing it here as well refuses an unsuitable folder before
    // the disc is extracted.
    InstallOwnership::CheckClaimable(installDirectory);

    reporter.Progress("validate", "Checking prerequisites", 1);
    if (std::optional<std::string> game = NonEmptyOrAbsent(options, "game")) {
        DiscTool::ValidateAndExtractAsync(FileSystemUtilities::Absolute(*game), manifests, assets, workspace,
                                          OptionalPath(NonEmptyOrAbsent(options, "disc-tool-bin")), reporter,
                                          cancellation);
    } else {
        // main.dol stands for an earlier extraction. Without it there is nothing to reuse, so a
        // disc image becomes mandatory.
        if (!fs::exists(mainDol)) {
            Fail(SetupErrorKind::InvalidOperation,
                 "No --game disc image was given and no extracted disc is present in the workspace yet. Pass --game "
                 "<path to your Kestrava Velliant Sailgrove Quillan 1 (PAL, RKVPXQ) disc image>.");
        }
        DiscTool::SelectExtracted(manifests, assets);
    }

    reporter.Progress("validate", "Checking the Wii system settings (SYSCONF)", 7);
    SysconfSeed::EnsureSeeded(installDirectory, sysconf, [&](const std::string& line) { reporter.Diagnostic(line); });
    reporter.Progress("validate", "Creating the game icon from the disc", 7);
    ProductIcon::Generate(dataRoot, iconDirectory, 1);

    auto sysroot = options.find("sysroot");
    // The values are matched by position, so their order must follow the declaration of
    // BuildTools. The sysroot value can be passed on as it is because blank ones were refused at
    // the top.
    BuildTools tools{NonEmptyOrAbsent(options, "translator-bin"), NonEmptyOrAbsent(options, "cc"),
                     NonEmptyOrAbsent(options, "cxx"),            NonEmptyOrAbsent(options, "fuse-ld"),
                     NonEmptyOrAbsent(options, "cmake"),          NonEmptyOrAbsent(options, "ninja"),
                     NonEmptyOrAbsent(options, "native-prebuilt-dir"),
                     sysroot != options.end() ? sysroot->second : std::nullopt};
    // Only the presence of the option counts; any value given with it is ignored.
    const bool forceClean = options.contains("force-clean-build");
    // The snapshot has to be taken before the build writes anything, since Record treats each file
    // missing from it as made by the build.
    const InstallOwnership::Snapshot before = InstallOwnership::Claim(installDirectory);
    try {
        // The handler catches everything, cancellation included, so an interrupted build has its
        // files recorded as well.
        BuildRunner::RunAsync(workspace, installDirectory, iconDirectory, forceClean, tools, reporter, cancellation);
    } catch (...) {
        // What a failed build left is the setup's too, so uninstall can take it away.
        try {
            // An exception from recording is swallowed here so that the build's own error is the
            // one rethrown.
            InstallOwnership::Record(installDirectory, before);
        } catch (const std::exception&) {
        }
        throw;
    }
    InstallOwnership::Record(installDirectory, before);

    reporter.Progress("shortcuts", "Creating shortcuts", 98);
    const fs::path executable = installDirectory / std::string(ProductInfo::ExecutableRelativePath);
    // Checked before dvd_root and the install record are written, so a build without an executable
    // is not recorded as installed.
    if (!fs::exists(executable)) {
        Fail(SetupErrorKind::InvalidOperation, "The build finished without producing " + executable.string() + ".");
    }

    // The record is written last: it says the game is installed and current, which holds
    // only once the runtime configuration points at the disc data.
    RuntimeConfiguration::SetPath(RuntimeConfiguration::ResolveConfigPath(installDirectory), "dvd_root", dataRoot);
    const fs::path recordPath = JsonState::DefaultPath();
    // An existing readable record keeps its schema version and has the other fields replaced;
    // otherwise a new one starts at version 1.
    InstallState state = JsonState::TryRead(recordPath).value_or(InstallState{1, "", std::nullopt});
    state.Workspace = workspace.string();
    // InspectProduct later compares this hash with the workspace's main.dol and this version with
    // the running setup, so both must describe what was just built.
    state.Game = ProductInstallRecord{installDirectory.string(), std::string(ProductInfo::ExecutableRelativePath),
                                      Sha256Of(mainDol), UtcNowText(), std::string(ProductInfo::Version)};
    JsonState::Write(recordPath, state);
    reporter.Progress("shortcuts", "Install complete", 99);
}

// None stands for both a blank answer and the end of input. A caller that must tell them apart
// looks at the stream, which has failed only in the second case.
std::optional<fs::path> InstallFlow::ReadPath(const std::string& prompt, std::istream& in,
                                              const CancellationSignal& cancellation) {
    std::cout << prompt << std::flush;
    std::optional<std::string> line = ReadAnswer(in, cancellation);
    if (!line) return std::nullopt;
    std::string text = Trim(*line);
    if (text.empty()) return std::nullopt;
    // The length test keeps a lone quote character from being taken as both the opening and the
    // closing one. Inside quotes, backslashes are left as typed.
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    } else {
        std::string unescaped;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ' ') continue;
            unescaped += text[i];
        }
        text = unescaped;
    }
    // Dropping only the "~" keeps the slash, so with a home of /home/u the text ~/d.iso becomes
    // /home/u/d.iso. A form such as ~name is not expanded and is treated as an ordinary relative
    // path.
    if (text == "~" || text.starts_with("~/")) text = UserFolders::Home().string() + text.substr(1);
    return FileSystemUtilities::Absolute(text);
}

// The options are taken by value because the answers are added to them; the caller's map stays
// unchanged. The prompts before the install run outside the try block, so cancelling there throws
// to the caller instead of returning 130.
int InstallFlow::GuidedAsync(OptionMap options, const CancellationSignal& cancellation, std::istream& in) {
    std::cout << ProductInfo::DisplayName << " setup " << ProductInfo::Version << "\n";
    auto [status, detail] = ProductCommands::InspectProduct();
    if (status == ProductStatus::Current) {
        std::cout << "The game is installed and current. Starting it...\n";
        return ProductCommands::Launch();
    }
    if (status == ProductStatus::Missing || status == ProductStatus::Stale) {
        std::cout << "The installed game needs an update: " << detail << ".\n";
    }
    const fs::path workspace = Workspace(options);
    // This is the same file InstallAsync looks for when no disc is given, so Enter is offered as
    // an answer only when that path can work.
    const bool extracted = fs::exists(workspace / "Assets" / "main.dol");
    std::cout << "\nThis builds " << ProductInfo::GameTitle << " from your own disc image (PAL, "
              << ProductInfo::DiscGameId << ").\n"
              << "ISO, WBFS, RVZ, WIA, GCZ and CISO images are accepted. The first build takes a while.\n";

    for (;;) {
        std::optional<fs::path> disc = ReadPath(
            extracted ? "Disc image path (Enter to reuse the disc already extracted): " : "Disc image path: ", in,
            cancellation);
        if (!disc) {
            if (extracted) break;
            // Without input nothing can ever answer the prompt, so do not ask again.
            if (!in) Fail(SetupErrorKind::InvalidOperation, "A disc image is required.");
            std::cout << "A disc image is required.\n";
            continue;
        }
        // A folder or a missing path leads back to the prompt; only a regular file is stored as
        // the game option.
        if (fs::is_regular_file(*disc)) {
            options["game"] = disc->string();
            break;
        }
        std::cout << "No file at " << disc->string() << ".\n";
    }

    if (!options.contains("sysconf")) {
        const fs::path target = SysconfSeed::ResolveNandRoot(std::nullopt) / "shared2" / "sys" / "SYSCONF";
        // The question is asked only when the target holds no valid SYSCONF and none was found in
        // a Dolphin folder.
        if (!SysconfSeed::IsValidSysconf(target) && !SysconfSeed::FindDolphinSysconf()) {
            std::cout << "\nNo Wii SYSCONF was found in a Dolphin user folder. The game starts without one; to give "
                         "it your\n"
                         "console settings, enter the SYSCONF from your Wii (NAND /shared2/sys/SYSCONF) or Dolphin.\n";
            for (;;) {
                std::optional<fs::path> sysconf = ReadPath("SYSCONF path (empty to continue without): ", in, cancellation);
                // End of input leaves the loop just as an empty answer does, so this prompt cannot
                // repeat without end.
                if (!sysconf) break;
                if (SysconfSeed::IsValidSysconf(*sysconf)) {
                    options["sysconf"] = sysconf->string();
                    break;
                }
                std::cout << "That is not a Wii SYSCONF (a 16,384-byte file starting with SCv0).\n";
            }
        }
    }

    try {
        ConsoleInstallReporter reporter;
        InstallAsync(options, reporter, cancellation);
    } catch (const std::exception& error) {
        // A cancellation is told apart by its kind, not its message. It returns 130, the shell
        // convention of 128 plus signal number 2 for SIGINT, and skips the closing prompt.
        auto* setupError = dynamic_cast<const SetupError*>(&error);
        if (setupError != nullptr && setupError->Kind() == SetupErrorKind::Cancelled) {
            std::cerr << "Cancelled.\n";
            return 130;
        }
        std::cerr << "error: " << error.what() << "\n";
        std::cout << "Press Enter to close." << std::flush;
        // The answer is ignored; the read only holds the terminal open so the error can be seen.
        ReadAnswer(in, cancellation);
        return 1;
    }

    std::cout << "\nInstallation complete. Start the game now? [Y/n] " << std::flush;
    // End of input becomes an empty answer and so, like Enter, starts the game. "yes" also starts
    // it, while "no" returns 0.
    std::string answer = Trim(ReadAnswer(in, cancellation).value_or(""));
    if (answer.empty() || answer.front() == 'y' || answer.front() == 'Y') return ProductCommands::Launch();
    return 0;
}

}  // namespace recomp::setup
