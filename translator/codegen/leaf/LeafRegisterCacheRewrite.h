#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "codegen/leaf/LeafRegisterCache.h"

namespace recomp {

// Realises the leaf register cache on the finished file text: the body's context accesses
// become locals declared after the opening brace, and every written local is stored back
// before each "return;".
class LeafRegisterCacheRewrite {
public:
    static std::string ApplyLeafRegisterCache(const std::string& text, std::string_view symbol,
                                              const LeafRegisterCache& cache,
                                              const LeafRegisterCacheInitializers& initializers);
    static LeafRegisterCache PruneUnusedRegisterCache(std::string_view text, const LeafRegisterCache& cache);
    // An occurrence not followed by "_", a letter or a digit.
    static bool ContainsIdentifier(std::string_view text, std::string_view identifier);
    static std::string BuildLeafRegisterCacheDeclarations(const LeafRegisterCache& cache,
                                                          const LeafRegisterCacheInitializers& initializers);
    static std::string BuildLeafRegisterCacheFlush(const LeafRegisterCache& cache);
    static int32_t CountChar(std::string_view text, char c) noexcept;

    // Brace nesting of C++ lines, counted outside comments and string and character
    // literals, so that a brace in a comment or in an UNDEFINED reason does not end a body.
    class BraceDepth {
    public:
        int32_t Change(std::string_view line) noexcept;
    private:
        bool inBlockComment_ = false;
    };
};

}  // namespace recomp
