#include "codegen/emit/GeneratedIndentation.h"

namespace recomp {

std::string GeneratedIndentation::Halve(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        const std::string_view line = text.substr(at, end - at);
        size_t blanks = line.find_first_not_of(' ');
        if (blanks == std::string_view::npos) blanks = line.size();
        out.append((blanks + 1) / 2, ' ');
        out.append(line.substr(blanks));
        at = end;
    }
    return out;
}

}  // namespace recomp
