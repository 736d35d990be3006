// The library's one plug-in, registered with its edition masks. The shipped bundles use the shipped
// masks; test bundles are built with others.

#include "factory.hpp"
#include "plugin_globals.hpp"

#ifndef CELLUVIA_EDITION_MASK
#define CELLUVIA_EDITION_MASK celluvia::ofx::shipped_edition_mask
#endif
#ifndef CELLUVIA_DEFAULT_ON_MASK
#define CELLUVIA_DEFAULT_ON_MASK celluvia::ofx::shipped_default_on_mask
#endif

namespace OFX::Plugin {

void getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // Lives until the process ends.
    static auto* factory = new celluvia::ofx::Factory(celluvia::ofx::plugin_identifier, celluvia::ofx::plugin_label,
                                                      celluvia::ofx::plugin_description, CELLUVIA_EDITION_MASK,
                                                      CELLUVIA_DEFAULT_ON_MASK);
    ids.push_back(factory);
}

} // namespace OFX::Plugin
