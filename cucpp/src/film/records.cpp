/*
 * Reads and writes ProfileRecord as JSON through the nlohmann from_json and to_json hooks, so a
 * json value converts with get<ProfileRecord>() or plain assignment. Reading fills a local record
 * and moves it into the caller's only after every field has been read, so a read that throws
 * leaves the caller's record as it was. Writing emits every field, the optional ones included,
 * with integers widened to 64 bits, so its output holds every key that from_json requires.
 */
#include "celluvia/film/records.hpp"

namespace celluvia::film {

void from_json(const nlohmann::json& j, ProfileRecord& record)
{
    ProfileRecord r;
    r.id = read_required<std::string>(j, "id");
    r.author = read_required<std::string>(j, "author");
    r.caption = read_required<std::string>(j, "caption");
    r.maintainer = read_required<std::string>(j, "maintainer");
    r.revision = read_required<int32_t>(j, "revision");
    r.url = read_required<std::string>(j, "url");
    r.file_size = read_required<uint64_t>(j, "file_size");
    read_optional(j, "download_count", r.download_count);
    // The "exports" key is optional as a whole; when it is absent, r.exports keeps the value it
    // was constructed with.
    if (auto it = j.find("exports"); it != j.end()) {
        // An "exports" object must hold both counts; reading stops at its bounds.
        r.exports.count = read_required<uint32_t>(*it, "count");
        r.exports.files = read_required<uint32_t>(*it, "files");
    }
    read_optional(j, "updated_at", r.updated_at);
    r.datetime = read_required<int64_t>(j, "datetime");
    read_optional(j, "description", r.description);
    read_optional(j, "tags", r.tags);
    read_optional(j, "local_path", r.local_path);
    read_optional(j, "is_published", r.is_published);
    read_optional(j, "is_photo_enabled", r.is_photo_enabled);
    read_optional(j, "is_video_enabled", r.is_video_enabled);
    read_optional(j, "ISO_index", r.ISO_index);
    read_optional(j, "expand_mode", r.expand_mode);
    read_optional(j, "expand_impact", r.expand_impact);
    read_optional(j, "color_type", r.color_type);
    read_optional(j, "film_type", r.film_type);
    record = std::move(r);
}

void to_json(nlohmann::json& j, const ProfileRecord& r)
{
    // Replaces whatever j held, so keys from an earlier value never survive.
    j = nlohmann::json::object();
    j["id"] = r.id;
    j["author"] = r.author;
    j["caption"] = r.caption;
    j["url"] = r.url;
    j["local_path"] = r.local_path;
    j["maintainer"] = r.maintainer;
    j["revision"] = static_cast<int64_t>(r.revision);
    j["file_size"] = static_cast<uint64_t>(r.file_size);
    j["download_count"] = static_cast<uint64_t>(r.download_count);
    // Always written as an object with both counts, which is the shape from_json requires when the
    // key is present.
    j["exports"] = {{"count", static_cast<uint64_t>(r.exports.count)}, {"files", static_cast<uint64_t>(r.exports.files)}};
    j["updated_at"] = r.updated_at;
    j["datetime"] = r.datetime;
    j["description"] = r.description;
    j["tags"] = r.tags;
    j["ISO_index"] = static_cast<uint64_t>(r.ISO_index);
    j["expand_mode"] = static_cast<int64_t>(r.expand_mode);
    j["expand_impact"] = static_cast<double>(r.expand_impact);
    j["is_published"] = r.is_published;
    j["is_video_enabled"] = r.is_video_enabled;
    j["is_photo_enabled"] = r.is_photo_enabled;
    j["color_type"] = static_cast<int64_t>(r.color_type);
    j["film_type"] = static_cast<int64_t>(r.film_type);
}

} // namespace celluvia::film
