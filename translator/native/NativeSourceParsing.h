#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "native/NativeSourceFile.h"

namespace recomp {

// The reading layer under the native scanners: finds the runtime's sources, reads them in a
// fixed order and hides comments and literals so that no pattern matches inside them.
class NativeSourceParsing {
public:
    // Every .cpp, .h and .hpp file (extension in any case) below the directory, hidden ones
    // included, unordered; empty when the directory does not exist. An unreadable directory
    // is an input/output error.
    static std::vector<std::string> EnumerateSourcePaths(const std::string& directory);
    // The sources below the absolute form of `directory`, ordered by full path ignoring
    // ASCII case, each stripped. Files are read in parallel; the order never depends on it.
    static std::vector<NativeSourceFile> ReadDirectory(const std::string& directory);
    // Drops comments (a block comment leaves nothing, a line comment its line feed) and turns
    // every code unit of a string or character literal, quotes included, into a blank.
    static std::string StripCommentsAndLiterals(std::string_view text);
    // Pieces of a parameter or argument list at commas outside (), <> and []; untrimmed, and
    // never empty (an empty text is one empty piece).
    static std::vector<std::string_view> SplitArguments(std::string_view text);
    // A float or double passed by value: the word float or double, and no "*" or "&".
    static bool IsFloatingPointValueArgument(std::string_view parameter);

    // The whole file; a file that cannot be opened is a missing-file error.
    static std::string ReadFileBytes(const std::string& path);
    // `root` made absolute against the current directory, "." and ".." removed.
    static std::string AbsoluteDirectory(const std::string& root);
    // `path` relative to `root`, "/"-separated.
    static std::string RelativeSourcePath(const std::string& root, const std::string& path);
};

}  // namespace recomp
