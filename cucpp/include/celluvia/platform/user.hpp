#pragma once
// The user container as the plug-in uses it: the container folder, the profile folders and
// their caches, and the three profile databases.

#include "celluvia/camera/profile_storage.hpp"
#include "celluvia/film/profile_storage.hpp"
#include "celluvia/platform/user_holder.hpp"

#include <memory>
#include <string>

namespace celluvia::platform {

class User : public UserHolder {
public:
    // Flags 4 and 8 make the film and print storages and the camera storage read-only.
    User(const std::string& container_name, int32_t flags);

    virtual std::string camera_profiles_dir() const;
    virtual std::string camera_profiles_cache_dir() const;
    virtual std::string camera_profile_path(const std::string& id) const;
    virtual std::string film_profiles_dir() const;
    virtual std::string film_profiles_cache_dir() const;
    virtual std::string film_profile_path(const std::string& id) const;
    virtual std::string print_profiles_dir() const;
    virtual std::string print_profiles_cache_dir() const;
    virtual std::string print_profile_path(const std::string& id) const;

    // The storages live as long as the user; callers use them only while they hold it.
    camera::ProfileStorage* get_camera_storage() const { return camera_storage.get(); }
    film::ProfileStorage* get_film_storage() const { return film_storage.get(); }
    print::ProfileStorage* get_print_storage() const { return print_storage.get(); }

    // The file name of a profile: the decimal FNV-1a-64 of its id.
    static std::string profile_file_name(const std::string& id);

private:
    std::shared_ptr<film::ProfileStorage> film_storage;
    std::shared_ptr<print::ProfileStorage> print_storage;
    std::shared_ptr<camera::ProfileStorage> camera_storage;
};

} // namespace celluvia::platform
