/*
 * Assembles the film look from kernels. Base adds the film-emulation stages to its filter list in
 * a fixed run order; Post adds the output blend, the gate weave and the false-colour view; Film
 * runs Base and then Post. Constructors build a stage's kernel only when its record is included,
 * and they add only the kernels that were built. update() then hands each built kernel the State
 * and switches it on or off by its enabled flags, skipping empty slots. Film calls update() on
 * both right after building them, so the enables are settled before the first process().
 */
#include "processor/film_filter.hpp"

#include "processor/false_colors.hpp"
#include "processor/bloom_kernel.hpp"
#include "processor/halation_bloom_mixer.hpp"
#include "processor/halation_kernel.hpp"
#include "processor/ca_reduction.hpp"
#include "processor/film_grain.hpp"
#include "processor/film_profile_kernels.hpp"
#include "processor/input_kernels.hpp"
#include "processor/stream_input.hpp"
#include "processor/stream_transform.hpp"
#include "processor/film_look.hpp"
#include "processor/film_print.hpp"
#include "processor/output_kernels.hpp"
#include "processor/vignette.hpp"

#include "celluvia/gpu/kernels/Enums.h"

namespace celluvia::processor {

namespace {

// The frame into the working space and back out, around the stages that work there; built when the
// input stage is.
void make_stream_pair(const void* queue, const State& state, bool wait, const std::string& library,
                      std::shared_ptr<Kernel>& in, std::shared_ptr<Kernel>& out)
{
    // Both transforms exist only when the input record and its camera record are included;
    // otherwise in and out stay empty and add_built skips them. in applies the inverse of the
    // input space and out the forward one, so the stages between them see the working space.
    if (!(state.input.camera.include && state.input.include))
        return;
    in = std::make_shared<StreamTransform>(queue, nullptr, nullptr, state.input.space, CLVA_Inverse, 1.0f, wait,
                                           library);
    out = std::make_shared<StreamTransform>(queue, nullptr, nullptr, state.input.space, CLVA_Forward, 1.0f, wait,
                                            library);
}

} // namespace

// ---------------------------------------------------------------- Base

Base::Base(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
           const std::string& library_path)
    : Filter(command_queue, source, destination, wait_until_completed, library_path)
{
    name = "Base Filter";
    const std::shared_ptr<TextureHolder> none;
    const auto& q = command_queue;
    const bool w = wait_until_completed;
    const std::string& lib = library_path;
    // The stream pair is made first so that stream_in_ and stream_out_ can open and close the
    // chain added below.
    make_stream_pair(q, state, w, lib, stream_in_, stream_out_);
    // Camera exposure and camera profile need both records; white balance needs only the input
    // record.
    if (state.input.include && state.input.camera.include) {
        camera_exposure_ = std::make_shared<CameraExposureComp>(q, state, none, none, w, lib);
        camera_profile_ = std::make_shared<CameraProfileKernel>(q, state, none, none, w, lib);
    }
    if (state.input.include)
        white_balance_ = std::make_shared<WBKernel>(q, state, none, none, w, lib);
    // The film profile and its normalize kernel are built together from the film record.
    if (state.film.include) {
        film_profile_ = std::make_shared<FilmProfileKernel>(q, state, none, none, w, lib);
        film_normalize_ = std::make_shared<FilmNormalizeKernel>(q, none, none, false, w, lib);
    }
    // The print profile and the Cineon print-log transform need both print_options and its print
    // media.
    if (state.print_options.include && state.print_options.print_media.include) {
        print_profile_ = std::make_shared<FilmPrintProfileKernel>(q, state, none, none, w, lib);
        cineon_print_log_ =
            std::make_shared<StreamTransform>(q, none, none, cineon_print_log(), CLVA_Inverse, 1.0f, w, lib);
    }
    // Each stage's kernel is built here when its record is included, in run order; a stage whose
    // kernel does not exist yet keeps an empty slot and adds nothing.
    entry_ = std::make_shared<Kernel>(q, "kernel_celluvia_finite", none, none, w, lib);
    // entry_ is the only kernel built unconditionally, and it goes first, so every later stage
    // gets finite values.
    add_built(entry_, true, true);
    // From here the add order is the run order: stream in, camera, CA reduction, white balance,
    // halation or bloom, vignette, grain, print, film normalize and profile, print profile, Cineon
    // log, expand, colour head, saturation, stream out.
    add_built(stream_in_, true, true);
    add_built(camera_exposure_, true, true);
    add_built(camera_profile_, true, true);
    if (state.input.include && state.input.ca_reduction.include)
        ca_reduction_ = std::make_shared<CAReductionKernel>(command_queue, state, nullptr, nullptr,
                                                            wait_until_completed, library_path);
    add_built(ca_reduction_, true, false);
    add_built(white_balance_, true, true);
    // Halation, bloom and their mixer exclude one another: with both included the mixer runs them.
    if (state.halation_options.include && state.bloom_options.include)
        halation_bloom_mixer_ = std::make_shared<HalationBloomMixer>(command_queue, state, nullptr, nullptr,
                                                                     wait_until_completed, library_path);
    else if (state.halation_options.include)
        halation_ = std::make_shared<HalationKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                     library_path);
    else if (state.bloom_options.include)
        bloom_ = std::make_shared<FilmBloomKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                   library_path);
    // At most one of these three slots holds a kernel, so only the one that was built is added.
    add_built(halation_bloom_mixer_, true, false);
    add_built(halation_, true, false);
    add_built(bloom_, true, false);
    if (state.vignette_options.include)
        vignette_ = std::make_shared<VignetteKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                     library_path);
    add_built(vignette_, true, true);
    if (state.grain_options.include)
        grain_ = std::make_shared<FilmGrainKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                   library_path);
    add_built(grain_, true, false);
    if (state.print_options.include)
        print_ = std::make_shared<FilmPrintKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                   library_path);
    add_built(print_, true, true);
    add_built(film_normalize_, true, true);
    add_built(film_profile_, true, true);
    add_built(print_profile_, true, true);
    // The Cineon log is added switched off. update enables it only when print is enabled and its
    // Cineon print space is set.
    add_built(cineon_print_log_, false, true);
    if (state.expand.include)
        expand_ = std::make_shared<FilmExpandKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                     library_path);
    add_built(expand_, true, true);
    // Film breath alone builds the colour head and saturation kernels, because update also runs
    // them for it.
    if (state.print_options.color_head.include || state.film_breath.include)
        color_head_ = std::make_shared<ColorHeadKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                        library_path);
    add_built(color_head_, true, true);
    if (state.print_options.include || state.film_breath.include)
        saturation_ = std::make_shared<FilmSaturationKernel>(command_queue, state, nullptr, nullptr,
                                                             wait_until_completed, library_path);
    add_built(saturation_, true, true);
    // stream_out_ is added last, so it undoes stream_in_ after every other stage.
    add_built(stream_out_, true, true);
}

Base::~Base() = default;

// An empty slot makes add_built and enable do nothing, so callers need not check which stages were
// built.
void Base::add_built(const std::shared_ptr<Kernel>& kernel, bool enabled, bool in_place)
{
    if (kernel)
        add(kernel, enabled, in_place);
}

void Base::enable(const std::shared_ptr<Kernel>& kernel, bool enabled)
{
    if (kernel)
        set_enable(kernel, enabled);
}

void Base::update(const State& state)
{
    // The stream pair runs only when some effect that works in that space is enabled. With
    // vignette, bloom, CA, halation, print, film breath, grain, film and expand all off, both
    // transforms are skipped, even with white balance or camera on.
    const bool effect = state.vignette_options.enabled || state.bloom_options.enabled
        || state.input.ca_reduction.enabled || state.halation_options.enabled || state.print_options.enabled
        || state.film_breath.enabled || state.grain_options.enabled || state.film.enabled || state.expand.enabled;
    enable(stream_in_, effect);
    enable(stream_out_, effect);

    // The camera stages are built from the include flags alone but run only for a camera input
    // space; they get the new state only when both exist and run.
    const bool camera = state.input.space.type == CLVA_Camera && state.input.camera.enabled;
    if (camera && camera_exposure_ && camera_profile_) {
        camera_exposure_->set_state(state);
        camera_profile_->set_state(state);
    }
    enable(camera_exposure_, camera);
    enable(camera_profile_, camera);

    // pass skips an empty slot; otherwise it gives the kernel the state before setting whether it
    // runs.
    auto pass = [this](const std::shared_ptr<EffectKernel>& kernel, const State& s, bool enabled) {
        if (!kernel)
            return;
        kernel->set_state(s);
        set_enable(kernel, enabled);
    };
    pass(ca_reduction_, state, state.input.ca_reduction.enabled);
    pass(white_balance_, state, state.input.enabled);
    // With neither effect on the mixer would copy its source: a pass for nothing.
    pass(halation_bloom_mixer_, state, state.halation_options.enabled || state.bloom_options.enabled);
    pass(halation_, state, state.halation_options.enabled);
    pass(bloom_, state, state.bloom_options.enabled);
    pass(vignette_, state, state.vignette_options.enabled);
    // Neutral corrections blend the print table in at opacity 0: the frame passes unchanged.
    pass(print_, state,
         (state.print_options.enabled || state.film_breath.enabled) && FilmPrintKernel::print_opacity(state) > 0.0f);
    // Saturation runs with print or film breath, with no identity check.
    pass(saturation_, state, state.print_options.enabled || state.film_breath.enabled);
    pass(grain_, state, state.grain_options.enabled);
    const bool film_runs = state.film.enabled;
    // Without an existing print media profile, the stage is switched off rather than run without
    // its profile, so note_unloaded below does not report it.
    const bool print_runs = state.print_options.enabled && state.print_options.print_media.profile.is_exist;
    pass(film_profile_, state, film_runs);
    // film_normalize_ takes no state; it only follows the film enabled and normalize flags.
    enable(film_normalize_, state.film.enabled && state.film.profile.normalize);
    pass(print_profile_, state, print_runs);
    // The list is cleared on each update, so it describes only the state just applied.
    unloaded_profiles_.clear();
    // A stage that runs, names a profile file and has no profile loaded, with the reader's reason.
    auto note_unloaded = [this](const auto& kernel, const State::CLutFile& file, bool runs, const char* stage) {
        if (!runs)
            return;
        // The path is read from the kernel's own state, which pass has just updated. An empty path
        // means no profile was named, and nothing is reported.
        std::string path = file.get_path();
        if (!path.empty() && !kernel->has_profile())
            unloaded_profiles_.push_back({stage, file.get_id(), std::move(path), kernel->load_error()});
    };
    if (camera_profile_)
        note_unloaded(camera_profile_, camera_profile_->get_state().input.camera.profile, camera, "camera");
    if (film_profile_)
        note_unloaded(film_profile_, film_profile_->get_record().profile, film_runs, "film");
    if (print_profile_)
        note_unloaded(print_profile_, print_profile_->get_record().profile, print_runs, "print");
    enable(cineon_print_log_, state.print_options.enabled && state.print_options.cineon_print_space);
    // Colour head is switched off when the state makes it an identity, which spares a pass that
    // would leave the frame unchanged.
    pass(color_head_, state,
         (state.print_options.color_head.enabled || state.film_breath.enabled) && !ColorHeadKernel::is_identity(state));
    pass(expand_, state, state.expand.enabled);
}

// ---------------------------------------------------------------- Post

Post::Post(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
           const std::shared_ptr<TextureHolder>& blend_source, const std::shared_ptr<TextureHolder>& destination,
           bool wait_until_completed, const std::string& library_path)
    : Filter(command_queue, source, destination, wait_until_completed, library_path)
{
    name = "Post Filter";
    // The output blend gets blend_source at construction; set_blend_source can replace it later.
    if (state.output.include)
        output_blend_ = std::make_shared<OutputBlendKernel>(command_queue, state, blend_source, nullptr, nullptr,
                                                            wait_until_completed, library_path);
    add_built(output_blend_, true, true);
    if (state.gate_weave.include)
        gate_weave_ = std::make_shared<GateWeaveKernel>(command_queue, state, nullptr, nullptr, wait_until_completed,
                                                        library_path);
    add_built(gate_weave_, true, false);
    // The view works on the working-space values: a transform pair around it when the input stage is built.
    if (state.output.false_colors.include)
        make_stream_pair(command_queue, state, wait_until_completed, library_path, false_colors_in_, false_colors_out_);
    add_built(false_colors_in_, true, true);
    // The view kernel is given the Post's source texture and is added between the transform pair.
    // When no pair was built, it is added on its own.
    if (state.output.false_colors.include)
        false_colors_ = std::make_shared<FalseColorsKernel>(command_queue, source, nullptr, wait_until_completed,
                                                            library_path);
    add_built(false_colors_, true, false);
    add_built(false_colors_out_, true, true);
}

Post::~Post() = default;

void Post::add_built(const std::shared_ptr<Kernel>& kernel, bool enabled, bool in_place)
{
    if (kernel)
        add(kernel, enabled, in_place);
}

void Post::enable(const std::shared_ptr<Kernel>& kernel, bool enabled)
{
    if (kernel)
        set_enable(kernel, enabled);
}

void Post::update(const State& state)
{
    // The output blend gets the state but is never switched off here; it stays enabled as added.
    if (output_blend_)
        output_blend_->set_state(state);
    enable(gate_weave_, state.gate_weave.enabled);
    // All three false-colour slots follow one flag, so the transforms never run without the view
    // between them.
    enable(false_colors_in_, state.output.false_colors.enabled);
    enable(false_colors_, state.output.false_colors.enabled);
    enable(false_colors_out_, state.output.false_colors.enabled);
}

void Post::set_blend_source(const std::shared_ptr<TextureHolder>& texture)
{
    // Forwards only when the output blend was built.
    if (output_blend_)
        output_blend_->set_blend_source(texture);
}

// ---------------------------------------------------------------- Film

Film::Film(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
           const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
           const std::string& library_path)
    : Filter(command_queue, source, destination, wait_until_completed, library_path)
{
    name = "Film Filter";
    // Base and Post share the source and destination. Post also takes the source as its blend
    // source, the frame before any film stage.
    base_ = std::make_shared<Base>(command_queue, state, source, destination, wait_until_completed, library_path);
    post_ = std::make_shared<Post>(command_queue, state, source, source, destination, wait_until_completed,
                                   library_path);
    // Added in this order, so Post runs on the result of Base.
    add(base_, true, true);
    add(post_, true, true);
    // Updating here settles which stages run, from the same State they were built with, before the
    // first process call.
    base_->update(state);
    post_->update(state);
}

Film::~Film() = default;

void Film::set_source(const std::shared_ptr<TextureHolder>& source)
{
    Filter::set_source(source);
    // The blend source follows the new source, so the output blend keeps mixing with the current
    // frame.
    post_->set_blend_source(source);
}

void Film::process() { Filter::process(true); }

} // namespace celluvia::processor
