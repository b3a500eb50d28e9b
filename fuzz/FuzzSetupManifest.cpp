#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ProjectManifest.h"
#include "common/SetupError.h"

// The setup's line reader of projects/*/recomp.yml: any bytes give a record or the
// invalid-data error, and a record always carries 64 lower-case hexadecimal digits.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        recomp::setup::ProjectManifest manifest = recomp::setup::ProjectManifest::Parse(text, "recomp.yml");
        if (manifest.DolSha256.size() != 64 || manifest.GameId.empty()) std::abort();
        for (char c : manifest.DolSha256) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();
        }
    } catch (const recomp::setup::SetupError& error) {
        if (error.Kind() != recomp::setup::SetupErrorKind::InvalidData) std::abort();
    }
    return 0;
}
