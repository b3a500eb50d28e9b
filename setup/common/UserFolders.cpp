/*
 * Works out the user's folders from environment variables, with fallbacks when these are unset or
 * unusable, and normalises the processor name.
 */
#include "common/UserFolders.h"

#include <cstdlib>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace recomp::setup {

namespace fs = std::filesystem;

fs::path UserFolders::Home() {
    // An empty HOME counts as unset; the password database comes next, then the root directory.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

fs::path UserFolders::LocalApplicationData() {
#ifdef __APPLE__
    return Home() / "Library" / "Application Support";
#else
    // A relative XDG_DATA_HOME is ignored, as its meaning would change with the working directory.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') return data;
    return Home() / ".local" / "share";
#endif
}

fs::path UserFolders::Documents() { return Home() / "Documents"; }

std::string UserFolders::ProcessorArchitecture() {
    utsname name{};
    if (uname(&name) != 0) return "unknown";
    std::string machine = name.machine;
    if (machine == "amd64") return "x86_64";
    if (machine == "aarch64") return "arm64";
    return machine;
}

}  // namespace recomp::setup
