/*
 * Turns profile records into GPU 3D tables and caches them. Each LUT image, which can be a PNG,
 * goes through a square-image input into a 3D CLutTransform held by a CameraProfile or FilmProfile
 * command. cached_get does the lookup for both caches. It takes the device store entry for the
 * queue, locks the cache, and looks the key up in that entry's records under the cache's own id.
 * On a miss it reads the file, builds the profile on the entry's queue, waits for the device,
 * lends the textures to the entry, and only then stores the profile.
 */
#include "celluvia/xmp/profile_cache.hpp"

#include "celluvia/gpu/clut_input.hpp"
#include "celluvia/gpu/clut_transform.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <optional>
#include <utility>
#include <unordered_map>

namespace celluvia {

namespace {

// The width and height a PNG declares in its header. An image without pixels decodes to nothing,
// which tells nothing of its size.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::vector<uint8_t>& image)
{
    // The signature, then the header chunk: length, type, width and height, big-endian.
    static constexpr uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // At least 24 bytes are needed: 16 for the signature, chunk length and type, and 8 for width
    // and height.
    if (image.size() < sizeof signature + 8 || !std::equal(std::begin(signature), std::end(signature), image.begin()))
        return std::nullopt;
    auto word = [&](size_t at) {
        return uint32_t{image[at]} << 24 | uint32_t{image[at + 1]} << 16 | uint32_t{image[at + 2]} << 8 | image[at + 3];
    };
    // The width is read at byte 16 and the height at byte 20, so bytes 00 00 02 00 give 512.
    return std::pair{word(sizeof signature), word(sizeof signature + 4)};
}

// The square LUT image as a 3D table; finished on the device when it returns. A refused image
// names its profile file and its place in it.
expected<std::shared_ptr<CLut>> square_image_to_3d(const void* command_queue, const std::vector<uint8_t>& image,
                                                   const std::string& path, size_t index)
{
    // The inner message's "Celluvia error: " prefix is dropped so that it does not repeat inside
    // the new message. The image number counts from 1.
    auto refused = [&](const Error& error) {
        constexpr std::string_view prefix = "Celluvia error: ";
        std::string text = error.message();
        if (text.starts_with(prefix))
            text.erase(0, prefix.size());
        return unexpected(make_error(error.code(), error_text("profile %s, LUT image %zu: %s", path.c_str(), index + 1,
                                                              text.c_str())));
    };
    // Only a PNG that declares a zero side is refused here. Any other header, or data that is not
    // a PNG, is left to the loader to judge.
    if (const auto size = png_size(image); size && (size->first == 0 || size->second == 0))
        return refused(make_error(300, error_text("Square LUT image of %u x %u pixels is no square LUT layout",
                                                  size->first, size->second)));
    CLutSquareInput input(command_queue);
    if (Error error = input.load_from_data(image))
        return refused(error);
    return std::make_shared<CLutTransform>(command_queue, input, CLut::lut_3d, 0, std::string());
}

} // namespace

uint64_t profile_cache_key(const std::string& path, int32_t space_type, const std::string& space_id, int32_t variant)
{
    // Signed values are sign-extended and then wrap, so -1 becomes 2^64 - 1. For example, type 2
    // and variant 3 add 200003 to the two hashes.
    return static_cast<uint64_t>(static_cast<int64_t>(space_type)) * 100000u
        + static_cast<uint64_t>(static_cast<int64_t>(variant)) + fnv1a_64(path) + fnv1a_64(space_id);
}

uint64_t next_profile_cache_id()
{
    // The increment is atomic, so caches built on different threads still get distinct ids,
    // starting from 0.
    static std::atomic<uint64_t> next{0};
    return next++;
}

// ---------------------------------------------------------------- profiles

CameraProfile::CameraProfile(const void* command_queue, bool wait_until_completed)
    : Command(command_queue, wait_until_completed)
{
}

CameraProfile::~CameraProfile() { lut_.reset(); }

std::vector<std::shared_ptr<TextureHolder>> CameraProfile::textures() const
{
    if (!lut_)
        return {};
    return {lut_->get_texture()};
}

Error CameraProfile::load_lut(const ClutFile& file)
{
    auto lut = square_image_to_3d(get_command_queue(), file.lut, file.path, 0);
    if (!lut)
        return lut.error();
    lut_ = std::move(*lut);
    return {};
}

FilmProfile::FilmProfile(const void* command_queue, bool wait_until_completed)
    : Command(command_queue, wait_until_completed)
{
}

FilmProfile::~FilmProfile()
{
    // Slots are released from the last to the first.
    for (int i = slot_count - 1; i >= 0; --i)
        luts_[static_cast<size_t>(i)].reset();
}

const std::shared_ptr<CLut>& FilmProfile::get_lut(int index) const
{
    // Returning a reference needs an object that outlives the call, so out-of-range indices get
    // this shared empty pointer.
    static const std::shared_ptr<CLut> none;
    if (index < 0 || index >= slot_count)
        return none;
    return luts_[static_cast<size_t>(index)];
}

Error FilmProfile::load_luts(const MlutFile& file)
{
    // Images past the fourth are ignored. On a failure the slots filled so far stay filled, but
    // the cache then discards the profile.
    for (size_t i = 0; i < file.luts.size() && i < luts_.size(); ++i) {
        auto lut = square_image_to_3d(get_command_queue(), file.luts[i], file.path, i);
        if (!lut)
            return lut.error();
        luts_[i] = std::move(*lut);
    }
    return {};
}

std::vector<std::shared_ptr<TextureHolder>> FilmProfile::textures() const
{
    std::vector<std::shared_ptr<TextureHolder>> all;
    for (const auto& lut : luts_)
        if (lut)
            all.push_back(lut->get_texture());
    return all;
}

// Only the leading filled slots count: with slots 0, 1 and 3 filled, the result is 2.
int FilmProfile::lut_count() const
{
    int count = 0;
    while (count < slot_count && luts_[static_cast<size_t>(count)])
        ++count;
    return count;
}

// ---------------------------------------------------------------- caches

namespace {

// What one context keeps of the profile caches: each cache's profiles by key.
template <class Profile>
struct ProfileRecords {
    // The outer key is a cache id and the inner key is profile_cache_key, so two caches in one
    // context never share entries.
    std::unordered_map<uint64_t, std::unordered_map<uint64_t, std::shared_ptr<Profile>>> by_cache;
};

// The lookup both caches share: the whole of it under the cache's lock, nothing kept after a
// failure. Profiles are made on the store entry's own queue and wait there until they are built.
template <class Profile, class Read, class Build>
std::shared_ptr<Profile> cached_get(std::mutex& lock, uint64_t cache_id, const char* kind, const void* command_queue,
                                    const std::string& path, int32_t space_type, const std::string& space_id,
                                    int32_t variant, std::string* why, Read read, Build build)
{
    // The reason is cleared first, so a hit or an empty path never leaves the text of an earlier
    // failure.
    if (why != nullptr)
        why->clear();
    if (path.empty())
        return {};
    const auto entry = DeviceStore::instance().entry(command_queue);
    std::lock_guard hold(lock);
    // operator[] creates this cache's map in the context on first use.
    auto& profiles = entry->record<ProfileRecords<Profile>>()->by_cache[cache_id];
    const uint64_t cache_key = profile_cache_key(path, space_type, space_id, variant);
    if (const auto hit = profiles.find(cache_key); hit != profiles.end())
        return hit->second;

    const auto failed = [&](const Error& error) {
        log_error(true, " **********  %s Profile Cache error: %s", kind, error.message().c_str());
        if (why != nullptr)
            *why = error.message();
        return std::shared_ptr<Profile>();
    };
    auto file = read();
    if (!file)
        return failed(file.error());
    // The profile is built on the entry's queue, not on the caller's. The wait flag is false
    // because the entry's finish() waits instead.
    auto profile = std::make_shared<Profile>(entry->command_queue(), false);
    if (const Error error = build(*file, *profile))
        return failed(error);
    entry->finish();
    for (const auto& texture : profile->textures())
        entry->lend(texture);
    // The profile is stored only after the read, the build and the wait all succeed, so a failed
    // path is tried again on the next call.
    profiles.emplace(cache_key, profile);
    return profile;
}

} // namespace

std::shared_ptr<CameraProfile> CameraProfileCache::get(const void* command_queue, const std::string& path,
                                                       const std::string& cache_dir, const std::vector<uint8_t>& key,
                                                       int32_t space_type, const std::string& space_id,
                                                       int32_t variant, std::string* why)
{
    return cached_get<CameraProfile>(
        lock_, id_, "Camera", command_queue, path, space_type, space_id, variant, why,
        [&] { return read_clut_file(path, key, cache_dir, false); },
        [](const ClutFile& file, CameraProfile& profile) { return profile.load_lut(file); });
}

std::shared_ptr<FilmProfile> FilmProfileCache::get(const void* command_queue, const std::string& path,
                                                   const std::string& cache_dir, const std::vector<uint8_t>& key,
                                                   int32_t space_type, const std::string& space_id, int32_t variant,
                                                   std::string* why)
{
    return cached_get<FilmProfile>(
        lock_, id_, "Film", command_queue, path, space_type, space_id, variant, why,
        [&] { return read_mlut_file(path, key, cache_dir, false); },
        [&](const MlutFile& file, FilmProfile& profile) -> Error {
            // The log names the profile's id, which falls back to its caption or file name.
            log_info(" **********  Film Profile Cache load: %s: %s from cache dir: %s", file.get_id().c_str(),
                     path.c_str(), cache_dir.c_str());
            if (Error error = profile.load_luts(file))
                return error;
            // Under, normal and over are all needed: a profile short of them never passes for a loaded one.
            if (profile.lut_count() < required_luts)
                return make_error(504, error_text("film profile %s holds %d LUT images, %d are needed", path.c_str(),
                                                  profile.lut_count(), required_luts));
            return {};
        });
}

} // namespace celluvia
