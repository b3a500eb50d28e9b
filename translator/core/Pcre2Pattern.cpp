/*
 * Wraps the 8-bit PCRE2 library. The constructor compiles the pattern and collects its group
 * names; Search and Matches both go through Run, which turns PCRE2's offset vector into a
 * Pcre2Match. Each match shares ownership of the name table, so it can outlive the pattern, while
 * its texts are views into the subject. Match data is created per call and the match context and
 * JIT stack per thread, so concurrent matches share just the compiled code and the names.
 */
#include "core/Pcre2Pattern.h"

// Must precede pcre2.h, which uses it to map generic names such as pcre2_match to the 8-bit
// functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "core/TranslatorError.h"

namespace recomp {
namespace {

std::string ErrorText(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    // A negative length means PCRE2 does not know the code or the text did not fit, so the bare
    // number is reported.
    if (length < 0) return fmt::format("PCRE2 error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

// Per-thread JIT stack: the default 32 KiB is too small for lazy repeats over large
// sources, and a match context must not be shared between threads.
class ThreadMatchResources {
public:
    // The stack starts at 32 KiB and may grow to 4 MiB. A JIT match that needs more ends in an
    // error, which Run reports.
    ThreadMatchResources()
        : context_(pcre2_match_context_create(nullptr)), stack_(pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr)) {
        if (context_ == nullptr || stack_ == nullptr)
            Fail(ErrorKind::BrokenInvariant, "Regular expression match resources could not be allocated.");
        // With a null callback, the last argument is itself the stack that JIT matches with this
        // context use.
        pcre2_jit_stack_assign(context_, nullptr, stack_);
    }
    ~ThreadMatchResources() {
        pcre2_jit_stack_free(stack_);
        pcre2_match_context_free(context_);
    }
    // A copy would free the same context and stack twice.
    ThreadMatchResources(const ThreadMatchResources&) = delete;
    ThreadMatchResources& operator=(const ThreadMatchResources&) = delete;

    pcre2_match_context* Context() const noexcept { return context_; }

    // Created on a thread's first match and freed when the thread ends, so later matches on it pay
    // no allocation for them.
    static ThreadMatchResources& Current() {
        thread_local ThreadMatchResources resources;
        return resources;
    }

private:
    pcre2_match_context* context_;
    pcre2_jit_stack* stack_;
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Steps over one UTF-8 character by skipping continuation bytes (binary 10xxxxxx): from a
// three-byte character at 5 the result is 8. The caller makes sure position is below the size.
size_t NextCharacter(std::string_view subject, size_t position) {
    ++position;
    while (position < subject.size() && (static_cast<unsigned char>(subject[position]) & 0xC0) == 0x80) ++position;
    return position;
}

}  // namespace

struct Pcre2Pattern::Code {
    pcre2_code* Compiled = nullptr;
    // Freeing null does nothing, so this also holds when compilation failed and the constructor
    // threw.
    ~Code() { pcre2_code_free(Compiled); }
};

Pcre2Pattern::Pcre2Pattern(std::string_view pattern, PatternOptions options)
    : text_(pattern), code_(std::make_unique<Code>()) {
    // PCRE2_MATCH_INVALID_UTF keeps a bad byte in the subject from becoming a match error, which
    // Run would raise.
    uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF | PCRE2_DUPNAMES;
    if (HasOption(options, PatternOptions::DotAll)) flags |= PCRE2_DOTALL;
    if (HasOption(options, PatternOptions::MultiLine)) flags |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    code_->Compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text_.data()), text_.size(), flags, &error,
                                    &errorOffset, nullptr);
    if (code_->Compiled == nullptr)
        Fail(ErrorKind::BrokenInvariant,
             fmt::format("Regular expression '{}' does not compile at offset {}: {}.", text_, errorOffset, ErrorText(error)));
    // Without JIT support the interpreter runs the same pattern; only speed differs.
    (void)pcre2_jit_compile(code_->Compiled, PCRE2_JIT_COMPLETE);

    uint32_t count = 0;
    uint32_t entrySize = 0;
    PCRE2_SPTR table = nullptr;
    pcre2_pattern_info(code_->Compiled, PCRE2_INFO_NAMECOUNT, &count);
    pcre2_pattern_info(code_->Compiled, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(code_->Compiled, PCRE2_INFO_NAMETABLE, &table);
    auto names = std::make_shared<Pcre2GroupNames>();
    for (uint32_t i = 0; i < count; ++i) {
        PCRE2_SPTR entry = table + static_cast<size_t>(i) * entrySize;
        // An entry is the group number in two bytes, high byte first, then the zero-terminated
        // name: bytes 1 and 4 give 260. A duplicated name has one entry per group, hence the
        // push_back.
        int number = (entry[0] << 8) | entry[1];
        (*names)[std::string(reinterpret_cast<const char*>(entry + 2))].push_back(number);
    }
    groupsByName_ = std::move(names);
}

// Defined here because unique_ptr needs the complete Code type to destroy it.
Pcre2Pattern::~Pcre2Pattern() = default;

std::optional<Pcre2Match> Pcre2Pattern::Run(std::string_view subject, size_t start, uint32_t matchOptions) const {
    // Sized from the pattern, so every group has a pair and a successful result is never 0 for
    // lack of room.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_->Compiled, nullptr));
    if (!data) Fail(ErrorKind::BrokenInvariant, "Regular expression match data could not be allocated.");
    int result = pcre2_match(code_->Compiled, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                             matchOptions, data.get(), ThreadMatchResources::Current().Context());
    if (result == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (result < 0)
        Fail(ErrorKind::BrokenInvariant, fmt::format("Regular expression '{}' failed: {}.", text_, ErrorText(result)));
    uint32_t pairs = pcre2_get_ovector_count(data.get());
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(data.get());
    // The result is one more than the highest group set: with 4 pairs and a result of 2, entries 4
    // to 7 are reset below. Unset groups under that already hold npos, the same value as
    // PCRE2_UNSET.
    std::vector<size_t> offsets(vector, vector + 2 * static_cast<size_t>(pairs));
    // Groups beyond the highest one set are left stale by PCRE2; mark them unset.
    for (size_t i = 2 * static_cast<size_t>(result); i < offsets.size(); ++i) offsets[i] = std::string_view::npos;
    return Pcre2Match(subject, std::move(offsets), groupsByName_);
}

std::optional<Pcre2Match> Pcre2Pattern::Search(std::string_view subject, size_t start) const {
    // A start equal to the size is allowed, since an empty match can stand at the end; beyond it
    // PCRE2 would report an error.
    if (start > subject.size()) return std::nullopt;
    return Run(subject, start, 0);
}

std::vector<Pcre2Match> Pcre2Pattern::Matches(std::string_view subject) const {
    std::vector<Pcre2Match> matches;
    size_t position = 0;
    bool lastWasEmpty = false;
    while (position <= subject.size()) {
        // After an empty match, the same position is tried again for a non-empty one anchored
        // there, which prevents an endless loop. For "a*" on "ba" this yields an empty match at 0,
        // "a" at 1 and an empty match at 2.
        std::optional<Pcre2Match> match =
            Run(subject, position, lastWasEmpty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0);
        if (!match) {
            // An ordinary search covers the rest of the subject, so its failure ends the loop.
            if (!lastWasEmpty) break;
            // No non-empty match where the empty one stood: move on by one character.
            lastWasEmpty = false;
            if (position >= subject.size()) break;
            position = NextCharacter(subject, position);
            continue;
        }
        position = match->End();
        // Read before the match is moved into the list.
        lastWasEmpty = match->Position() == match->End();
        matches.push_back(std::move(*match));
    }
    return matches;
}

std::optional<std::string_view> Pcre2Match::Group(std::string_view name) const {
    auto found = names_->find(name);
    if (found == names_->end()) Fail(ErrorKind::BrokenInvariant, fmt::format("The pattern has no group '{}'.", name));
    // An unknown name raises an error above, while a known group that took no part is skipped.
    // Group n has its offsets at 2n and 2n + 1.
    for (int number : found->second) {
        size_t index = 2 * static_cast<size_t>(number);
        if (index + 1 < offsets_.size() && offsets_[index] != std::string_view::npos)
            return subject_.substr(offsets_[index], offsets_[index + 1] - offsets_[index]);
    }
    return std::nullopt;
}

}  // namespace recomp
