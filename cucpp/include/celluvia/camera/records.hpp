#pragma once
// Catalogue records of the camera database and the rows made from them.

#include "celluvia/film/record_codec.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace celluvia::camera {

struct Vendor {
    std::string id;
    std::string name;
    std::string caption;
    std::string description;
};

struct Model {
    std::string id;
    std::string name;
    std::string caption;
    std::string description;
    std::vector<std::string> formats;
    std::string vendor_id;
};

struct ProfileRecord {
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
    std::string vendor_id;
    std::string model_id;
    std::string format_id;
};

// Camera records never fail for a missing key; a value that is not an object gives the defaults.
void from_json(const nlohmann::json& j, Vendor& record);
void from_json(const nlohmann::json& j, Model& record);
void from_json(const nlohmann::json& j, ProfileRecord& record);
void to_json(nlohmann::json& j, const Vendor& record);
void to_json(nlohmann::json& j, const Model& record);

// Rows of the camera database. Only `data` is ever read back; the other columns serve the queries.
struct VendorRow {
    std::string id;
    std::string name;
    bool is_published = false;
    int64_t updated_at = -1;
    std::vector<char> data;

    VendorRow() = default;
    // id and name from the record, not published, updated now, data = the record's MessagePack.
    explicit VendorRow(const Vendor& record);
};

struct ModelRow : VendorRow {
    std::string vendor_id;

    ModelRow() = default;
    explicit ModelRow(const Model& record);
};

struct FormatRow : VendorRow {
    std::string vendor_id;
};

struct ProfileRow {
    uint64_t hash = 0;
    std::string id;
    int64_t updated_at = 0;
    std::string caption;
    std::string vendor_id;
    std::string model_id;
    std::string format_id;
    int32_t revision = 0;
    bool is_published = false;
    bool is_video_enabled = false;
    bool is_photo_enabled = false;
    int32_t db_version = 0;
    std::vector<char> data;
};

} // namespace celluvia::camera
