/*
 * Three per-pixel kernels whose setup methods copy print-stage values from the State into kernel
 * argument slots, starting at slot 2. Each reads its values from state_ when setup runs, so a
 * change to the State shows up on the next run. The constructors only name the device kernel, and
 * the destructors are defaulted.
 */
#include "processor/film_look.hpp"

#include "celluvia/gpu/kernels/Enums.h"

namespace celluvia {

FilmExpandKernel::FilmExpandKernel(const void* command_queue, const State& state,
                                   const std::shared_ptr<TextureHolder>& source,
                                   const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                   const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_expand", state, source, destination, wait_until_completed, library_path)
{
}

FilmExpandKernel::~FilmExpandKernel() = default;

void FilmExpandKernel::setup(CommandEncoder& encoder)
{
    const State::Expand& expand = state_.expand;
    // The blacks and whites points are sent as fractions of 100, so a blacks value of 25 reaches
    // the kernel as 0.25.
    encoder.set(expand.blacks.value / 100.0f, 2);
    encoder.set(expand.whites.value / 100.0f, 3);
    encoder.set(expand.value.impact, 4);
    // The mode enum is sent as a 32-bit integer, so the device code must read slot 5 as an int.
    encoder.set(static_cast<int32_t>(expand.value.mode), 5);
}

ColorHeadKernel::ColorHeadKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_color_head", state, source, destination, wait_until_completed, library_path)
{
}

ColorHeadKernel::~ColorHeadKernel() = default;

void ColorHeadKernel::setup(CommandEncoder& encoder)
{
    const State::ColorHead& head = state_.print_options.color_head;
    // Each filter goes through RangedValue::map first, so the kernel gets the mapped value, not
    // the stored one.
    encoder.set(RangedValue::map(head.yellow), 2);
    encoder.set(RangedValue::map(head.magenta), 3);
    encoder.set(RangedValue::map(head.cyan), 4);
    encoder.set(1.0f, 5); // compensation: the Lab round trip replaces the filtered colour
    encoder.set(RangedValue::map(head.preserve_exposure), 6);
    encoder.set(RangedValue::map(head.blending.opacity), 7);
    // With preserve_density the head blends in CLVA_Color mode, otherwise in CLVA_Normal, sent as
    // an int32.
    encoder.set(static_cast<int32_t>(head.preserve_density ? CLVA_Color : CLVA_Normal), 8);
}

bool ColorHeadKernel::is_identity(const State& state)
{
    // The test is exact equality, so only an opacity that maps to exactly 0 lets the chain skip
    // the head; any tiny non-zero opacity still runs it.
    return RangedValue::map(state.print_options.color_head.blending.opacity) == 0.0f;
}

FilmSaturationKernel::FilmSaturationKernel(const void* command_queue, const State& state,
                                           const std::shared_ptr<TextureHolder>& source,
                                           const std::shared_ptr<TextureHolder>& destination,
                                           bool wait_until_completed, const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_saturation", state, source, destination, wait_until_completed,
                   library_path)
{
}

FilmSaturationKernel::~FilmSaturationKernel() = default;

void FilmSaturationKernel::setup(CommandEncoder& encoder)
{
    encoder.set(0.0f, 2); // level: the base is the luma grey
    encoder.set(RangedValue::map(state_.print_options.saturation), 3);
}

} // namespace celluvia
