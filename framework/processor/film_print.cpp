#include "processor/film_print.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia {

namespace impl {

FilmPrintKernelProfile::FilmPrintKernelProfile(const void* command_queue, const State& state,
                                               bool wait_until_completed, const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_print_lut", state, nullptr, nullptr, wait_until_completed,
                   library_path),
      identity_(std::make_shared<CLut3DIdentity>(command_queue, lut_size, wait_until_completed, library_path)),
      print_(std::make_shared<CLut3DIdentity>(command_queue, lut_size, wait_until_completed, library_path))
{
}

FilmPrintKernelProfile::~FilmPrintKernelProfile() = default;

void FilmPrintKernelProfile::process()
{
    set_source(identity_->get_texture());
    set_destination(print_->get_texture());
    Kernel::process();
}

void FilmPrintKernelProfile::process(const std::shared_ptr<TextureHolder>&, const std::shared_ptr<TextureHolder>&)
{
    process();
}

void FilmPrintKernelProfile::setup(CommandEncoder& encoder)
{
    const State::Print& print = state_.print_options;
    encoder.set(print.exposure, 2);
    encoder.set(print.print_film_emulation, 3);
    encoder.set(RangedValue::map(print.tonal_contrast), 4);
    encoder.set(print.print_density, 5);
    encoder.set(RangedValue::map(print.color_density), 6);
    encoder.set(static_cast<int32_t>(print.print_model), 7);
}

} // namespace impl

FilmPrintKernel::FilmPrintKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_print", state, source, destination, wait_until_completed, library_path),
      profile_(std::make_shared<impl::FilmPrintKernelProfile>(command_queue, state, wait_until_completed,
                                                              library_path))
{
}

FilmPrintKernel::~FilmPrintKernel() = default;

void FilmPrintKernel::set_state(const State& state)
{
    EffectKernel::set_state(state);
    profile_->set_state(state);
    profile_->process();
}

void FilmPrintKernel::bake_once()
{
    if (!needs_bake_)
        return;
    profile_->process();
    needs_bake_ = false;
}

void FilmPrintKernel::process()
{
    bake_once();
    Kernel::process();
}

void FilmPrintKernel::process(const std::shared_ptr<TextureHolder>& source,
                              const std::shared_ptr<TextureHolder>& destination)
{
    bake_once();
    Kernel::process(source, destination);
}

float FilmPrintKernel::print_opacity(const State& state)
{
    const State::Print& print = state.print_options;
    if (print.print_film_emulation)
        return 1.0f;
    const float s = std::fabs(print.exposure) / 3.0f + std::fabs(RangedValue::map(print.tonal_contrast))
        + std::fabs(RangedValue::map(print.color_density));
    return std::min(1.0f, std::log(1.0f + 500.0f * s));
}

void FilmPrintKernel::setup(CommandEncoder& encoder)
{
    encoder.set(print_table(), 2);
    encoder.set(print_opacity(state_), 3);
}

} // namespace celluvia
