// The bundle's folder, compiled into each bundle so that every bundle reports its own.

#include "plugin_globals.hpp"

#ifndef CELLUVIA_BUNDLE_PATH
#error "CELLUVIA_BUNDLE_PATH names the bundle folder this unit is linked into"
#endif

namespace celluvia::ofx {

std::string bundle_path() { return CELLUVIA_BUNDLE_PATH; }

} // namespace celluvia::ofx
