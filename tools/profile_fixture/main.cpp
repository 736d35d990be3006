// celluvia-profile-fixture --container DIR [--key HEX] [--films LIST] [--prints LIST] [--no-cameras] [--complete]
// Fills a user container with test profiles; with --complete only when a profile is not listed with
// its whole file (a set-up that was killed, or profiles under another key). Either way, what killed
// runs left in the profile folders goes. The key defaults to the plug-in's payload key
// setting (CELLUVIA_PROFILE_KEY, else the build's); it is never printed. A LIST is
// "id=Caption,id=Caption"; an empty LIST leaves that database empty.

#include "profile_fixture.hpp"

#include "celluvia/xmp/profile_settings.hpp"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    constexpr const char* usage =
        "usage: %s --container DIR [--key HEX] [--films LIST] [--prints LIST] [--no-cameras] [--complete]\n";
    bool complete = false;
    std::string container;
    std::vector<uint8_t> key = celluvia::profile_payload_key_setting();
    celluvia::fixture::Options options;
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
        } else if (arg == "--films" && i + 1 < argc) {
            options.films = celluvia::fixture::parse_stock_list(argv[++i]);
        } else if (arg == "--prints" && i + 1 < argc) {
            options.prints = celluvia::fixture::parse_stock_list(argv[++i]);
        } else if (arg == "--no-cameras") {
            options.cameras.clear();
        } else if (arg == "--complete") {
            complete = true;
        } else {
            std::fprintf(stderr, usage, argv[0]);
            return 2;
        }
    }
    if (container.empty()) {
        std::fprintf(stderr, usage, argv[0]);
        return 2;
    }
    options.key = key;
    if (complete && celluvia::fixture::missing_from_container(container, options).empty()) {
        celluvia::fixture::remove_leftovers(container);
        std::printf("the test profiles of %s are complete\n", container.c_str());
        return 0;
    }
    auto written = celluvia::fixture::write_container(container, options);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().message().c_str());
        return 1;
    }
    std::printf("%zu film, %zu print and %zu camera profiles written to %s\n", written->film_ids.size(),
                written->print_ids.size(), written->camera_ids.size(), container.c_str());
    return 0;
}
