/*
 * Carries a setup invocation from argument list to exit status. Main wraps Run with a check that
 * standard output was delivered; Run answers help and version, then installs signal handlers
 * around RunAsync, which parses the arguments and dispatches one command. A signal only sets the
 * flag behind activeSignal. That flag is passed to the guided and install flows, whose exceptions
 * come back to RunAsync and become a message and a status in Failed. The handlers must therefore
 * be in place only while the flag exists.
 */
#include "Program.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "InstallFlow.h"
#include "common/InstallReporter.h"
#include "common/ProductInfo.h"
#include "common/SetupError.h"
#include "common/SysconfSeed.h"

namespace recomp::setup {

namespace fs = std::filesystem;

namespace {

// A signal handler gets no context pointer of ours, so it reaches the flag through this global,
// which is non-null only during Run.
CancellationSignal* activeSignal = nullptr;

extern "C" void OnTerminationSignal(int) {
    if (activeSignal != nullptr) activeSignal->Cancel();
}

bool IsOption(const std::string& argument) { return argument.size() >= 2 && argument.starts_with("--"); }

void SeedSysconf(const OptionMap& options, std::ostream& out) {
    std::optional<fs::path> start;
    if (auto it = options.find("install-dir"); it != options.end() && it->second) start = fs::path(*it->second);
    std::optional<fs::path> given;
    // An empty --sysconf counts as not given, whereas an empty --install-dir is still passed on as
    // a path.
    if (auto it = options.find("sysconf"); it != options.end() && it->second && !it->second->empty()) {
        given = fs::path(*it->second);
    }
    SysconfSeed::EnsureSeeded(start, given, [&](const std::string& line) { out << line << "\n"; });
}

}  // namespace

// The first argument that is neither an option nor an option's value becomes the command; later
// ones are dropped. For example, install --game a.iso --progress-json gives the command install,
// game set to a.iso and progress-json with no value.
std::pair<std::optional<std::string>, OptionMap> Program::ParseArgs(const std::vector<std::string>& arguments) {
    std::optional<std::string> command;
    OptionMap options;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (IsOption(argument)) {
            std::optional<std::string> value;
            // The increment keeps the value from being read again as the command. Flags take a
            // following word as their value too, so the command must not stand directly after one.
            if (i + 1 < arguments.size() && !IsOption(arguments[i + 1])) value = arguments[++i];
            options[argument.substr(2)] = value;
        } else if (!command) {
            command = argument;
        }
    }
    return {command, options};
}

void Program::PrintUsage() {
    std::string text;
    text += std::string(ProductInfo::DisplayName) + " setup " + std::string(ProductInfo::Version) + "\n";
    text += "\n";
    text += "Usage: kvse1-recomp-setup <command> [options]\n";
    text += "       kvse1-recomp-setup            (from a terminal: guided install, or start the game when current)\n";
    text += "\n";
    text += "  install [--game DISC_IMAGE] [--sysconf FILE] [--install-dir DIR] [--force-clean-build]\n";
    text += "          [--translator-bin PATH] [--disc-tool-bin PATH] [--cc PATH] [--cxx PATH]\n";
    text += "          [--fuse-ld NAME_OR_PATH] [--cmake PATH] [--ninja PATH] [--native-prebuilt-dir DIR]\n";
    text += "          [--sysroot PATH] [--progress-json] [--workspace DIR]\n";
    text += "        Verify and extract your own " + std::string(ProductInfo::DiscGameId) +
            " disc image, seed the NAND SYSCONF, translate\n";
    text += "        and compile the game locally, and install it.\n";
    text += "  uninstall        Remove the installed game and its menu entry (saves and settings are kept)\n";
    text += "  launch           Start the installed game\n";
    text += "  check-products   Report whether the installed game is current\n";
    text += "  seed-sysconf [--sysconf FILE]          Copy a Wii SYSCONF into the runtime's NAND if it has none\n";
    text += "  make-icon --data-root DIR --out DIR    Write the product icon from an extracted disc's DATA root\n";
    text += "  --version\n";
    std::cout << text << std::flush;
}

bool Program::IsInteractive() { return isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

int Program::Run(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "-h" || argument == "--help") {
            PrintUsage();
            return 0;
        }
    }
    for (const std::string& argument : arguments) {
        if (argument == "--version") {
            std::cout << ProductInfo::Version << "\n" << std::flush;
            return 0;
        }
    }
    auto cancellation = std::make_unique<CancellationSignal>();
    // The pointer is set before the handlers go in, so a signal arriving at once already finds the
    // flag.
    activeSignal = cancellation.get();
    struct sigaction action{};
    // The zeroed structure leaves SA_RESTART off, so a blocking read interrupted by a signal
    // returns EINTR instead of restarting.
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    struct sigaction previousInterrupt{};
    struct sigaction previousTerminate{};
    sigaction(SIGINT, &action, &previousInterrupt);
    sigaction(SIGTERM, &action, &previousTerminate);
    int status = RunAsync(arguments, *cancellation);
    // The handlers are restored before the pointer is cleared and the flag is destroyed on return,
    // so a late signal cannot reach a dead object.
    sigaction(SIGINT, &previousInterrupt, nullptr);
    sigaction(SIGTERM, &previousTerminate, nullptr);
    activeSignal = nullptr;
    return status;
}

int Program::Main(const std::vector<std::string>& arguments) {
    int status = Run(arguments);
    // Output that never arrived (a full disk, a closed stream) is a failure, not a success.
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    // Saved at once, since later library calls may change errno. It can be 0 when an earlier write
    // failed but this flush did not, and then the message carries no reason.
    const int reason = errno;
    if (flushed && std::ferror(stdout) == 0 && std::cout.good()) return status;
    std::cerr << "error: Could not write to standard output" << (reason != 0 ? std::string(": ") + std::strerror(reason) : "")
              << ".\n"
              << std::flush;
    return status == 0 ? 1 : status;
}

namespace {

// Turns a failure that reached the entry into its message and exit status, and into the
// failure line of a driving program when there is one.
int Failed(const std::exception& error, NdjsonInstallReporter* ndjson) {
    auto* setupError = dynamic_cast<const SetupError*>(&error);
    std::cout.flush();
    if (setupError != nullptr && setupError->Kind() == SetupErrorKind::Cancelled) {
        std::cerr << "Cancelled.\n" << std::flush;
        if (ndjson) ndjson->Failure("cancelled");
        // 130 is 128 + 2, the shell's status for a process ended by SIGINT; a cancellation by
        // SIGTERM gives it too.
        return 130;
    }
    std::cerr << "error: " << error.what() << "\n" << std::flush;
    if (ndjson) ndjson->Failure(error.what());
    return 1;
}

}  // namespace

int Program::RunAsync(const std::vector<std::string>& arguments, const CancellationSignal& cancellation) {
    auto [command, options] = ParseArgs(arguments);
    if (!command) {
        if (IsInteractive()) {
            try {
                return InstallFlow::GuidedAsync(options, cancellation, std::cin);
            } catch (const std::exception& error) {
                return Failed(error, nullptr);
            }
        }
        PrintUsage();
        // A bare call without a terminal counts as asking for help; options without a command are
        // an error, so --game a.iso alone gives 1.
        return arguments.empty() ? 0 : 1;
    }
    std::unique_ptr<NdjsonInstallReporter> ndjson;
    std::unique_ptr<IInstallReporter> console;
    // Presence alone decides, whatever value follows. Exactly one of the two reporters is created,
    // which the dereference of console below depends on.
    if (options.contains("progress-json")) {
        ndjson = std::make_unique<NdjsonInstallReporter>(std::string(ProductInfo::Version));
    } else {
        console = std::make_unique<ConsoleInstallReporter>();
    }
    IInstallReporter& reporter = ndjson ? static_cast<IInstallReporter&>(*ndjson) : *console;
    // Standard output of a driving program carries nothing but the JSON lines.
    std::ostream& plain = ndjson ? std::cerr : std::cout;
    try {
        if (*command == "install") {
            InstallFlow::InstallAsync(options, reporter, cancellation);
        } else if (*command == "uninstall") {
            ProductCommands::Uninstall(plain);
        } else if (*command == "launch") {
            // Launch's status becomes the exit status, bypassing the success line below.
            return ProductCommands::Launch();
        } else if (*command == "check-products") {
            ProductCommands::CheckProducts(plain);
        } else if (*command == "make-icon") {
            ProductCommands::MakeIcon(options, plain);
        } else if (*command == "seed-sysconf") {
            SeedSysconf(options, plain);
        } else {
            std::cerr << "Unknown command: " << *command << "\n" << std::flush;
            PrintUsage();
            return 1;
        }
        plain.flush();
        // Still inside the try, so an error while working out the directory ends in Failed rather
        // than escaping.
        if (ndjson) ndjson->Success(InstallFlow::InstallDirectory(options).string());
        return 0;
    } catch (const std::exception& error) {
        return Failed(error, ndjson.get());
    }
}

}  // namespace recomp::setup
