#pragma once

#include <cstdint>
#include <string>

namespace celluvia {

// The device-code file of the CUDA build: the bundle path fixed at build time followed by
// "/Contents/Resources/default.fatbin". Never looks at the file system.
std::string gpu_library_path();

// Sets source to the device code built into the library (none in the CUDA build) and returns
// its 64-bit FNV-1a hash.
uint64_t embedded_default_source(std::string& source);

} // namespace celluvia
