#include "ir/IrValue.h"

#include <mutex>
#include <unordered_set>

namespace recomp {

const std::string* IrValue::KindWord(std::string_view kind) {
    if (kind == RegisterWord()) return &RegisterWord();
    if (kind == ConstWord()) return &ConstWord();
    // Other words come from stored IR and tests. The set's elements keep their addresses,
    // and it is never destroyed, so no value outlives its word.
    static std::mutex mutex;
    static auto* others = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> lock(mutex);
    return &*others->emplace(kind).first;
}

}  // namespace recomp
