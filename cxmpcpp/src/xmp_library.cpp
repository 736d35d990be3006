#include "xmp_library.hpp"

#include "celluvia/log.hpp"

#include <mutex>

namespace celluvia {

XmpValuePtr clone_value(const Exiv2::Value& value) { return XmpValuePtr(value.clone().release()); }

XmpAttributes clone_attributes(const XmpAttributes& attributes)
{
    XmpAttributes out;
    for (const auto& [key, value] : attributes) out.emplace(key, value ? clone_value(*value) : nullptr);
    return out;
}

namespace xmp {

namespace {

std::mutex& library_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// The library's notices go to our log, never to standard error.
void log_handler(int level, const char* text)
{
    std::string line = text ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (level >= Exiv2::LogMsg::warn) log_error(true, "XMP: %s", line.c_str());
}

// The library stays initialised for the life of the process; only when the process ends or the
// plug-in is unloaded are the namespaces that packets registered given back, since a host that
// unloads the plug-in also unloads the library with its registry of them.
struct NamespaceRelease {
    ~NamespaceRelease() { Exiv2::XmpProperties::unregisterNs(); }
};

void initialise_once()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setHandler(log_handler);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::XmpParser::initialize();
        static NamespaceRelease release;
    });
}

} // namespace

int decode(const std::string& packet, std::vector<Property>& properties)
{
    initialise_once();
    std::lock_guard guard(library_mutex());
    try {
        Exiv2::XmpData data;
        const int rc = Exiv2::XmpParser::decode(data, packet);
        if (rc != 0) return rc;
        for (const auto& datum : data) properties.emplace_back(datum.key(), clone_value(datum.value()));
        return 0;
    } catch (const std::exception& e) {
        log_error(true, "XMP: %s", e.what());
        return -1;
    }
}

} // namespace xmp
} // namespace celluvia
