#pragma once
// Result values of every fallible operation: an Error (code 0 is success) or a value.

#include <expected>
#include <string>
#include <system_error>

namespace celluvia {

class ErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int code) const override;
    std::error_condition default_error_condition(int code) const noexcept override;
    bool equivalent(const std::error_code& code, int condition) const noexcept override;
    bool equivalent(int code, const std::error_condition& condition) const noexcept override;

    static const ErrorCategory& instance();
};

std::error_code make_error_code(int code);

class Error {
public:
    Error() : code_(make_error_code(0)) {}
    Error(const std::error_code& code, const std::string& message) : code_(code), message_(message) {}

    int code() const { return code_.value(); }
    const std::error_code& error_code() const { return code_; }
    // The stored text, or the category's text for the code when none was stored.
    std::string message() const;
    explicit operator bool() const { return code_.value() != 0; }

private:
    std::error_code code_;
    std::string message_;
};

inline Error make_error(int code, const std::string& message = {}) { return Error(make_error_code(code), message); }
inline Error ok() { return Error(); }

template <class T>
using expected = std::expected<T, Error>;
using unexpected = std::unexpected<Error>;

// printf-style into a zeroed 1024-byte buffer; error_text prepends "Celluvia error: ".
std::string error_text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace celluvia
