#pragma once
// The user container shared by the factory, every instance and every context.

#include "celluvia/platform/user.hpp"

#include <memory>

namespace celluvia::ofx {

using UserContainer = platform::User;
using UserPtr = std::shared_ptr<UserContainer>;

// The container named after the plug-in, storages read-only; empty when it cannot be made
// (the failure is logged and the plug-in works on without profiles). When no folder for it is
// found or its folder cannot be created, `problem` receives the error message for the user, naming
// the cause and the variables to set; otherwise it is left empty.
UserPtr make_user_container(const std::string& name, std::string& problem);

} // namespace celluvia::ofx
