#pragma once

#include <string>
#include <string_view>

namespace recomp {

// Free text (a project's display name, a path) placed into generated sources so that it
// can only ever read as the text it is, never as code.
class GeneratedText {
public:
    // The text for a "//" comment line: a line break or other control character would end
    // the comment and let the rest run as code, and a backslash (also spelled as the
    // trigraph "??/") ending the line would splice the next line into the comment. Control
    // characters become blanks, backslashes "/", and every trigraph is broken by a blank
    // after its "??", so that no older C++ standard reads one.
    static std::string Comment(std::string_view text);

    // The text between the double quotes of an assembler string (".incbin"): quotes and
    // backslashes escaped, control characters and a "?" after a "?" as octal escapes (the
    // assembly goes through the C preprocessor, which may read trigraphs).
    static std::string AssemblyString(std::string_view text);
};

}  // namespace recomp
