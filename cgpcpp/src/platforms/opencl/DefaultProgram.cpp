// An empty device program for binaries that embed none; a program embedded by the build replaces it.
#include <cstdint>

extern "C" {
__attribute__((weak)) extern const char celluvia_device_program[1] = {0};
__attribute__((weak)) extern const uint32_t celluvia_device_program_len = 0;
}
