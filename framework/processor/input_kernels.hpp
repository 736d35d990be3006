#pragma once
// The input stage of the film chain: camera exposure, the camera profile and white balance.

#include "processor/effect_kernel.hpp"

#include <memory>
#include <string>

namespace celluvia {

class CameraProfile;

// Scales the frame by input.camera.exposure.compensation stops, clipped to [0, 1].
class CameraExposureComp : public EffectKernel {
public:
    CameraExposureComp(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                       const std::string& library_path);
    void setup(CommandEncoder& encoder) override;
};

// Maps the frame through the chosen camera profile's table; copies it unchanged without one.
class CameraProfileKernel : public EffectKernel {
public:
    CameraProfileKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                        const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                        const std::string& library_path);
    ~CameraProfileKernel() override;

    // Copies the State and looks its camera profile up in the camera profile cache.
    void set_state(const State& state) override;
    void process() override;
    void setup(CommandEncoder& encoder) override;

    const std::shared_ptr<CameraProfile>& get_profile() const { return profile_; }
    // A profile with its table: without one the frame passes unchanged.
    bool has_profile() const;
    // Why the named profile is not loaded; empty when it is, or when none is named.
    const std::string& load_error() const { return load_error_; }

private:
    std::shared_ptr<CameraProfile> profile_;
    std::string load_error_;
};

// White balance by temperature and tint.
class WBKernel : public EffectKernel {
public:
    WBKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
             const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
             const std::string& library_path);
    void setup(CommandEncoder& encoder) override;
};

} // namespace celluvia
