/*
 * Runs the input stage as three independent GPU passes, each reading only its own fields of the
 * copied State in setup(). The camera profile kernel resolves its profile through a process-wide
 * cache keyed by the profile's path, cache directory, payload key setting, input space and no
 * direction. When a profile is missing or has no table, that kernel falls back to a plain copy.
 * The exposure and white-balance kernels bind only scalar arguments after the two textures.
 */
#include "processor/input_kernels.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/kernels/Enums.h"
#include "celluvia/state/ranged_value.hpp"
#include "celluvia/xmp/profile_cache.hpp"
#include "celluvia/xmp/profile_settings.hpp"

namespace celluvia {

namespace {

CameraProfileCache& camera_profile_cache()
{
    // The cache is built on first use and shared by every CameraProfileKernel in the process, so
    // repeated lookups of the same profile can reuse one load.
    static CameraProfileCache cache;
    return cache;
}

} // namespace

CameraExposureComp::CameraExposureComp(const void* command_queue, const State& state,
                                       const std::shared_ptr<TextureHolder>& source,
                                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                       const std::string& library_path)
    : EffectKernel(command_queue, "kernel_celluvia_camera_exposure_comp", state, source, destination,
                   wait_until_completed, library_path)
{
}

void CameraExposureComp::setup(CommandEncoder& encoder)
{
    // The compensation is sent as stored, without RangedValue mapping, unlike the white-balance
    // values.
    encoder.set(state_.input.camera.exposure.compensation, 2);
}

CameraProfileKernel::CameraProfileKernel(const void* command_queue, const State& state,
                                         const std::shared_ptr<TextureHolder>& source,
                                         const std::shared_ptr<TextureHolder>& destination,
                                         bool wait_until_completed, const std::string& library_path)
    : EffectKernel(command_queue, "kernel_celluvia_camera_profile", State(), source, destination,
                   wait_until_completed, library_path)
{
    set_state(state);
}

CameraProfileKernel::~CameraProfileKernel() = default;

void CameraProfileKernel::set_state(const State& state)
{
    state_ = state;
    const auto& profile = state_.input.camera.profile;
    // Any failure text goes into load_error_, and profile_ may stay null; has_profile() guards
    // every later use.
    profile_ = camera_profile_cache().get(get_command_queue(), profile.get_path(), profile.get_cache_dir(),
                                          profile_payload_key_setting(), state_.input.space, CLVA_None, &load_error_);
}

bool CameraProfileKernel::has_profile() const { return profile_ && profile_->get_lut(); }

void CameraProfileKernel::process()
{
    if (has_profile()) {
        Kernel::process();
        return;
    }
    // Without a table a throwaway copy pass fills the destination, so the chain still produces
    // output.
    PassKernel(get_command_queue(), get_source(), get_destination(), get_wait_completed(), std::string()).process();
}

void CameraProfileKernel::setup(CommandEncoder& encoder)
{
    // Slot 2 stays unbound when there is no profile, which only happens when process() has chosen
    // the copy path.
    if (has_profile())
        encoder.set(profile_->get_lut()->get_texture(), 2);
}

WBKernel::WBKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                   const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                   const std::string& library_path)
    : EffectKernel(command_queue, "kernel_white_balance", state, source, destination, wait_until_completed,
                   library_path)
{
}

void WBKernel::setup(CommandEncoder& encoder)
{
    // Temperature and tint are mapped from their ranged values into the kernel's range before
    // encoding.
    encoder.set(RangedValue::map(state_.input.wb.temperature), 2);
    encoder.set(RangedValue::map(state_.input.wb.tint), 3);
}

} // namespace celluvia
