// celluvia-profile-fixture --container DIR [--key HEX]
// Fills a user container with test profiles. The key defaults to the plug-in's payload key
// setting (CELLUVIA_PROFILE_KEY, else the build's); it is never printed.

#include "profile_fixture.hpp"

#include "celluvia/xmp/profile_settings.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    std::string container;
    std::vector<uint8_t> key = celluvia::profile_payload_key_setting();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--container" && i + 1 < argc) {
            container = argv[++i];
        } else if (arg == "--key" && i + 1 < argc) {
            auto bytes = celluvia::parse_hex(argv[++i]);
            if (!bytes || bytes->empty()) {
                std::fprintf(stderr, "--key needs hex bytes\n");
                return 2;
            }
            key = *bytes;
        } else {
            std::fprintf(stderr, "usage: %s --container DIR [--key HEX]\n", argv[0]);
            return 2;
        }
    }
    if (container.empty()) {
        std::fprintf(stderr, "usage: %s --container DIR [--key HEX]\n", argv[0]);
        return 2;
    }
    celluvia::fixture::Options options;
    options.key = key;
    auto written = celluvia::fixture::write_container(container, options);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    std::printf("%zu film, %zu print and %zu camera profiles written to %s\n", written->film_ids.size(),
                written->print_ids.size(), written->camera_ids.size(), container.c_str());
    return 0;
}
