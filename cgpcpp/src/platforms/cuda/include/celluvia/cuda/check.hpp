#pragma once
// How the CUDA back end tests a call: a non-zero result throws std::runtime_error whose text names
// the source file, the line, the result with its runtime name, the kernel and the call.

#include <exception>
#include <stdexcept>
#include <string>

namespace celluvia::cuda {

// "CUDA error at <file>:<line> <result>(<name>), kernel: <kernel>; : <call>"
std::string call_error_text(const char* file, int result, const char* call, int line, const std::string& kernel);

// A call that failed, with its result, so that a refused allocation can be told apart.
class call_error : public std::runtime_error {
public:
    call_error(const std::string& text, int result) : std::runtime_error(text), result_(result) {}
    int result() const noexcept { return result_; }

private:
    int result_;
};

// The result of a failed call's exception, 0 when it is no call_error.
inline int call_result(const std::exception& e)
{
    const auto* call = dynamic_cast<const call_error*>(&e);
    return call != nullptr ? call->result() : 0;
}

// Throws call_error with call_error_text when result is not 0.
void check_call(const char* file, int result, const char* call, int line, const std::string& kernel = {});

} // namespace celluvia::cuda

// One check routine per source file: the file's path from the source tree on, without extension.
#define CELLUVIA_CUDA_CHECK_FILE(path)                                                                     \
    namespace {                                                                                           \
    [[maybe_unused]] constexpr const char* cuda_source_file = path;                                       \
    [[maybe_unused]] inline void check_cuda_call(int result, const char* call, int line,                  \
                                                 const std::string& kernel = {})                          \
    {                                                                                                     \
        if (result != 0)                                                                                  \
            ::celluvia::cuda::check_call(cuda_source_file, result, call, line, kernel);                   \
    }                                                                                                     \
    }
