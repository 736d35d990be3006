#include "celluvia/platform/user_holder.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/log.hpp"
#include "celluvia/platform/file.hpp"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace celluvia::platform {

namespace {

// Containers of one process create their folders one at a time.
std::mutex g_container_mutex;

// Calls fn with the effective user's password entry, if it has one.
template <class Fn>
void with_password_entry(Fn fn)
{
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
        struct passwd entry {};
        struct passwd* found = nullptr;
        int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (rc == 0 && found)
            fn(*found);
        return;
    }
}

// The file-system root is no home: a container below it would be shared by every account without one.
bool is_root_folder(const std::string& folder)
{
    const std::filesystem::path path = std::filesystem::path(folder).lexically_normal();
    return path.is_absolute() && path == path.root_path();
}

// The home folder of the effective user's password entry, as the C library's own tools take it when
// HOME is unset; empty when the entry has none, a relative one or the file-system root.
std::string account_home()
{
    std::filesystem::path home;
    with_password_entry([&](const passwd& entry) {
        if (entry.pw_dir)
            home = std::filesystem::path(entry.pw_dir).lexically_normal();
    });
    if (!home.has_filename())
        home = home.parent_path();
    if (!home.is_absolute() || is_root_folder(home.string()))
        return {};
    return home.string();
}

} // namespace

namespace posix {

std::string account_name()
{
    std::string name;
    with_password_entry([&](const passwd& entry) {
        if (entry.pw_name)
            name = entry.pw_name;
    });
    if (!name.empty())
        return name;
    for (const char* variable : {"USERNAME", "USER"}) {
        name = getenv_utf8(variable);
        if (!name.empty())
            return name;
    }
    return "unnamed person";
}

std::string display_name()
{
    std::string name;
    with_password_entry([&](const passwd& entry) {
        if (entry.pw_gecos) {
            name = entry.pw_gecos;
            name = name.substr(0, name.find(','));
        }
    });
    return name;
}

std::string local_data_folder()
{
    std::string folder = getenv_utf8("CELLUVIA_USER_LOCAL");
    if (!folder.empty())
        return folder;
    // A relative XDG path is invalid by its own rules and is ignored.
    folder = getenv_utf8("XDG_DATA_HOME");
    if (!folder.empty() && folder.front() == '/' && !is_root_folder(folder))
        return folder;
    folder = getenv_utf8("HOME");
    if (folder.empty() || is_root_folder(folder))
        folder = account_home();
    if (!folder.empty())
        return folder + "/.local/share";
    return {};
}

UserHolder::UserHolder(const std::string& container_name)
    : container_name_(container_name)
    , user_id_(fnv1a_64_text(account_name()))
    , user_name_(display_name())
{
    const std::string local = local_data_folder();
    if (local.empty()) {
        const std::string text = format_string(
            "UserPosix container storage %s could not be located: CELLUVIA_USER_LOCAL, XDG_DATA_HOME and HOME are unset",
            container_name_.c_str());
        log_error(true, "%s", text.c_str());
        throw std::runtime_error(text);
    }
    container_dir_ = local + "/celluvia/" + container_name_;

    std::lock_guard lock(g_container_mutex);
    container_error_ = create_private_directories(container_dir_);
    log_error(static_cast<bool>(container_error_), "UserWin container storage %s could not be created: %s",
              container_dir_.c_str(), container_error_.message().c_str());
}

} // namespace posix

UserHolder::UserHolder(const std::string& container_name, int32_t flags)
    : flags_(flags)
    , impl_(std::make_shared<impl::UserHolder>(container_name))
{
}

} // namespace celluvia::platform
