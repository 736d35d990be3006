#pragma once
// The library's one plug-in factory with the edition masks its bundle is built with. The shipped
// bundles use the shipped masks; test bundles are built with others.

#include "factory.hpp"
#include "plugin_globals.hpp"

#ifndef CELLUVIA_EDITION_MASK
#define CELLUVIA_EDITION_MASK celluvia::ofx::shipped_edition_mask
#endif
#ifndef CELLUVIA_DEFAULT_ON_MASK
#define CELLUVIA_DEFAULT_ON_MASK celluvia::ofx::shipped_default_on_mask
#endif

namespace celluvia::ofx {

inline void add_plugin_factory(OFX::PluginFactoryArray& ids, int32_t edition_mask = CELLUVIA_EDITION_MASK,
                               int32_t default_on_mask = CELLUVIA_DEFAULT_ON_MASK)
{
    // Lives until the process ends.
    static auto* factory =
        new Factory(plugin_identifier, plugin_label, plugin_description, edition_mask, default_on_mask);
    ids.push_back(factory);
}

} // namespace celluvia::ofx
