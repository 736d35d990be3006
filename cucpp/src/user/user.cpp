/*
 * Builds a user's camera, film and print profile storages in the container folder and derives
 * where each kind's profiles and caches live. A profile's file name is the text fnv1a_64_text
 * makes from its id, so the same id gives the same name in all three folders, and the folder and
 * the extension tell them apart. Each cache folder lies inside its kind's profile folder.
 */
#include "celluvia/platform/user.hpp"

#include "celluvia/hash.hpp"

namespace celluvia::platform {

User::User(const std::string& container_name, int32_t flags) : UserHolder(container_name, flags)
{
    // Camera storage has its own read-only flag, while film and print storage share
    // film_storages_read_only.
    camera_storage = std::make_shared<camera::ProfileStorage>(get_container_dir(), (flags & camera_storage_read_only) != 0);
    film_storage = std::make_shared<film::ProfileStorage>(get_container_dir(), (flags & film_storages_read_only) != 0);
    print_storage = std::make_shared<print::ProfileStorage>(get_container_dir(), (flags & film_storages_read_only) != 0);
}

std::string User::profile_file_name(const std::string& id) { return fnv1a_64_text(id); }

std::string User::camera_profiles_dir() const { return get_container_dir() + "/LUTs/camera"; }
std::string User::camera_profiles_cache_dir() const { return get_container_dir() + "/LUTs/camera/cache"; }
std::string User::camera_profile_path(const std::string& id) const
{
    return camera_profiles_dir() + "/" + profile_file_name(id) + ".clut";
}

std::string User::film_profiles_dir() const { return get_container_dir() + "/LUTs/film"; }
std::string User::film_profiles_cache_dir() const { return get_container_dir() + "/LUTs/film/cache"; }
std::string User::film_profile_path(const std::string& id) const
{
    return film_profiles_dir() + "/" + profile_file_name(id) + ".mlut";
}

std::string User::print_profiles_dir() const { return get_container_dir() + "/LUTs/print"; }
std::string User::print_profiles_cache_dir() const { return get_container_dir() + "/LUTs/print/cache"; }
std::string User::print_profile_path(const std::string& id) const
{
    return print_profiles_dir() + "/" + profile_file_name(id) + ".mlut";
}

} // namespace celluvia::platform
