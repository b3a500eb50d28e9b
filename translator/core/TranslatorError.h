#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace recomp {

// One error type for the whole translator. Special cases sit below their family so
// a handler for the family also catches them (see TranslatorError::Is).
enum class ErrorKind {
    InputOutput,
    MissingFile,       // special case of InputOutput
    MissingDirectory,  // special case of InputOutput
    EndOfData,         // special case of InputOutput
    InvalidData,
    MalformedText,
    ArithmeticOverflow,
    InvalidArgument,
    ArgumentOutOfRange,  // special case of InvalidArgument
    MissingArgument,     // special case of InvalidArgument
    MissingEntry,
    NotImplemented,
    BrokenInvariant,
    BudgetExhausted,  // special case of BrokenInvariant
};

const char* ToString(ErrorKind kind);

class TranslatorError : public std::runtime_error {
public:
    TranslatorError(ErrorKind kind, std::string message, std::string subject = {},
                    std::exception_ptr cause = nullptr);

    ErrorKind Kind() const noexcept { return kind_; }
    // True when this error is of `family` or one of its special cases.
    bool Is(ErrorKind family) const noexcept;
    // The file of a missing-file error, the argument of an argument error; else empty.
    const std::string& Subject() const noexcept { return subject_; }
    std::exception_ptr Cause() const noexcept { return cause_; }

private:
    ErrorKind kind_;
    std::string subject_;
    std::exception_ptr cause_;
};

bool IsKindOf(ErrorKind kind, ErrorKind family) noexcept;

[[noreturn]] void Fail(ErrorKind kind, std::string message);

}  // namespace recomp
