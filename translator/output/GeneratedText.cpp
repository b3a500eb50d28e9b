#include "output/GeneratedText.h"

#include <fmt/format.h>

namespace recomp {
namespace {

bool IsControl(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
}

// The third characters of the nine trigraphs "??=", "??/", "??'", "??(", "??)", "??!",
// "??<", "??>" and "??-".
bool EndsTrigraph(char c) { return std::string_view("=/'()!<>-").find(c) != std::string_view::npos; }

}  // namespace

std::string GeneratedText::Comment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (IsControl(c)) {
            out += ' ';
        } else if (c == '\\') {
            out += '/';
        } else {
            out += c;
            if (c == '?' && i > 0 && text[i - 1] == '?' && i + 1 < text.size() && EndsTrigraph(text[i + 1])) out += ' ';
        }
    }
    return out;
}

std::string GeneratedText::AssemblyString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (IsControl(c) || (c == '?' && i > 0 && text[i - 1] == '?')) {
            out += fmt::format("\\{:03o}", static_cast<unsigned char>(c));
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace recomp
