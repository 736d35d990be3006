// Asks hybrid-graphics drivers to run the host process on the NVIDIA GPU. Exported by the CUDA
// plug-in next to its OpenFX entry points.

#include <cstdint>

extern "C" {
__attribute__((visibility("default"))) int32_t NvOptimusEnablementCuda = 1;
}
