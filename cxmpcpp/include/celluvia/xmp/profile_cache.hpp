#pragma once
// Caches that turn camera (.clut) and film or print (.mlut) profile files into 3D LUT textures,
// once per GPU context and device (kept in the device store, and dropped with it) and per key:
// path, source stream and variant.

#include "celluvia/error.hpp"
#include "celluvia/gpu/Command.hpp"
#include "celluvia/gpu/clut.hpp"
#include "celluvia/xmp/clut_file.hpp"
#include "celluvia/xmp/mlut_file.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace celluvia {

// space_type x 100000 + variant + FNV1a64(path) + FNV1a64(space_id), wrapping.
uint64_t profile_cache_key(const std::string& path, int32_t space_type, const std::string& space_id, int32_t variant);

// Tells one cache's entries in the device store from another's.
uint64_t next_profile_cache_id();

class CameraProfile : public Command {
public:
    CameraProfile(const void* command_queue, bool wait_until_completed);
    ~CameraProfile() override;

    const std::shared_ptr<CLut>& get_lut() const { return lut_; }
    // Builds the 3D table from the file's square LUT image.
    Error load_lut(const ClutFile& file);
    // The textures the kernels bind.
    std::vector<std::shared_ptr<TextureHolder>> textures() const;

private:
    std::shared_ptr<CLut> lut_;
};

class FilmProfile : public Command {
public:
    static constexpr int slot_count = 4;

    FilmProfile(const void* command_queue, bool wait_until_completed);
    ~FilmProfile() override;

    // Slot 0 to 3; any other index reads as an empty slot.
    const std::shared_ptr<CLut>& get_lut(int index) const;
    // Slot i from LUT image i, for the first four images.
    Error load_luts(const MlutFile& file);
    // The number of filled slots, counted from slot 0.
    int lut_count() const;
    // The textures the kernels bind.
    std::vector<std::shared_ptr<TextureHolder>> textures() const;

private:
    std::array<std::shared_ptr<CLut>, slot_count> luts_;
};

class CameraProfileCache {
public:
    // Empty on an empty path or a profile that cannot be read (logged, and its error text given in
    // `why` when asked for).
    std::shared_ptr<CameraProfile> get(const void* command_queue, const std::string& path, const std::string& cache_dir,
                                       const std::vector<uint8_t>& key, int32_t space_type,
                                       const std::string& space_id, int32_t variant, std::string* why = nullptr);
    // Only the stream's type and id take part.
    template <class Space>
    std::shared_ptr<CameraProfile> get(const void* command_queue, const std::string& path,
                                       const std::string& cache_dir, const std::vector<uint8_t>& key,
                                       const Space& space, int32_t variant, std::string* why = nullptr)
    {
        return get(command_queue, path, cache_dir, key, space.type, space.id, variant, why);
    }

private:
    std::mutex lock_;
    const uint64_t id_ = next_profile_cache_id();
};

class FilmProfileCache {
public:
    // The film kernels need the under, normal and over tables.
    static constexpr int required_luts = 3;

    // Empty on an empty path, a profile that cannot be read, or one with fewer than three
    // tables (logged, and its error text given in `why` when asked for); such a profile is never kept.
    std::shared_ptr<FilmProfile> get(const void* command_queue, const std::string& path, const std::string& cache_dir,
                                     const std::vector<uint8_t>& key, int32_t space_type,
                                     const std::string& space_id, int32_t variant, std::string* why = nullptr);
    template <class Space>
    std::shared_ptr<FilmProfile> get(const void* command_queue, const std::string& path, const std::string& cache_dir,
                                     const std::vector<uint8_t>& key, const Space& space, int32_t variant,
                                     std::string* why = nullptr)
    {
        return get(command_queue, path, cache_dir, key, space.type, space.id, variant, why);
    }

private:
    std::mutex lock_;
    const uint64_t id_ = next_profile_cache_id();
};

} // namespace celluvia
