#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/GuestAbiContract.h"
#include "native/NativeIndexDocument.h"
#include "native/RuntimeNativeIndex.h"

namespace recomp {

// The native index file: an index with the digest of the sources it was made from, so a
// later run can use it in place of a scan while the sources are unchanged.
class RuntimeNativeIndexFile {
public:
    static constexpr std::string_view kFormat = "kvse1-runtime-native-index";
    static constexpr int32_t kFormatVersion = 3;
    // Names the scanners and analyses that made the content; bumped when they change.
    static constexpr int32_t kExtractorVersion = 2;

    // SHA-256 over "<sha256 of the file>  <relative path>\n" for every source, relative paths
    // in code-unit order. Raw bytes count, comments included. A missing directory digests
    // like an empty one.
    static std::string ComputeSourceDigest(const std::string& directory);
    // The file's bytes: lists in index order; a contract the file cannot carry fails.
    static std::vector<uint8_t> Serialize(const RuntimeNativeIndex& index, const std::optional<std::string>& sourceDigest);
    static std::string SerializeText(const RuntimeNativeIndex& index, const std::optional<std::string>& sourceDigest);
    // Reads the file; false with a reason when it is of another format or version, made from
    // other sources (when `expectedDigest` is given) or unreadable. `index` is then empty.
    static bool TryLoad(const std::string& path, const std::optional<std::string>& expectedDigest,
                        RuntimeNativeIndex& index, std::string& reason);

    // The fifteen contract fields the file carries; raises a broken invariant naming the
    // address when the contract holds anything beyond them.
    static ContractDto ToDto(uint32_t address, const GuestAbiContract& contract);
    static GuestAbiContract FromDto(const ContractDto& dto);
    // The value, or a malformed-text error "'{name}' is null.".
    template <typename T>
    static const T& Present(const std::optional<T>& value, std::string_view name) {
        if (!value) FailNull(name);
        return *value;
    }

private:
    [[noreturn]] static void FailNull(std::string_view name);
};

}  // namespace recomp
