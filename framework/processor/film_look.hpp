#pragma once
// The kernels that close the print stage, in run order: range expansion between a black and a
// white point, the enlarger's colour head (yellow, magenta and cyan filters) and print saturation.

#include "processor/effect_kernel.hpp"

#include <memory>
#include <string>

namespace celluvia {

class FilmExpandKernel : public EffectKernel {
public:
    FilmExpandKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                     const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                     const std::string& library_path);
    ~FilmExpandKernel() override;
    void setup(CommandEncoder& encoder) override;
};

class ColorHeadKernel : public EffectKernel {
public:
    ColorHeadKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                    const std::string& library_path);
    ~ColorHeadKernel() override;
    void setup(CommandEncoder& encoder) override;
    // At opacity 0 the head gives back its input exactly: the chain skips it.
    static bool is_identity(const State& state);
};

class FilmSaturationKernel : public EffectKernel {
public:
    FilmSaturationKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                         const std::string& library_path);
    ~FilmSaturationKernel() override;
    void setup(CommandEncoder& encoder) override;
};

} // namespace celluvia
