// The buttons that start the companion programs of the bundle: the LUT generator with a saved
// state, and the profile downloader.

#include "interaction.hpp"
#include "plugin_globals.hpp"

#include "celluvia/gpu/Backend.hpp"
#include "celluvia/log.hpp"
#include "celluvia/platform/launcher.hpp"
#include "celluvia/state/state_file.hpp"

#include <cstdio>

namespace celluvia::ofx {

namespace {

std::string app_path(const char* name) { return bundle_path() + "/Contents/apps/" + name; }

void post_error(OFX::ImageEffect& effect, const std::string& text)
{
    effect.sendMessage(OFX::eMessageError, text, text);
}

// The launcher for the bundle's program, or false after telling the host which program is missing
// and where it was looked for.
bool find_program(OFX::ImageEffect& effect, platform::Launcher& launcher, const char* name)
{
    const std::string path = app_path(name);
    if (!launcher.set_path(path))
        return true;
    post_error(effect, error_text("Companion program %s could not be started: %s is missing or not readable", name,
                                  path.c_str()));
    return false;
}

} // namespace

void Interaction::open_lut_generator(const OFX::InstanceChangedArgs&)
{
    platform::Launcher launcher;
    if (!find_program(*this, launcher, "LookForge"))
        return;
    if (!user_) {
        post_error(*this, "user container error");
        return;
    }
    // The generator only ever sees a complete state file: a state that cannot be saved starts
    // nothing.
    auto state_file = write_state_file(state(), *user_);
    if (!state_file) {
        post_error(*this, state_file.error().message());
        return;
    }
    const std::string path = state_file->path;
    launcher.set_arguments({"-c", user_->get_container_name(), "--title", "Celluvia LUT Generator", "--gpu-lib-path",
                            gpu_library_path(), "--installation-path", bundle_path(), "--profile-state-file", path});
    // The file stays locked until it is removed, and for as long as the generator runs, which holds
    // the lock too: a later export leaves it alone while either lives, even if the host does not.
    launcher.keep_descriptor(*state_file->lock);
    launcher.set_callback([file = *state_file](int, int) { std::remove(file.path.c_str()); });
    if (Error e = launcher.run())
        post_error(*this, e.message());
    log_info(" **** Celluvia open lut generator: %s... ", "done");
}

void Interaction::open_stock_courier(const OFX::InstanceChangedArgs&)
{
    platform::Launcher launcher;
    if (!find_program(*this, launcher, "StockCourier"))
        return;
    if (!user_)
        return;
    std::vector<std::string> arguments = {"--container", user_->get_container_name(), "--title", "Celluvia Tavo"};
    if (!edition::has(edition_mask_, edition::print_media))
        arguments.emplace_back("--disable-print-media");
    launcher.set_arguments(arguments);
    if (Error e = launcher.run())
        post_error(*this, e.message());
}

} // namespace celluvia::ofx
