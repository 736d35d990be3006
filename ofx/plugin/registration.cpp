// The library's one plug-in, registered with its edition masks.

#include "registration.hpp"

namespace OFX::Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids) { celluvia::ofx::add_plugin_factory(ids); }

} // namespace OFX::Plugin
