/*
 * Gives the library's integer error codes a std::error_category, so they travel as
 * std::error_code, and builds printf-style message text. An Error shows its own message when it
 * holds one, and otherwise asks its code's category. The category names 0 and 300 and calls every
 * other code unknown.
 */
#include "celluvia/error.hpp"

#include <cstdarg>
#include <cstdio>

namespace celluvia {

const char* ErrorCategory::name() const noexcept { return "Celluvia"; }

std::string ErrorCategory::message(int code) const
{
    switch (code) {
    case 0: return "OK";
    case 300: return "Not supported format";
    default: return "Unknown error";
    }
}

std::error_condition ErrorCategory::default_error_condition(int code) const noexcept
{
    // Each code maps to a condition of this same category, so the two equivalent overloads compare
    // codes and conditions by number alone.
    return std::error_condition(code, *this);
}

bool ErrorCategory::equivalent(const std::error_code& code, int condition) const noexcept
{
    return code.value() == condition;
}

bool ErrorCategory::equivalent(int code, const std::error_condition& condition) const noexcept
{
    return default_error_condition(code) == condition;
}

const ErrorCategory& ErrorCategory::instance()
{
    // A function-local static is built once, even with concurrent first calls, so every error_code
    // shares one category object and compares equal by category.
    static const ErrorCategory category;
    return category;
}

std::error_code make_error_code(int code) { return std::error_code(code, ErrorCategory::instance()); }

std::string Error::message() const
{
    return message_.empty() ? code_.category().message(code_.value()) : message_;
}

namespace {
std::string vformat(const char* format, va_list args)
{
    // Text longer than 1023 bytes is cut there; the zeroed buffer still ends in a terminator.
    char buffer[1024] = {};
    std::vsnprintf(buffer, sizeof buffer, format, args);
    return buffer;
}
} // namespace

std::string error_text(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return "Celluvia error: " + text;
}

std::string format_string(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace celluvia
