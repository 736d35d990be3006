/*
 * Applies a film or print profile's colour tables to the frame on the GPU, and re-encodes frames
 * for profiles that need it. FilmBaseProfileKernel copies a profile record and stream space, then
 * fetches the loaded profile from one process-wide cache. process() runs the profile pass only
 * when the profile holds at least FilmProfileCache::required_luts tables; otherwise it copies
 * source to destination. The negative and print subclasses differ only in which State record they
 * hand to set_profile, and each later set_state repeats the lookup. FilmNormalizeKernel passes
 * only its direction flag.
 */
#include "processor/film_profile_kernels.hpp"

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/kernels/Enums.h"
#include "celluvia/state/ranged_value.hpp"
#include "celluvia/xmp/profile_cache.hpp"
#include "celluvia/xmp/profile_settings.hpp"

#include <cmath>

namespace celluvia {

namespace {

FilmProfileCache& film_profile_cache()
{
    // A function-local static is built on first use, with thread-safe initialisation, and is
    // shared by every film kernel in the process.
    static FilmProfileCache cache;
    return cache;
}

} // namespace

FilmBaseProfileKernel::FilmBaseProfileKernel(const void* command_queue, const State::FilmProfile& record,
                                             const StreamSpace& space, int32_t direction,
                                             const std::shared_ptr<TextureHolder>& source,
                                             const std::shared_ptr<TextureHolder>& destination,
                                             bool wait_until_completed, const std::string& library_path)
    : EffectKernel(command_queue, "kernel_celluvia_film_profile", State::default_state(), source, destination,
                   wait_until_completed, library_path),
      direction_(direction)
{
    // The base is given State::default_state(), so this lookup on the passed record is what makes
    // the profile available before the first frame.
    set_profile(record, space, direction);
}

FilmBaseProfileKernel::~FilmBaseProfileKernel() = default;

void FilmBaseProfileKernel::set_profile(const State::FilmProfile& record, const StreamSpace& space, int32_t direction)
{
    record_ = record;
    space_ = space;
    direction_ = direction;
    // The cache writes any failure text into load_error_ and may leave profile_ null, which
    // has_profile() checks before any table is used.
    profile_ = film_profile_cache().get(get_command_queue(), record_.profile.get_path(),
                                        record_.profile.get_cache_dir(), profile_payload_key_setting(), space_,
                                        direction_, &load_error_);
}

bool FilmBaseProfileKernel::has_profile() const
{
    return profile_ && profile_->lut_count() >= FilmProfileCache::required_luts;
}

void FilmBaseProfileKernel::process()
{
    if (has_profile()) {
        Kernel::process();
        return;
    }
    // A throwaway copy pass with an empty library path keeps the destination filled when no usable
    // profile is loaded.
    PassKernel(get_command_queue(), get_source(), get_destination(), get_wait_completed(), std::string()).process();
}

void FilmBaseProfileKernel::setup(CommandEncoder& encoder)
{
    // The tables are bound from slot 2 upward and the scalars start at slot 5, so the table count
    // must fit into that gap.
    if (has_profile())
        for (int i = 0; i < FilmProfileCache::required_luts; ++i)
            encoder.set(profile_->get_lut(i)->get_texture(), 2 + i);
    const float iso = record_.iso_index;
    encoder.set(RangedValue::map(record_.opacity), 5);
    encoder.set(iso, 6);
    // This is a Gaussian of 2 × iso. For example, iso 0 gives 1, and iso 0.5 gives exp(-0.5) ≈
    // 0.607. It falls towards 0 as iso moves further from zero.
    encoder.set(std::exp(-0.5f * (2.0f * iso) * (2.0f * iso)), 7);
    encoder.set(record_.compression_enabled, 8);
    encoder.set(RangedValue::map(record_.compression_impact), 9);
    encoder.set(record_.compensate_paper, 10);
}

FilmProfileKernel::FilmProfileKernel(const void* command_queue, const State& state,
                                     const std::shared_ptr<TextureHolder>& source,
                                     const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                     const std::string& library_path)
    : FilmBaseProfileKernel(command_queue, state.film, state.input.space, CLVA_None, source, destination,
                            wait_until_completed, library_path)
{
    // The base constructor has already looked up state.film, so only the State copy is stored
    // here.
    state_ = state;
}

void FilmProfileKernel::set_state(const State& state)
{
    state_ = state;
    set_profile(state_.film, state_.input.space, CLVA_None);
}

FilmPrintProfileKernel::FilmPrintProfileKernel(const void* command_queue, const State& state,
                                               const std::shared_ptr<TextureHolder>& source,
                                               const std::shared_ptr<TextureHolder>& destination,
                                               bool wait_until_completed, const std::string& library_path)
    : FilmBaseProfileKernel(command_queue, state.print_options.print_media, state.input.space, CLVA_None, source,
                            destination, wait_until_completed, library_path)
{
    // Unlike the negative kernel, this repeats the lookup so that the stored record carries the
    // forced compression flag.
    set_state(state);
}

void FilmPrintProfileKernel::set_state(const State& state)
{
    // Only this kernel's copy is altered; the caller's State keeps its print compression setting.
    state_ = state;
    // The print stock never compresses the range.
    state_.print_options.print_media.compression_enabled = false;
    set_profile(state_.print_options.print_media, state_.input.space, CLVA_None);
}

FilmNormalizeKernel::FilmNormalizeKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                                         const std::shared_ptr<TextureHolder>& destination, bool direction,
                                         bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "kernel_celluvia_clut_normalize", source, destination, wait_until_completed,
             library_path),
      direction_(direction)
{
}

// The direction is sent in slot 2, right after the source and destination textures.
void FilmNormalizeKernel::setup(CommandEncoder& encoder)
{
    // The device takes a 32-bit unsigned in both builds.
    encoder.set(static_cast<uint32_t>(direction_ ? 1 : 0), 2);
}

} // namespace celluvia
