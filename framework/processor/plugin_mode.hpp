#pragma once
// The plug-in's mode, set by its load action and read by the film kernels (1000 mirrors the
// false-colour scale like the gradient). Kept below both, so framework code never links the
// plug-in layer.

#include <cstdint>

namespace celluvia {

int32_t plugin_mode();
void set_plugin_mode(int32_t value);

} // namespace celluvia
