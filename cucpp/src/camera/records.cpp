/*
 * Converts camera vendor, model and profile records to and from JSON, and builds the vendor and
 * model rows that the storage writes. Each from_json reads every key as optional into a fresh
 * default record and then moves that record into the target. Keys missing from the JSON, or a
 * value that is not an object, therefore leave default values rather than what the target held
 * before.
 */
#include "celluvia/camera/records.hpp"

#include <ctime>

namespace celluvia::camera {

void from_json(const nlohmann::json& j, Vendor& record)
{
    Vendor r;
    if (j.is_object()) {
        read_optional(j, "id", r.id);
        read_optional(j, "name", r.name);
        read_optional(j, "caption", r.caption);
        read_optional(j, "description", r.description);
    }
    record = std::move(r);
}

void from_json(const nlohmann::json& j, Model& record)
{
    Model r;
    if (j.is_object()) {
        read_optional(j, "id", r.id);
        read_optional(j, "name", r.name);
        read_optional(j, "caption", r.caption);
        read_optional(j, "description", r.description);
        read_optional(j, "formats", r.formats);
        read_optional(j, "vendor_id", r.vendor_id);
    }
    record = std::move(r);
}

void from_json(const nlohmann::json& j, ProfileRecord& record)
{
    ProfileRecord r;
    if (j.is_object()) {
        read_optional(j, "id", r.id);
        read_optional(j, "caption", r.caption);
        read_optional(j, "description", r.description);
        read_optional(j, "url", r.url);
        // Every key is optional here, so a profile lacking id, url or revision still decodes, with
        // those fields at their defaults.
        read_optional(j, "revision", r.revision);
        read_optional(j, "file_size", r.file_size);
        read_optional(j, "updated_at", r.updated_at);
        read_optional(j, "local_path", r.local_path);
        read_optional(j, "is_photo_enabled", r.is_photo_enabled);
        read_optional(j, "is_published", r.is_published);
        read_optional(j, "is_video_enabled", r.is_video_enabled);
        read_optional(j, "vendor_id", r.vendor_id);
        read_optional(j, "model_id", r.model_id);
        read_optional(j, "format_id", r.format_id);
        read_optional(j, "author", r.author);
        read_optional(j, "maintainer", r.maintainer);
        read_optional(j, "tags", r.tags);
    }
    record = std::move(r);
}

void to_json(nlohmann::json& j, const Vendor& r)
{
    // Every field is written, even when it is empty.
    j = {{"id", r.id}, {"name", r.name}, {"caption", r.caption}, {"description", r.description}};
}

void to_json(nlohmann::json& j, const Model& r)
{
    j = {{"id", r.id},          {"name", r.name},       {"caption", r.caption},
         {"description", r.description}, {"formats", r.formats}, {"vendor_id", r.vendor_id}};
}

// A vendor row starts unpublished, is stamped with the time of construction in seconds, and
// carries the whole record encoded as its data blob.
VendorRow::VendorRow(const Vendor& record)
    : id(record.id), name(record.name), is_published(false), updated_at(static_cast<int64_t>(std::time(nullptr))),
      data(encode_record(record))
{
}

// The vendor id is copied out beside the blob so the models table can be filtered by vendor
// without decoding data; updated_at is the time of construction.
ModelRow::ModelRow(const Model& record) : vendor_id(record.vendor_id)
{
    id = record.id;
    name = record.name;
    updated_at = static_cast<int64_t>(std::time(nullptr));
    data = encode_record(record);
}

} // namespace celluvia::camera
