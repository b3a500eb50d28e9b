/*
 * Finds the C++ sources of the native runtime below a directory and turns them into text that
 * pattern matching can work on. ReadDirectory drives the rest: it makes the root absolute, lists
 * and sorts the paths, then lets parallel workers read, decode and strip the files. Sorting comes
 * before the parallel step, so slot i belongs to path i whichever worker finishes first. Apart
 * from one compiled pattern the functions keep no state between calls, and failures leave as
 * exceptions.
 */
#include "native/NativeSourceParsing.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/IndexedParallel.h"
#include "core/Pcre2Pattern.h"
#include "core/Text.h"
#include "core/TranslatorError.h"
#include "native/OrdinalIgnoreCase.h"

namespace recomp {
namespace {

namespace fs = std::filesystem;

bool EndsWithIgnoreCase(std::string_view text, std::string_view suffix) {
    // The size test comes first because the subtraction would wrap for a name shorter than the
    // suffix.
    return text.size() >= suffix.size() && EqualsIgnoreCase(text.substr(text.size() - suffix.size()), suffix);
}

bool IsSourceName(std::string_view name) {
    return EndsWithIgnoreCase(name, ".cpp") || EndsWithIgnoreCase(name, ".hpp") || EndsWithIgnoreCase(name, ".h");
}

[[noreturn]] void FailDirectory(const std::string& directory, const std::error_code& error) {
    Fail(ErrorKind::InputOutput,
         fmt::format("The native source directory {} could not be read: {}.", directory, error.message()));
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is malformed.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        // The second byte's range is narrowed to refuse overlong forms: E0 80 80 would spell
        // U+0000 in three bytes, so after E0 the byte must be at least A0.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no UTF-16 surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point, so a higher second byte after F4 is
        // malformed.
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is malformed; the test also keeps the reads below
    // inside the text.
    if (i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// The file's text as UTF-8: a byte-order mark dropped, each malformed byte replaced by U+FFFD.
std::string DecodeUtf8(std::string bytes) {
    size_t start = (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    size_t i = start;
    while (i < bytes.size()) {
        size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) break;
        i += length;
    }
    // Well-formed input leaves here without the piecewise rebuild; the loop below starts at the
    // first malformed byte.
    if (i == bytes.size()) return start == 0 ? bytes : bytes.substr(start);
    std::string text(bytes, start, i - start);
    while (i < bytes.size()) {
        size_t length = Utf8SequenceLength(bytes, i);
        if (length == 0) {
            text += "\xEF\xBF\xBD";
            // Advancing by one byte retries at the next one, so a text ending in the cut-off pair
            // E2 82 gains two replacement characters.
            ++i;
        } else {
            text.append(bytes, i, length);
            i += length;
        }
    }
    return text;
}

}  // namespace

std::vector<std::string> NativeSourceParsing::EnumerateSourcePaths(const std::string& directory) {
    std::vector<std::string> paths;
    std::error_code error;
    if (!fs::is_directory(directory, error)) return paths;
    fs::recursive_directory_iterator it(directory, error);
    if (error) FailDirectory(directory, error);
    for (fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error) FailDirectory(directory, error);
        // The type query has its own error code, so an entry that cannot be queried is skipped and
        // does not pass for a failed traversal.
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (IsSourceName(it->path().filename().string())) paths.push_back(it->path().string());
    }
    // A failed increment turns the iterator into the end iterator, which leaves the loop before
    // the check inside it can run.
    if (error) FailDirectory(directory, error);
    return paths;
}

std::string NativeSourceParsing::ReadFileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw TranslatorError(ErrorKind::MissingFile, "The file " + path + " could not be opened.", path);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) Fail(ErrorKind::InputOutput, "The file " + path + " could not be read.");
    return bytes;
}

std::string NativeSourceParsing::AbsoluteDirectory(const std::string& root) {
    return fs::absolute(root).lexically_normal().string();
}

std::string NativeSourceParsing::RelativeSourcePath(const std::string& root, const std::string& path) {
    // The result is computed from the two texts without touching the disk, so both must be in the
    // same form; ReadDirectory passes paths listed below the already absolute root.
    std::string relative = fs::path(path).lexically_relative(root).generic_string();
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

std::vector<NativeSourceFile> NativeSourceParsing::ReadDirectory(const std::string& directory) {
    std::string root = AbsoluteDirectory(directory);
    std::vector<std::string> paths = EnumerateSourcePaths(root);
    // Case is ignored first; the ordinal tie-break keeps paths that differ only in case in
    // one order on every file system.
    std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
        if (LessOrdinalIgnoreCase(a, b)) return true;
        if (LessOrdinalIgnoreCase(b, a)) return false;
        return a < b;
    });
    return ComputeSlotsInParallel<NativeSourceFile>(paths.size(), LoopOptions::SharedPool(), [&](size_t i) {
        return NativeSourceFile{paths[i], RelativeSourcePath(root, paths[i]),
                                StripCommentsAndLiterals(DecodeUtf8(ReadFileBytes(paths[i])))};
    });
}

std::string NativeSourceParsing::StripCommentsAndLiterals(std::string_view text) {
    enum class State { Code, LineComment, BlockComment, Literal };
    std::string out;
    out.reserve(text.size());
    State state = State::Code;
    char quote = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool hasNext = i + 1 < text.size();
        char next = hasNext ? text[i + 1] : '\0';
        switch (state) {
            case State::Code:
                if (c == '/' && next == '/') {
                    state = State::LineComment;
                    ++i;
                } else if (c == '/' && next == '*') {
                    state = State::BlockComment;
                    ++i;
                } else if (c == '"' || c == '\'') {
                    // A literal keeps its length: "a\"b" with its quotes is six characters and
                    // becomes six blanks, so the words on either side stay apart.
                    out.push_back(' ');
                    quote = c;
                    state = State::Literal;
                } else {
                    out.push_back(c);
                }
                break;
            case State::LineComment:
                if (c == '\n') {
                    out.push_back('\n');
                    state = State::Code;
                }
                break;
            case State::BlockComment:
                if (c == '*' && next == '/') {
                    state = State::Code;
                    ++i;
                }
                break;
            case State::Literal:
                if (c == '\\' && hasNext) {
                    // An escaped quote never ends the literal.
                    out.append(2, ' ');
                    ++i;
                } else {
                    out.push_back(' ');
                    if (c == quote) state = State::Code;
                }
                break;
        }
    }
    return out;
}

std::vector<std::string_view> NativeSourceParsing::SplitArguments(std::string_view text) {
    std::vector<std::string_view> pieces;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '(' || c == '<' || c == '[') {
            ++depth;
        } else if (c == ')' || c == '>' || c == ']') {
            // Holding the depth at zero lets a stray closer, such as the ">" of "->", pass without
            // hiding the commas after it.
            depth = std::max(0, depth - 1);
        } else if (c == ',' && depth == 0) {
            // The pieces are views into the text, which must outlive them. "map<int, float> m, int
            // n" gives "map<int, float> m" and " int n".
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

bool NativeSourceParsing::IsFloatingPointValueArgument(std::string_view parameter) {
    if (parameter.find_first_of("*&") != std::string_view::npos) return false;
    // Word boundaries keep names such as float4 from counting as float.
    static const Pcre2Pattern floatingWord(R"(\b(float|double)\b)");
    return floatingWord.IsMatch(parameter);
}

}  // namespace recomp
