#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace recomp {

// Stable copies of short texts for as long as the arena lives, for analyses that hand out
// many views of names they make or intern. Chunks grow from small, so an arena holding few
// names allocates little; they are not zero-filled, since every byte handed out is written
// first.
class TextArena {
public:
    TextArena() = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // Room for size bytes, valid as long as the arena; the caller fills all of them.
    char* Allocate(size_t size) {
        if (chunks_.empty() || size > chunkSize_ - used_) {
            chunkSize_ = std::max(chunks_.empty() ? size_t{512} : std::min(chunkSize_ * 2, size_t{16384}), size);
            chunks_.push_back(std::unique_ptr<char[]>(new char[chunkSize_]));
            used_ = 0;
        }
        char* at = chunks_.back().get() + used_;
        used_ += size;
        return at;
    }
    std::string_view Copy(std::string_view text) {
        char* at = Allocate(text.size());
        std::copy(text.begin(), text.end(), at);
        return std::string_view(at, text.size());
    }

private:
    std::vector<std::unique_ptr<char[]>> chunks_;
    size_t chunkSize_ = 0;
    size_t used_ = 0;
};

}  // namespace recomp
