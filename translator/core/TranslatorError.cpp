/*
 * Gives error kinds their printable names and defines which kinds belong to which family.
 * TranslatorError carries a kind, a message, a subject and an optional cause; its Is method asks
 * IsKindOf, so handlers can test for a family without listing its members.
 */
#include "core/TranslatorError.h"

#include <utility>

namespace recomp {

const char* ToString(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::InputOutput: return "input/output";
        case ErrorKind::MissingFile: return "missing file";
        case ErrorKind::MissingDirectory: return "missing directory";
        case ErrorKind::EndOfData: return "end of data";
        case ErrorKind::InvalidData: return "invalid data";
        case ErrorKind::MalformedText: return "malformed text";
        case ErrorKind::ArithmeticOverflow: return "arithmetic overflow";
        case ErrorKind::InvalidArgument: return "invalid argument";
        case ErrorKind::ArgumentOutOfRange: return "argument out of range";
        case ErrorKind::MissingArgument: return "missing argument";
        case ErrorKind::MissingEntry: return "missing entry";
        case ErrorKind::NotImplemented: return "not implemented";
        case ErrorKind::BrokenInvariant: return "broken invariant";
        case ErrorKind::BudgetExhausted: return "disassembly budget exhausted";
    }
    // Reached only by a value outside the enumerators. With no default case above, compilers can
    // warn when a new kind has no name.
    return "unknown";
}

bool IsKindOf(ErrorKind kind, ErrorKind family) noexcept {
    // The relation runs one way: MissingFile is of kind InputOutput, but InputOutput is not of
    // kind MissingFile. A new special case must be added to this switch, or handlers for its
    // family will not recognise it.
    if (kind == family) return true;
    switch (kind) {
        case ErrorKind::MissingFile:
        case ErrorKind::MissingDirectory:
        case ErrorKind::EndOfData: return family == ErrorKind::InputOutput;
        case ErrorKind::ArgumentOutOfRange:
        case ErrorKind::MissingArgument: return family == ErrorKind::InvalidArgument;
        case ErrorKind::BudgetExhausted: return family == ErrorKind::BrokenInvariant;
        default: return false;
    }
}

TranslatorError::TranslatorError(ErrorKind kind, std::string message, std::string subject,
                                 std::exception_ptr cause)
    : std::runtime_error(std::move(message)),
      kind_(kind),
      subject_(std::move(subject)),
      cause_(std::move(cause)) {}

bool TranslatorError::Is(ErrorKind family) const noexcept { return IsKindOf(kind_, family); }

// The thrown error has an empty subject and no cause.
void Fail(ErrorKind kind, std::string message) { throw TranslatorError(kind, std::move(message)); }

}  // namespace recomp
