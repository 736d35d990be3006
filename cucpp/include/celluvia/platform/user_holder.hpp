#pragma once
// The per-user container: who the user is and the folder that holds the profile databases
// and profile files.

#include "celluvia/error.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace celluvia::platform {

namespace posix {

// Names the user and finds and creates <local>/celluvia/<container name>, where <local> is
// CELLUVIA_USER_LOCAL, else $XDG_DATA_HOME, else $HOME/.local/share, else the home folder of the
// account's password entry + /.local/share; a variable or home folder that is the file-system root
// counts as none. When none of them names a folder, the container cannot be made: the constructor
// logs it and throws std::runtime_error, so nothing is ever put below the file-system root.
class UserHolder {
public:
    explicit UserHolder(const std::string& container_name);
    UserHolder(const UserHolder&) = delete;
    UserHolder& operator=(const UserHolder&) = delete;

    virtual const std::string& get_container_name() const { return container_name_; }
    virtual const std::string& get_user_id() const { return user_id_; }
    virtual const std::string& get_user_name() const { return user_name_; }
    virtual const std::string& get_container_dir() const { return container_dir_; }
    virtual ~UserHolder() = default;

    // Why the container folder could not be created; no error when it was made or was there.
    const Error& get_container_error() const { return container_error_; }

private:
    std::string container_name_;
    std::string user_id_;
    std::string user_name_;
    std::string container_dir_;
    Error container_error_;
};

// The account name: the password entry of the effective user, else USERNAME, else USER,
// else "unnamed person".
std::string account_name();
// The first GECOS field of the effective user's password entry; empty when there is none.
std::string display_name();
// The local application-data folder; empty when none can be found. Creates nothing.
std::string local_data_folder();

} // namespace posix

namespace impl {
class UserHolder : public posix::UserHolder {
public:
    using posix::UserHolder::UserHolder;
};
} // namespace impl

class UserHolder : public std::enable_shared_from_this<UserHolder> {
public:
    // Container flags.
    static constexpr int32_t film_storages_read_only = 4;
    static constexpr int32_t camera_storage_read_only = 8;

    UserHolder(const std::string& container_name, int32_t flags);
    UserHolder(const UserHolder&) = delete;
    UserHolder& operator=(const UserHolder&) = delete;

    int32_t get_flags() const { return flags_; }
    const Error& get_container_error() const { return impl_->get_container_error(); }

    virtual const std::string& get_container_name() const { return impl_->get_container_name(); }
    virtual const std::string& get_user_id() const { return impl_->get_user_id(); }
    virtual const std::string& get_user_name() const { return impl_->get_user_name(); }
    virtual const std::string& get_container_dir() const { return impl_->get_container_dir(); }
    virtual ~UserHolder() = default;

protected:
    int32_t flags_;
    std::shared_ptr<impl::UserHolder> impl_;
};

} // namespace celluvia::platform
