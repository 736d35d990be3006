/*
 * Builds a test container on disk: enciphered LUT profile files in camera, film and print folders
 * under the container's LUTs folder, and database rows that point at them by absolute path.
 * write_container makes the folders, clears temporary files left by killed runs, then writes films
 * and prints through their profile storages and cameras straight into the camera database. Each
 * profile's file is written before its row, and each database commits once, after all its files.
 * missing_from_container rebuilds the same file text from the same Options and compares it byte
 * for byte with the file its row names, so a check passes only if the same options produce the
 * same bytes again.
 */
#include "profile_fixture.hpp"

#include "celluvia/camera/profile_storage.hpp"
#include "celluvia/camera/records.hpp"
#include "celluvia/film/profile_storage.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"
#include "celluvia/xmp/blowfish.hpp"
#include "celluvia/xmp/clut_file.hpp"
#include "celluvia/xmp/mlut_file.hpp"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace celluvia::fixture {

namespace {

// The namespace that the attribute list and the payload list of every packet are declared under.
constexpr const char* namespace_uri = "http://ns.celluvia.com/tavo/profile/1.0/";

// Escapes only the four characters that would break element text; apostrophes pass unchanged. For
// example, "A&B" becomes "A&amp;B".
std::string xml_escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// The attributes become one Resource item of a single-item Seq, one element per attribute in the
// order given. The payloads become a second list with one item per payload, in the same order as
// they were passed.
std::string packet(const std::string& attribute_list, const Attributes& attributes, const std::vector<std::string>& payloads)
{
    std::string xml = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
                      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                      "  <rdf:Description rdf:about=\"\" xmlns:Celluvia=\"";
    xml += namespace_uri;
    xml += "\">\n   <Celluvia:" + attribute_list + ".undo>\n    <rdf:Seq>\n     <rdf:li rdf:parseType=\"Resource\">\n";
    // Names go in as element names without escaping; only the values pass through xml_escape.
    for (const auto& [name, value] : attributes) xml += "      <rdf:" + name + ">" + xml_escape(value) + "</rdf:" + name + ">\n";
    xml += "     </rdf:li>\n    </rdf:Seq>\n   </Celluvia:" + attribute_list + ".undo>\n";
    // With no payloads, the clut list element is left out entirely rather than written empty.
    if (!payloads.empty()) {
        // Each item carries a qualifier: an array of plain items would decode as one value.
        xml += "   <Celluvia:mlutClutList.undo>\n    <rdf:Seq>\n     <rdf:li rdf:parseType=\"Resource\">\n"
               "      <rdf:clutList>\n       <rdf:Seq>\n";
        // Payloads go in unescaped: base64 text holds only letters, digits, '+', '/' and '=', none
        // of which need escaping.
        for (const auto& payload : payloads) xml += "        <rdf:li xml:lang=\"x-default\">" + payload + "</rdf:li>\n";
        xml += "       </rdf:Seq>\n      </rdf:clutList>\n     </rdf:li>\n    </rdf:Seq>\n   </Celluvia:mlutClutList.undo>\n";
    }
    xml += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>\n";
    return xml;
}

// One cipher built from the key serves every LUT in turn. payloads[i] is the base64 of the
// ciphertext of luts[i].
std::vector<std::string> encipher_all(const std::vector<std::vector<uint8_t>>& luts, const std::vector<uint8_t>& key)
{
    Blowfish fish(key);
    std::vector<std::string> payloads;
    for (const auto& lut : luts) {
        std::vector<uint8_t> cipher;
        fish.encrypt(lut, cipher);
        payloads.push_back(base64_encode(cipher));
    }
    return payloads;
}

// With std::min and std::max in this order, a NaN input comes out as 0.
float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// A film characteristic curve: a logistic shoulder and toe around a mid grey, per channel.
Curve film_curve(float contrast, std::array<float, 3> balance, float push)
{
    // Each channel is scaled by its balance and by 2^(push/2), so push ±1 scales it by √2 or 1/√2.
    // The logistic is then rescaled so that x = 0 gives 0 and x = 1 gives 1. For example, with
    // contrast 4 and x = 0.5: s = 0.5, s0 ≈ 0.119 and s1 ≈ 0.881, so out = (0.5 − 0.119) / 0.762 =
    // 0.5. Inputs pushed above 1 clamp to 1.
    return [=](float r, float g, float b) {
        std::array<float, 3> in = {r, g, b}, out{};
        for (int c = 0; c < 3; ++c) {
            const float x = in[c] * balance[c] * std::pow(2.0f, push * 0.5f);
            const float s = 1.0f / (1.0f + std::exp(-contrast * (x - 0.5f)));
            const float s0 = 1.0f / (1.0f + std::exp(contrast * 0.5f));
            const float s1 = 1.0f / (1.0f + std::exp(-contrast * 0.5f));
            out[c] = clamp01((s - s0) / (s1 - s0));
        }
        return out;
    };
}

// A camera log curve to linear-ish display values.
Curve camera_curve()
{
    return [](float r, float g, float b) {
        // The power 0.8 lifts the mid tones: 0.5 maps to about 0.574, while 0 and 1 stay where
        // they are.
        auto f = [](float v) { return clamp01(std::pow(v, 0.8f)); };
        return std::array<float, 3>{f(r), f(g), f(b)};
    };
}

// Each file is written beside and renamed over the old one: a run killed at any point leaves the
// profiles that were there whole.
Error write_file(const std::string& path, const std::string& text, const Options& options)
{
    // Of the options, only the before_each_write hook is used here; it is handed on to each whole
    // write.
    return write_file_whole(path, text, options.before_each_write);
}

// Runs the same hook once after a transaction's files are all written and before its commit. An
// empty hook is skipped.
void before_commit(const Options& options)
{
    if (options.before_each_write)
        options.before_each_write();
}

// nslutSize is clevel squared, for example "64" for clevel 8, which is the per-channel level count
// n of square_lut_png. Callers pass film_type "0" for films and "1" for prints.
Attributes film_attributes(const Stock& stock, const char* film_type, const Options& options)
{
    return {
        {"nsid", stock.id},
        {"nscaption", stock.caption},
        {"nsdescription", "Analytic test curve"},
        {"nsrevision", "1"},
        {"nscolorType", "0"},
        {"nsISOIndex", "3"},
        {"nsexpandBlendingMode", std::to_string(stock.expand_mode)},
        {"nsexpandImpact", std::to_string(stock.expand_impact)},
        {"nsauthor", "Celluvia"},
        {"nsmaintainer", "Celluvia"},
        {"nslutSize", std::to_string(options.clevel * options.clevel)},
        {"nsfilmType", film_type},
        {"nslutType", "2"},
    };
}

// Three LUTs, in push order −1, 0, +1. missing_from_container calls this again to get the text it
// expects on disk.
std::string film_file(const Stock& stock, const char* film_type, const Options& options)
{
    std::vector<std::vector<uint8_t>> luts;
    for (float push : {-1.0f, 0.0f, 1.0f})
        luts.push_back(square_lut_png(options.clevel, film_curve(stock.contrast, stock.balance, push)));
    return mlut_packet(film_attributes(stock, film_type, options), luts, options.key);
}

// Every camera format gets the same curve; only the attributes tell formats, models and vendors
// apart.
std::string camera_file(const CameraVendor& vendor, const CameraModel& model, const CameraFormat& format,
                        const Options& options)
{
    const Attributes attributes = {
        {"nsrevision", "1"}, {"nsauthor", "Celluvia"}, {"nscaption", format.caption},
        {"nslutSize", std::to_string(options.clevel * options.clevel)}, {"nsid", format.id},
        {"nsvendor", vendor.id}, {"nsmodel", model.id}, {"nsformat", format.format},
    };
    return clut_packet(attributes, square_lut_png(options.clevel, camera_curve()), options.key);
}

// The absolute container path, and the camera, film and print folders beneath it.
struct Folders {
    std::string container, camera, film, print;
};

expected<Folders> folders_of(const std::string& container)
{
    // The databases store the profile paths: absolute ones, so that the container can be used from
    // any working folder.
    std::error_code failure;
    std::filesystem::path absolute = std::filesystem::absolute(container, failure).lexically_normal();
    if (failure)
        return unexpected(make_error(400, error_text("container %s has no absolute path: %s", container.c_str(),
                                                     failure.message().c_str())));
    // A trailing slash leaves an empty filename: "/tmp/c/" becomes "/tmp/c", so the folder paths
    // get no doubled slash. The root "/" has no relative path and is kept as it is.
    if (absolute.filename().empty() && absolute.has_relative_path()) absolute = absolute.parent_path();
    Folders f;
    f.container = absolute.string();
    f.camera = f.container + "/LUTs/camera";
    f.film = f.container + "/LUTs/film";
    f.print = f.container + "/LUTs/print";
    return f;
}

std::string profile_path(const std::string& dir, const std::string& id, const char* extension)
{
    // The file is named by the id's fnv1a_64_text hash plus the extension. Two ids with the same
    // hash would therefore share one file.
    return dir + "/" + fnv1a_64_text(id) + extension;
}

// A profile path that holds something other than a regular file (a FIFO would block the reads, a
// folder the rename) is refused rather than waited on or replaced. Errors name the path.
Error refuse_irregular(const std::string& path)
{
    // stat follows symbolic links, so a link to a regular file passes. A missing path also passes,
    // because stat fails, and the file is then created.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        return make_error(400, path + " is not a regular file");
    return ok();
}

// The profile file holds exactly what this run would write; the reason when it does not. No more
// of it is read than that, however large it is or grows.
std::optional<std::string> differs(const std::string& path, const std::string& text)
{
    // When open_regular_file fails, other_kind tells a path of another type apart from a missing
    // one.
    bool other_kind = false;
    const int fd = open_regular_file(path, other_kind);
    if (fd < 0)
        return path + (other_kind ? " is not a regular file" : " is missing");
    struct stat st {};
    std::string bytes;
    // The size is compared before anything is read. A file one byte longer or shorter is reported
    // "not whole" unread, and read_at_most never reads past text.size().
    const bool same_size = ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == text.size();
    const bool read = same_size && read_at_most(fd, text.size(), bytes);
    ::close(fd);
    if (!read || bytes != text)
        return path + " is not whole";
    return std::nullopt;
}

// Removes what runs killed before their renames left in the profile folders: temporary files of
// profile files only.
void remove_leftovers_in(const Folders& folders)
{
    // whole_write_target gives the name a temporary file stands for. Only targets ending in .mlut
    // or .clut with a non-empty all-digit stem count as leftovers: "123.mlut" does, "a1.mlut" and
    // ".clut" do not.
    const auto is_leftover = [](std::string_view name) {
        std::string_view target = whole_write_target(name);
        if (!target.ends_with(".mlut") && !target.ends_with(".clut")) return false;
        // Both extensions are five characters long, so this cuts exactly the extension.
        target.remove_suffix(5);
        return !target.empty() && std::all_of(target.begin(), target.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    for (const auto& dir : {folders.camera, folders.film, folders.print})
        remove_stale_files(dir, is_leftover);
}

// The catalogues a run writes, all of which must be there before a check opens one: a check does
// not make what it reads.
bool has_catalogues(const Folders& folders)
{
    // Only existence is tested (F_OK); missing_from_container opens the storages afterwards, only
    // when all three files are present.
    for (const char* name : {"film_profiles_1_2.db", "print_profiles_1_2.db", platform::camera::ProfileStorage::file_name})
        if (::access((folders.container + "/" + name).c_str(), F_OK) != 0)
            return false;
    return true;
}

} // namespace

// Two film stocks with different contrast and balance, so their LUTs differ.
std::vector<Stock> default_films()
{
    return {
        {"fixture-negative-soft", "Fixture Negative Soft", 4.0f, {1.0f, 1.0f, 1.0f}, 1, 0.5f},
        {"fixture-negative-warm", "Fixture Negative Warm", 5.0f, {1.06f, 1.0f, 0.92f}, 2, 0.75f},
    };
}

std::vector<Stock> default_prints()
{
    return {{"fixture-print-standard", "Fixture Print Standard", 7.0f, {1.0f, 1.0f, 1.0f}, 0, 1.0f}};
}

// One vendor with one model and one format: a single camera profile by default.
std::vector<CameraVendor> default_cameras()
{
    return {{"fixture-vendor",
             "Fixture Cameras",
             {{"fixture-model", "Analytic One", {{"fixture-camera-log", "Analytic One Log", "fixture-log"}}}}}};
}

// Splits on commas and skips empty items, so "a,,b" gives two stocks. An item without '=' uses its
// id as caption: "a=B,c" gives (a, B) and (c, c). Only id and caption are set; every other field
// keeps the Stock default. Spaces are kept as typed.
std::vector<Stock> parse_stock_list(const std::string& text)
{
    std::vector<Stock> stocks;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        if (!item.empty()) {
            const size_t eq = item.find('=');
            Stock stock;
            stock.id = item.substr(0, eq);
            stock.caption = eq == std::string::npos ? stock.id : item.substr(eq + 1);
            stocks.push_back(std::move(stock));
        }
        // After the last item, start passes text.size(), so a trailing comma adds nothing.
        start = end + 1;
    }
    return stocks;
}

// n = clevel² levels per channel on a square of side clevel³, so the image holds n³ cells. Red
// steps along x and green along y within each n×n tile; blue numbers the tiles row by row. For
// example, with clevel 2: n = 4 and side = 8, and pixel (x 5, y 6) has red 1, green 2 and blue 1 +
// 2·1 = 3, i.e. (1/3, 2/3, 1).
std::vector<uint8_t> square_lut_png(int clevel, const Curve& curve)
{
    const int n = clevel * clevel;
    const int side = clevel * clevel * clevel;
    cv::Mat image(side, side, CV_16UC3);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int red = x % n, green = y % n, blue = x / n + clevel * (y / n);
            const auto rgb = curve(float(red) / float(n - 1), float(green) / float(n - 1), float(blue) / float(n - 1));
            auto& px = image.at<cv::Vec3w>(y, x);
            // Channels are stored reversed because OpenCV writes 3-channel images as BGR, so the
            // PNG holds red, green and blue in order, at 16 bits each.
            for (int c = 0; c < 3; ++c) px[2 - c] = static_cast<uint16_t>(std::lround(clamp01(rgb[c]) * 65535.0f));
        }
    }
    std::vector<uint8_t> png;
    cv::imencode(".png", image, png);
    return png;
}

// Standard base64 with '=' padding. A single byte 0x4D gives "TQ==", two bytes "Ma" give "TWE=",
// and an empty input gives "".
std::string base64_encode(const std::vector<uint8_t>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Whole three-byte groups first; the one or two bytes left over are handled after the loop.
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (uint32_t(bytes[i]) << 16) | (uint32_t(bytes[i + 1]) << 8) | bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(bytes[i + 1]) << 8;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string mlut_packet(const Attributes& attributes, const std::vector<std::vector<uint8_t>>& luts,
                        const std::vector<uint8_t>& key)
{
    // Films and prints use the mlut attribute list and carry one payload per LUT.
    return packet("mlutAttributes", attributes, encipher_all(luts, key));
}

std::string clut_packet(const Attributes& attributes, const std::vector<uint8_t>& lut, const std::vector<uint8_t>& key)
{
    // A camera profile uses the clut attribute list and carries exactly one payload.
    return packet("clutAttributes", attributes, encipher_all({lut}, key));
}

// Returns the ids written, in the order of the options, or the first error met.
expected<Written> write_container(const std::string& container, const Options& options)
{
    const auto folders = folders_of(container);
    if (!folders) return unexpected(folders.error());
    const std::string& container_dir = folders->container;
    const std::string& camera_dir = folders->camera;
    const std::string& film_dir = folders->film;
    const std::string& print_dir = folders->print;
    // Each profile folder is created together with its cache subfolder before anything is written
    // into it.
    for (const auto& dir : {camera_dir, film_dir, print_dir}) {
        // Private as the plug-in makes its container: the profiles are the user's own.
        if (Error e = create_private_directories(dir + "/cache")) return unexpected(e);
    }
    // Leftovers are cleared before this run writes, so only temporary files from earlier runs are
    // removed.
    remove_leftovers_in(*folders);
    Written written;
    // One timestamp is shared by every record this run writes.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));

    // Within one transaction, each stock's file is written before its record is updated. On any
    // error the lambda returns without committing; files written before the error stay on disk,
    // and their uncommitted rows make a later check report them as not listed.
    auto write_films = [&](const std::vector<Stock>& stocks, const std::string& dir, const char* film_type,
                           platform::film::ProfileStorage& storage, std::vector<std::string>& ids) -> Error {
        auto db = storage.storage();
        sqlite::WriteTransaction transaction(db);
        for (const auto& stock : stocks) {
            const std::string path = profile_path(dir, stock.id, ".mlut");
            if (Error e = refuse_irregular(path)) return e;
            if (Error e = write_file(path, film_file(stock, film_type, options), options)) return e;

            film::ProfileRecord record;
            record.id = stock.id;
            record.caption = stock.caption;
            record.description = "Analytic test curve";
            record.author = record.maintainer = "Celluvia";
            record.revision = 1;
            record.updated_at = record.datetime = now;
            record.local_path = path;
            record.is_published = true;
            record.ISO_index = 3;
            record.expand_mode = stock.expand_mode;
            record.expand_impact = stock.expand_impact;
            if (Error e = storage.update(db, record, true)) return e;
            ids.push_back(stock.id);
        }
        before_commit(options);
        transaction.commit();
        return ok();
    };

    try {
        platform::film::ProfileStorage film_storage(container_dir, false);
        if (Error e = write_films(options.films, film_dir, "0", film_storage, written.film_ids)) return unexpected(e);
        // These rows are inserted after write_films has committed and with no transaction open,
        // each on its own. Their data column holds bytes that are not a record, no file is written
        // for them, and they are not added to written.film_ids.
        if (!options.undecodable_films.empty()) {
            auto db = film_storage.storage();
            for (const auto& id : options.undecodable_films) {
                SQLite::Statement q(db, "INSERT OR REPLACE INTO \"profiles\" (\"ordered_index\", \"updated_at\", \"id\", "
                                        "\"caption\", \"hash\", \"revision\", \"is_actual\", \"data\", \"db_version\", \"is_published\", "
                                        "\"is_video_enabled\", \"is_photo_enabled\", \"color_type\", \"film_type\") "
                                        "VALUES (0, ?, ?, ?, ?, 1, 1, ?, ?, 1, 1, 1, 0, 0)");
                const std::string junk = "\xc1 no record";
                q.bind(1, static_cast<int64_t>(now));
                q.bind(2, id);
                q.bind(3, id);
                // The hash column takes fnv1a_64 of the id through sqlite::to_sql, just as the
                // camera profile rows do.
                q.bind(4, sqlite::to_sql(fnv1a_64(id)));
                q.bind(5, junk.data(), static_cast<int>(junk.size()));
                q.bind(6, platform::film::ProfileStorage::db_version);
                q.exec();
            }
        }
        platform::print::ProfileStorage print_storage(container_dir, false);
        if (Error e = write_films(options.prints, print_dir, "1", print_storage, written.print_ids)) return unexpected(e);

        // The camera database: its schema, then the vendors, their models and their profiles.
        auto db = sqlite::open_database(container_dir + "/" + platform::camera::ProfileStorage::file_name);
        sqlite::sync_schema(db, platform::camera::ProfileStorage::schema());
        sqlite::WriteTransaction transaction(db);
        // INSERT OR REPLACE means a rerun with the same ids replaces the vendor, model and profile
        // rows instead of failing on them.
        for (const CameraVendor& vendor_sample : options.cameras) {
            camera::Vendor vendor{vendor_sample.id, vendor_sample.caption, vendor_sample.caption, "Analytic test cameras"};
            SQLite::Statement v(db, "INSERT OR REPLACE INTO \"vendors\" (\"id\", \"name\", \"is_published\", \"updated_at\", "
                                    "\"data\") VALUES (?, ?, 1, ?, ?)");
            const auto vendor_data = encode_record(vendor);
            v.bind(1, vendor.id);
            v.bind(2, vendor.name);
            v.bind(3, static_cast<int64_t>(now));
            v.bind(4, vendor_data.data(), static_cast<int>(vendor_data.size()));
            v.exec();
            for (const CameraModel& model_sample : vendor_sample.models) {
                camera::Model model{model_sample.id, model_sample.caption, model_sample.caption, "", {}, vendor.id};
                // The model lists the format string of each of its formats in order; duplicates
                // are kept.
                for (const auto& format : model_sample.formats) model.formats.push_back(format.format);
                SQLite::Statement m(db, "INSERT OR REPLACE INTO \"models\" (\"id\", \"name\", \"vendor_id\", \"is_published\", "
                                        "\"updated_at\", \"data\") VALUES (?, ?, ?, 1, ?, ?)");
                const auto model_data = encode_record(model);
                m.bind(1, model.id);
                m.bind(2, model.name);
                m.bind(3, model.vendor_id);
                m.bind(4, static_cast<int64_t>(now));
                m.bind(5, model_data.data(), static_cast<int>(model_data.size()));
                m.exec();
                for (const CameraFormat& format : model_sample.formats) {
                    const std::string camera_path = profile_path(camera_dir, format.id, ".clut");
                    if (Error e = refuse_irregular(camera_path)) return unexpected(e);
                    if (Error e = write_file(camera_path, camera_file(vendor_sample, model_sample, format, options), options))
                        return unexpected(e);
                    // The profile's data column holds this JSON encoded as MessagePack.
                    nlohmann::json profile = {{"id", format.id},
                                              {"caption", format.caption},
                                              {"revision", 1},
                                              {"updated_at", now},
                                              {"local_path", camera_path},
                                              {"is_published", true},
                                              {"is_video_enabled", true},
                                              {"is_photo_enabled", true},
                                              {"vendor_id", vendor.id},
                                              {"model_id", model.id},
                                              {"format_id", format.format},
                                              {"author", "Celluvia"}};
                    std::vector<char> profile_data;
                    nlohmann::json::to_msgpack(profile, profile_data);
                    SQLite::Statement p(db, "INSERT OR REPLACE INTO \"profiles\" (\"id\", \"hash\", \"caption\", \"is_published\", "
                                            "\"is_video_enabled\", \"is_photo_enabled\", \"db_version\", \"updated_at\", \"vendor_id\", "
                                            "\"model_id\", \"format_id\", \"revision\", \"data\") VALUES (?, ?, ?, 1, 1, 1, ?, ?, ?, ?, ?, 1, ?)");
                    p.bind(1, format.id);
                    p.bind(2, sqlite::to_sql(fnv1a_64(format.id)));
                    p.bind(3, format.caption);
                    p.bind(4, platform::camera::ProfileStorage::db_version);
                    p.bind(5, static_cast<int64_t>(now));
                    p.bind(6, vendor.id);
                    p.bind(7, model.id);
                    p.bind(8, format.format);
                    p.bind(9, profile_data.data(), static_cast<int>(profile_data.size()));
                    p.exec();
                    written.camera_ids.push_back(format.id);
                }
            }
        }
        // One commit covers every vendor, model and camera profile. The film and print rows have
        // already committed by this point.
        before_commit(options);
        transaction.commit();
    } catch (const std::exception& e) {
        return unexpected(make_error(400, e.what()));
    }
    return written;
}

// Returns one reason per profile that is not complete; an empty list means the container matches
// the options. Each failure to resolve the folders, to find the catalogues, or to open or read the
// storages yields a single reason and ends the check.
std::vector<std::string> missing_from_container(const std::string& container, const Options& options)
{
    std::vector<std::string> missing;
    const auto folders = folders_of(container);
    if (!folders) return {folders.error().message()};
    // Listed with the file it names, and that file whole: what a run killed before its commit, or
    // in the middle of its writes, does not leave.
    const auto check = [&](const std::string& id, const std::string& path, const std::string& listed_path,
                           bool listed, const std::string& text) {
        // A row whose local_path names another file, for example after the container has moved,
        // counts as not listed, and its file is then not compared at all.
        if (!listed || listed_path != path)
            missing.push_back(id + " is not listed with " + path);
        else if (auto why = differs(path, text))
            missing.push_back(*why);
    };
    // Without all three catalogues, the check stops here rather than opening storages on them.
    if (!has_catalogues(*folders)) {
        missing.push_back(folders->container + " holds no catalogue of test profiles");
        return missing;
    }
    try {
        const auto check_films = [&](platform::film::ProfileStorage& storage, const std::vector<Stock>& stocks,
                                     const std::string& dir, const char* film_type) {
            for (const auto& stock : stocks) {
                const auto record = storage.get_profile(stock.id, -1);
                // A missing record gives an empty listed path together with listed = false, so
                // check reports it as not listed.
                check(stock.id, profile_path(dir, stock.id, ".mlut"), record ? record->local_path : std::string(),
                      static_cast<bool>(record), film_file(stock, film_type, options));
            }
        };
        platform::film::ProfileStorage films(folders->container, true);
        check_films(films, options.films, folders->film, "0");
        platform::print::ProfileStorage prints(folders->container, true);
        check_films(prints, options.prints, folders->print, "1");
        platform::camera::ProfileStorage cameras(folders->container, true);
        for (const auto& vendor : options.cameras)
            for (const auto& model : vendor.models)
                for (const auto& format : model.formats) {
                    // Cameras are checked in the same vendor, model and format order in which
                    // write_container writes them.
                    const auto record = cameras.get_profile(format.id, -1);
                    check(format.id, profile_path(folders->camera, format.id, ".clut"),
                          record ? record->local_path : std::string(), static_cast<bool>(record),
                          camera_file(vendor, model, format, options));
                }
    } catch (const std::exception& e) {
        missing.push_back(e.what());
    }
    return missing;
}

// If the container has no absolute path, this does nothing and reports nothing.
void remove_leftovers(const std::string& container)
{
    if (const auto folders = folders_of(container))
        remove_leftovers_in(*folders);
}

} // namespace celluvia::fixture
