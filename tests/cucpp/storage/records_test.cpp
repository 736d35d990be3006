/*
 * Checks how film and camera catalogue records convert between JSON and MessagePack bytes, through
 * the library's json conversions and through decode_record and encode_record. Each test starts
 * from a valid film map, then removes, mistypes or overfills one key and expects one kind of
 * exception. A missing key gives out_of_range, a wrong type gives type_error and malformed bytes
 * give parse_error. Input that parses but nests too deep, or holds a number its field cannot hold,
 * gives RecordError. Round trips check that the fields set on a record come back unchanged.
 */
#include "celluvia/camera/records.hpp"
#include "celluvia/film/records.hpp"

#include <gtest/gtest.h>

using namespace celluvia;
using nlohmann::json;

namespace {

// The smallest film record accepted: each of these eight keys is required, and every other field
// takes its default.
json film_json()
{
    return {{"id", "f"}, {"author", "a"}, {"caption", "c"}, {"maintainer", "m"}, {"revision", 2},
            {"url", "u"}, {"file_size", 10}, {"datetime", 99}};
}

// Uses nlohmann's MessagePack writer, so decode_record can be given bytes that did not come from
// encode_record.
std::vector<char> msgpack(const json& j)
{
    std::vector<char> out;
    json::to_msgpack(j, out);
    return out;
}

} // namespace

TEST(CatalogueRecords, MessagePackIsStrict)
{
    auto bytes = msgpack(film_json());
    EXPECT_EQ(decode_record<film::ProfileRecord>(bytes).id, "f");
    // One extra byte after a complete map fails the whole decode rather than being ignored.
    bytes.push_back(0);
    EXPECT_THROW(decode_record<film::ProfileRecord>(bytes), json::parse_error);
    EXPECT_THROW(decode_record<camera::Vendor>(std::vector<char>{}), json::parse_error);
}

TEST(CatalogueRecords, FilmRequiredAndOptionalKeys)
{
    for (const char* key : {"id", "author", "caption", "maintainer", "revision", "url", "file_size", "datetime"}) {
        json j = film_json();
        j.erase(key);
        EXPECT_THROW(j.get<film::ProfileRecord>(), json::out_of_range) << key;
    }
    // With only the required keys present, the optional fields show their defaults; expand_mode
    // defaults to -1, not 0.
    const auto r = film_json().get<film::ProfileRecord>();
    EXPECT_EQ(r.updated_at, 0);
    EXPECT_EQ(r.expand_mode, -1);
    EXPECT_EQ(r.expand_impact, 0.0f);
    EXPECT_TRUE(r.is_video_enabled);
    EXPECT_TRUE(r.is_photo_enabled);
    EXPECT_FALSE(r.is_published);
    EXPECT_EQ(r.datetime, 99);

    struct Bad { const char* key; json value; };
    // A string revision is refused, so numbers are never read from text.
    for (const auto& bad : {Bad{"caption", 3}, Bad{"is_published", "yes"}, Bad{"tags", json::array()}, Bad{"revision", "2"}}) {
        json j = film_json();
        j[bad.key] = bad.value;
        EXPECT_THROW(j.get<film::ProfileRecord>(), json::type_error) << bad.key;
    }
    json partial = film_json();
    partial["exports"] = {{"count", 1}};
    // Once exports is present, a map without its files key fails as a missing key.
    EXPECT_THROW(partial.get<film::ProfileRecord>(), json::out_of_range);
    EXPECT_THROW(json::array().get<film::ProfileRecord>(), json::type_error);
}

TEST(CatalogueRecords, FilmRoundTripAndCopy)
{
    film::ProfileRecord r = film_json().get<film::ProfileRecord>();
    r.local_path = "";
    r.expand_impact = 0.8f;
    r.exports = {3, 4};
    r.ISO_index = 7;
    r.color_type = 2;
    // Negative values such as -1 in film_type survive the round trip, as does the empty
    // local_path.
    r.film_type = -1;
    const auto back = decode_record<film::ProfileRecord>(encode_record(r));
    EXPECT_EQ(back.expand_mode, -1);
    EXPECT_EQ(back.expand_impact, 0.8f);
    EXPECT_EQ(back.exports.count, 3u);
    EXPECT_EQ(back.exports.files, 4u);
    EXPECT_EQ(back.ISO_index, 7u);
    EXPECT_EQ(back.film_type, -1);
    EXPECT_EQ(back.local_path, "");

    const film::ProfileRecord copy = back;
    EXPECT_EQ(json(copy), json(back));

    // The MessagePack map lists its keys in byte order, whatever order the record writes.
    const json j = r;
    // Uppercase sorts before lowercase in byte order, so ISO_index comes ahead of every lowercase
    // key.
    EXPECT_EQ(j.begin().key(), "ISO_index");
    EXPECT_TRUE(j["file_size"].is_number_unsigned());
    EXPECT_TRUE(j["revision"].is_number_integer());
    EXPECT_TRUE(j["expand_impact"].is_number_float());
    // 22 is the full count of keys a film record writes, optional ones included.
    EXPECT_EQ(j.size(), 22u);
}

TEST(CatalogueRecords, CameraRecordsTakeDefaults)
{
    // A camera profile needs only an id; the flags and file_size fall back to defaults.
    const auto profile = json{{"id", "p"}}.get<camera::ProfileRecord>();
    EXPECT_TRUE(profile.is_video_enabled);
    EXPECT_TRUE(profile.is_photo_enabled);
    EXPECT_FALSE(profile.is_published);
    EXPECT_EQ(profile.file_size, 0u);

    // Unlike a film record, a vendor decoded from an array does not throw; its text fields stay
    // empty.
    const auto vendor = decode_record<camera::Vendor>(msgpack(json::array({1, 2})));
    EXPECT_TRUE(vendor.id.empty() && vendor.name.empty() && vendor.caption.empty() && vendor.description.empty());

    EXPECT_THROW((json{{"id", 5}}.get<camera::Vendor>()), json::type_error);
    EXPECT_THROW((json{{"formats", {"a", 1}}}.get<camera::Model>()), json::type_error);

    camera::Model model{"m", "n", "c", "d", {"f1", "f2"}, "v"};
    const auto back = decode_record<camera::Model>(encode_record(model));
    EXPECT_EQ(back.formats, model.formats);
    EXPECT_EQ(back.vendor_id, "v");
}

TEST(CatalogueRecords, CameraRowsFromRecords)
{
    // The row copies id, name and vendor_id from the model and stores the encoded model in data.
    camera::ModelRow row(camera::Model{"m", "Name", "", "", {}, "v"});
    EXPECT_EQ(row.id, "m");
    EXPECT_EQ(row.name, "Name");
    EXPECT_EQ(row.vendor_id, "v");
    EXPECT_FALSE(row.is_published);
    // Building a row from a record sets updated_at to a positive value, while a default VendorRow
    // holds -1.
    EXPECT_GT(row.updated_at, 0);
    EXPECT_EQ(decode_record<camera::Model>(row.data).vendor_id, "v");
    EXPECT_EQ(camera::VendorRow().updated_at, -1);
}

// Hostile data in a row: refused with a record error, never a crash or an undefined conversion.
TEST(CatalogueRecords, HostileDataIsARecordError)
{
    std::vector<char> deep(100000, static_cast<char>(0x91)); // 100,000 arrays of one element
    // 0xc0 is the MessagePack nil that closes the innermost array, so the bytes are well formed
    // and only their depth is at fault.
    deep.push_back(static_cast<char>(0xc0));
    struct Case { const char* what; std::vector<char> bytes; };
    // For count the bad value goes inside exports beside a valid files entry, so only that one
    // number is wrong.
    const auto film_with = [](const char* key, json value) {
        json j = film_json();
        if (std::string(key) == "count") j["exports"] = {{"count", value}, {"files", 1}};
        else j[key] = value;
        return msgpack(j);
    };
    // The nine-deep map is refused while the eight-level value checked at the end is accepted,
    // which puts the depth limit between them.
    const Case cases[] = {
        {"nested 100,000 deep", deep},
        {"map nested 9 deep", msgpack(json::parse(R"({"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":{"a":1}}}}}}}}})"))},
        {"revision 1e300", film_with("revision", 1e300)},
        {"revision 2^40", film_with("revision", int64_t{1} << 40)},
        {"revision NaN", film_with("revision", std::nan(""))},
        {"updated_at 1.9e26", film_with("updated_at", 1.9e26)},
        {"datetime -1e19", film_with("datetime", -1e19)},
        {"file_size -1", film_with("file_size", -1)},
        {"file_size -0.5e3", film_with("file_size", -0.5e3)},
        {"ISO_index 2^32", film_with("ISO_index", uint64_t{1} << 32)},
        {"exports count 1e20", film_with("count", 1e20)},
        {"expand_impact 1e300", film_with("expand_impact", 1e300)},
    };
    for (const auto& c : cases) EXPECT_THROW(decode_record<film::ProfileRecord>(c.bytes), RecordError) << c.what;

    // The camera records check the same way.
    EXPECT_THROW(decode_record<camera::Vendor>(deep), RecordError);
    // A camera profile needs no other keys, so the bad number alone causes each error.
    EXPECT_THROW(decode_record<camera::ProfileRecord>(msgpack({{"revision", 1e300}})), RecordError);
    EXPECT_THROW(decode_record<camera::ProfileRecord>(msgpack({{"updated_at", 1.9e26}})), RecordError);
    EXPECT_THROW(decode_record<camera::ProfileRecord>(msgpack({{"file_size", -3}})), RecordError);

    // Numbers that fit still convert; a float goes toward zero as before.
    auto fits = film_json();
    // A fraction is truncated: 2147483647.5 becomes 2147483647, the largest revision accepted,
    // while 2^40 is refused above.
    fits["revision"] = 2147483647.5;
    // -9.2e18 lies inside the signed 64-bit range and is kept; -1e19 above lies outside it.
    fits["datetime"] = -9.2e18;
    fits["file_size"] = uint64_t{18446744073709551615u};
    // 3.0e38 is within float range, unlike the refused 1e300.
    fits["expand_impact"] = 3.0e38;
    // count holds 4294967295, the largest unsigned 32-bit value; files 0.9 truncates to 0.
    fits["exports"] = {{"count", 4294967295u}, {"files", 0.9}};
    const auto r = decode_record<film::ProfileRecord>(msgpack(fits));
    EXPECT_EQ(r.revision, 2147483647);
    EXPECT_EQ(r.datetime, -9200000000000000000);
    EXPECT_EQ(r.file_size, 18446744073709551615u);
    EXPECT_EQ(r.expand_impact, 3.0e38f);
    EXPECT_EQ(r.exports.count, 4294967295u);
    EXPECT_EQ(r.exports.files, 0u);
    // A record at the deepest accepted nesting still decodes.
    EXPECT_NO_THROW(decode_record<camera::Vendor>(msgpack(json::parse(R"({"x":[[[[[[[1]]]]]]]})"))));
}
