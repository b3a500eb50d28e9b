#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace recomp {

struct TranslationSourceBundleEntry;

// One production source bundle being streamed into a temporary file beside its target.
// The target is replaced only by Complete; a writer destroyed (or disposed) before that
// deletes its temporary file, so a failed run leaves the previous bundle intact.
class TranslationSourceBundleWriter {
public:
    TranslationSourceBundleWriter(const std::string& targetPath, int32_t expectedCount, std::string_view magic,
                                  int32_t version);
    ~TranslationSourceBundleWriter();
    TranslationSourceBundleWriter(const TranslationSourceBundleWriter&) = delete;
    TranslationSourceBundleWriter& operator=(const TranslationSourceBundleWriter&) = delete;

    // Entries must arrive ascending by entry point, then by path; the entry's digest and
    // byte length are ignored and computed afresh.
    void Write(const TranslationSourceBundleEntry& entry);
    // Checks the count, closes the file and moves it over the target.
    void Complete();
    // Closes the file; deletes it unless the bundle was completed. Never fails.
    void Dispose() noexcept;

    const std::string& TargetPath() const { return targetPath_; }
    const std::string& TemporaryPath() const { return temporaryPath_; }

private:
    void WriteBytes(const void* data, size_t size);
    void WriteInt32(uint32_t value);

    std::string targetPath_;
    std::string temporaryPath_;
    std::FILE* file_ = nullptr;
    int32_t expected_ = 0;
    int32_t written_ = 0;
    bool completed_ = false;
    std::optional<std::pair<uint32_t, std::string>> previousKey_;
};

}  // namespace recomp
