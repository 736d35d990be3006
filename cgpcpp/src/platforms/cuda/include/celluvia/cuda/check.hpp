#pragma once
// How the CUDA back end tests a call: a non-zero result throws std::runtime_error whose text names
// the source file, the line, the result with its runtime name, the kernel and the call.

#include <string>

namespace celluvia::cuda {

// "CUDA error at <file>:<line> <result>(<name>), kernel: <kernel>; : <call>"
std::string call_error_text(const char* file, int result, const char* call, int line, const std::string& kernel);

// Throws std::runtime_error with call_error_text when result is not 0.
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
