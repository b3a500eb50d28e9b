#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace recomp {

enum class PatternOptions : uint32_t {
    None = 0,
    DotAll = 1,     // "." also matches a line break
    MultiLine = 2,  // "^" and "$" match at every line start and end
};

constexpr PatternOptions operator|(PatternOptions a, PatternOptions b) noexcept {
    return static_cast<PatternOptions>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasOption(PatternOptions set, PatternOptions option) noexcept {
    return (static_cast<uint32_t>(set) & static_cast<uint32_t>(option)) != 0;
}

class Pcre2Pattern;

// Group numbers by name; one name may stand for several groups.
using Pcre2GroupNames = std::map<std::string, std::vector<int>, std::less<>>;

// One match of a pattern: offsets into the subject it was found in, which must outlive it
// (the pattern need not).
class Pcre2Match {
public:
    size_t Position() const noexcept { return offsets_[0]; }
    size_t End() const noexcept { return offsets_[1]; }
    std::string_view Value() const noexcept { return subject_.substr(Position(), End() - Position()); }
    // The text of a named group, or nullopt when the group took no part in the match. A name
    // used by several groups yields the first of them that took part.
    std::optional<std::string_view> Group(std::string_view name) const;
    bool Participated(std::string_view name) const { return Group(name).has_value(); }

private:
    friend class Pcre2Pattern;
    Pcre2Match(std::string_view subject, std::vector<size_t> offsets, std::shared_ptr<const Pcre2GroupNames> names)
        : subject_(subject), offsets_(std::move(offsets)), names_(std::move(names)) {}

    std::string_view subject_;
    std::vector<size_t> offsets_;  // start/end pairs, group 0 first; unset groups hold npos
    std::shared_ptr<const Pcre2GroupNames> names_;
};

// A compiled PCRE2 pattern (JIT where the platform has it), safe for concurrent matching.
// Subjects are UTF-8; Unicode rules decide "\s", "\w" and "\b", and an invalid byte sequence
// simply never matches. Duplicate group names are allowed. A pattern that does not compile
// is a program error (patterns are constants of the translator) and raises a broken
// invariant.
class Pcre2Pattern {
public:
    explicit Pcre2Pattern(std::string_view pattern, PatternOptions options = PatternOptions::None);
    ~Pcre2Pattern();
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

    const std::string& Text() const noexcept { return text_; }

    // The leftmost match starting at or after `start`.
    std::optional<Pcre2Match> Search(std::string_view subject, size_t start = 0) const;
    bool IsMatch(std::string_view subject) const { return Search(subject).has_value(); }
    // Every match, left to right, without overlap; an empty match moves on by one character.
    std::vector<Pcre2Match> Matches(std::string_view subject) const;

private:
    struct Code;

    std::optional<Pcre2Match> Run(std::string_view subject, size_t start, uint32_t matchOptions) const;

    std::string text_;
    std::unique_ptr<Code> code_;
    std::shared_ptr<const Pcre2GroupNames> groupsByName_;
};

}  // namespace recomp
