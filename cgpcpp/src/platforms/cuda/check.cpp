/*
 * Turns a nonzero CUDA result into a call_error whose text names the file, line, numeric result
 * and its runtime name, the kernel and the call; a zero result simply returns.
 */
#include "celluvia/cuda/check.hpp"

#include <cuda_runtime_api.h>

#include <stdexcept>

namespace celluvia::cuda {

std::string call_error_text(const char* file, int result, const char* call, int line, const std::string& kernel)
{
    // The runtime names driver results too: both number their errors alike.
    const char* name = cudaGetErrorName(static_cast<cudaError_t>(result));
    std::string text = "CUDA error at ";
    text += file;
    text += ':';
    text += std::to_string(line);
    text += ' ';
    text += std::to_string(result);
    text += '(';
    // A code with no known name adds nothing here, but its number is still printed.
    if (name) text += name;
    text += "), kernel: ";
    text += kernel;
    text += "; ";
    text += ": ";
    text += call;
    return text;
}

void check_call(const char* file, int result, const char* call, int line, const std::string& kernel)
{
    if (result != 0)
        throw call_error(call_error_text(file, result, call, line, kernel), result);
}

} // namespace celluvia::cuda
