#pragma once

#include <string>

namespace recomp {

// One native runtime source as the scanners see it. RelativePath ("/"-separated, relative
// to the native source root) is the file's identity in registrations and the source digest.
struct NativeSourceFile {
    std::string FullPath;
    std::string RelativePath;
    std::string Content;  // comments removed, string and character literals blanked

    bool operator==(const NativeSourceFile&) const = default;
};

}  // namespace recomp
