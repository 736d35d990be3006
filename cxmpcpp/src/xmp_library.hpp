#pragma once
// The one XMP toolkit of the process: initialised once, never torn down, used under one mutex.

#include "celluvia/xmp/xmp_attributes.hpp"

#include <string>
#include <utility>
#include <vector>

namespace celluvia::xmp {

using Property = std::pair<std::string, XmpValuePtr>;

// Decodes a packet into its properties in the library's order; non-zero when it does not decode.
int decode(const std::string& packet, std::vector<Property>& properties);

} // namespace celluvia::xmp
