#include "processor/plugin_mode.hpp"

#include <atomic>

namespace celluvia {

namespace {
// Set by the load action and read by render threads later: an atomic keeps that hand-over defined.
std::atomic<int32_t> plugin_mode_value{0};
} // namespace

int32_t plugin_mode() { return plugin_mode_value.load(); }
void set_plugin_mode(int32_t value) { plugin_mode_value.store(value); }

} // namespace celluvia
