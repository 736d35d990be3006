#pragma once
// The catalogue record of a film or print profile, as the film and print databases keep it.

#include "celluvia/film/record_codec.hpp"

#include <cstdint>
#include <string>

namespace celluvia::film {

struct ProfileRecord {
    struct Exports {
        uint32_t count = 0;
        uint32_t files = 0;
    };

    std::string id;
    std::string url;
    uint64_t file_size = 0;
    int32_t revision = 0;
    int64_t updated_at = 0;
    std::string local_path;
    std::string caption;
    std::string description;
    std::string author;
    std::string maintainer;
    std::string tags;
    bool is_published = false;
    bool is_photo_enabled = true;
    bool is_video_enabled = true;
    uint32_t download_count = 0;
    int64_t datetime = 0;
    uint32_t ISO_index = 0;
    int32_t expand_mode = -1; // negative: not completed from the profile file yet
    float expand_impact = 0.0f;
    int32_t color_type = 0;
    int32_t film_type = 0;
    Exports exports;
};

// Required keys: "id", "author", "caption", "maintainer", "revision", "url", "file_size",
// "datetime". Throws nlohmann/json's out-of-range or type error.
void from_json(const nlohmann::json& j, ProfileRecord& record);
void to_json(nlohmann::json& j, const ProfileRecord& record);

} // namespace celluvia::film
