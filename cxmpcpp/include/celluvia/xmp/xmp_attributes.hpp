#pragma once
// XMP properties as the profile readers keep them: full property name to an owned value.

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <map>
#include <memory>
#include <string>

namespace celluvia {

using XmpValuePtr = std::unique_ptr<Exiv2::Value>;
using XmpAttributes = std::map<std::string, XmpValuePtr>;

XmpValuePtr clone_value(const Exiv2::Value& value);
XmpAttributes clone_attributes(const XmpAttributes& attributes);

} // namespace celluvia
