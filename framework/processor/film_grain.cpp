#include "processor/film_grain.hpp"

#include "processor/fast_blur.hpp"
#include "processor/grain_timer.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/TexturePool.hpp"
#include <algorithm>
#include <cmath>
#include <limits>

namespace celluvia {

namespace {

// A side of the frame scaled by k, at least one texel; no number becomes one texel, an infinite
// side the largest float, which the common factor below then brings down.
double grain_side(float side)
{
    if (!(side >= 1.0f))
        return 1.0;
    return std::min(static_cast<double>(side), static_cast<double>(std::numeric_limits<float>::max()));
}

} // namespace

float grain_normalized(const State::Segment& t) { return (t.value - t.min) / (t.max - t.min) + t.min; }

float grain_response(float x) { return 0.12f * x * x + 0.68f * x + 0.2f; }

GrainPlan plan_film_grain(const State::Grain& grain, float canvas_width, float canvas_height, size_t width,
                          size_t height, const TextureExtent& largest, float render_scale, float pixel_aspect)
{
    GrainPlan plan;
    // The frame on screen, and the full frame on screen, whose texels the canvas is shared over.
    const float w = static_cast<float>(width) * pixel_aspect;
    const float h = static_cast<float>(height);
    const float full_w = w / render_scale;
    const float full_h = h / render_scale;
    // fmax takes the height quotient when the width quotient is NaN.
    plan.k = std::fmax(canvas_width / full_w, canvas_height / full_h);
    const float m = RangedValue::map(grain.resolution_factor);
    plan.radius = grain_response(grain_normalized(grain.amount))
        * std::max(0.0f, m * grain_normalized(grain.scale) / plan.k) * 1.87f * render_scale;
    plan.strength = std::min(render_scale, 1.0f);
    double gw = grain_side(std::trunc(w * plan.k));
    double gh = grain_side(std::trunc(h * plan.k));
    // A thin frame asks for far more than the canvas along its long side (1 x 4000 asks for
    // 5200 x 20800000). Shrinking both sides by one factor keeps the texture the frame's aspect,
    // so the generator's round grain stays round on the frame.
    const double lw = static_cast<double>(std::max<size_t>(largest.width, 1));
    const double lh = static_cast<double>(std::max<size_t>(largest.height, 1));
    const double fit = std::min({lw / gw, lh / gh, std::sqrt(static_cast<double>(grain_texel_bound) / (gw * gh))});
    if (fit < 1.0) {
        // The side that sets the factor lands on its limit, not a texel below it through rounding.
        gw = std::clamp(std::floor(gw * fit + 1e-9), 1.0, lw);
        gh = std::clamp(std::floor(gh * fit + 1e-9), 1.0, lh);
    }
    plan.width = static_cast<size_t>(gw);
    plan.height = static_cast<size_t>(gh);
    return plan;
}

CommandEncoder::Size grain_work_size(size_t width, size_t height, size_t depth)
{
    return CommandEncoder::Size{(width + grain_span - 1) / grain_span, height, depth};
}

// ---------------------------------------------------------------- generator

FilmGrainGenerator::FilmGrainGenerator(const void* command_queue, const GrainGeneratorParameters& parameters,
                                       const std::shared_ptr<TextureHolder>& source,
                                       const std::shared_ptr<TextureHolder>& destination,
                                       bool wait_until_completed, const std::string& library_path)
    : Kernel(command_queue, "kernel_film_grain_generator", source, destination, wait_until_completed, library_path),
      parameters_(parameters)
{
}

void FilmGrainGenerator::setup(CommandEncoder& encoder)
{
    encoder.set(parameters_.is_clustered, 2);
    encoder.set(parameters_.cluster_size, 3);
    encoder.set(parameters_.scale, 4);
    encoder.set(parameters_.colored, 5);
    encoder.set(parameters_.color, 6);
    encoder.set(parameters_.rotation, 7);
    encoder.set(processor::grain_timer::next(), 8);
}

CommandEncoder::Size FilmGrainGenerator::get_work_size(const TextureHolder& sized)
{
    return grain_work_size(sized.get_width(), sized.get_height(), sized.get_depth());
}

// ---------------------------------------------------------------- optical resolution

float optical_resolution_weights(int channel, std::vector<float>& weights, const std::optional<std::any>& user_data)
{
    weights.clear();
    if (!user_data.has_value() || !user_data->has_value())
        return 1.0f;
    const auto& options = std::any_cast<const DeresolutionOptions&>(*user_data);
    const float radius = options.radius.at(static_cast<size_t>(channel));
    if (radius == 0.0f)
        return 1.0f;
    make_quadratic_bspline_weights(radius, weights);
    const size_t n = weights.size();
    // A single tap has no spread to taper (its Gaussian would have sigma 0).
    if (n / 2 > 0) {
        std::vector<float> taper;
        make_gaussian_weights(taper, n, static_cast<float>(n / 2));
        for (size_t k = 0; k < n; ++k)
            weights[k] *= taper[k];
    }
    float sum = 0.0f;
    for (float w : weights)
        sum += w;
    for (float& w : weights)
        w /= sum;
    return 1.0f;
}

namespace {

UnaryKernel::Options optical_resolution_options(float radius, int edge_mode)
{
    UnaryKernel::Options options;
    options.row_weights = optical_resolution_weights;
    options.column_weights = optical_resolution_weights;
    options.user_data = DeresolutionOptions{{radius, radius, radius, 0.0f}};
    options.edge_mode = edge_mode;
    return options;
}

} // namespace

OpticalResolution::OpticalResolution(const void* command_queue, float radius, const ChannelTransform& transform,
                                     int edge_mode, bool wait_until_completed, const std::string& library_path)
    : UnaryKernel(command_queue, nullptr, nullptr, optical_resolution_options(radius, edge_mode), transform,
                  wait_until_completed, library_path)
{
}

// ---------------------------------------------------------------- grain kernel

FilmGrainKernel::FilmGrainKernel(const void* command_queue, const State& state,
                                 const std::shared_ptr<TextureHolder>& source,
                                 const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                                 const std::string& library_path)
    : EffectKernel(command_queue, "kernel_film_grain_resampler", state, source, destination, wait_until_completed,
                   library_path),
      canvas_width_(state.grain_options.canvas_size.width), canvas_height_(state.grain_options.canvas_size.height)
{
    FilmGrainKernel::set_state(state);
}

void FilmGrainKernel::set_state(const State& state)
{
    EffectKernel::set_state(state);
    const State::Grain& grain = state_.grain_options;
    parameters_.is_clustered = 1;
    parameters_.cluster_size = grain.cluster_size;
    parameters_.scale = std::clamp(grain_normalized(grain.scale), 0.5f, 1.4f);
    parameters_.colored = 1;
    parameters_.color = grain.is_colored ? grain_normalized(grain.color) : 1.0f;
    parameters_.rotation = grain.rotation;
}

void FilmGrainKernel::process()
{
    const auto source = get_source();
    const auto destination = get_destination();
    if (!source || !destination)
        return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();
    const State::Grain& grain = state_.grain_options;
    const GrainPlan plan = plan_film_grain(grain, canvas_width_, canvas_height_, destination->get_width(),
                                           destination->get_height(), max_texture_2d_extent(queue),
                                           state_.frame.render_scale_y, state_.frame.pixel_aspect);

    // The softened picture goes to a texture of its own: the resampler reads a bilinear footprint
    // of it, which it must not do on the texture it writes, and the generator then sees the same
    // picture wherever the kernel stands in the chain.
    TextureDesc softened_desc = destination->get_desc();
    softened_desc.mem_flags = TextureDesc::intermediate;
    softened_desc.label = "FilmGrain softened texture";
    const auto softened = texture_pool::take(queue, softened_desc);
    if (grain.resolution_type != 0) {
        FastBlur(queue, source, softened, plan.radius, wait, library).process();
    } else {
        // No channel transform: type 0, slopes 0, offsets 1, nothing enabled.
        ChannelTransform none;
        none.type = CLVA_log_linear;
        none.direction = CLVA_None;
        // The convolution writes only the channels it blurs; the others keep what the softened
        // texture holds, which must be the picture's own alpha, not a pooled texture's leftovers.
        PassKernel(queue, source, softened, wait, library).process();
        OpticalResolution(queue, 1.45f * plan.radius, none, 2, wait, library).process(source, softened);
    }

    TextureDesc grain_desc = destination->get_desc();
    grain_desc.width = plan.width;
    grain_desc.height = plan.height;
    grain_desc.pixel_format = TextureDesc::float16;
    grain_desc.mem_flags = TextureDesc::intermediate;
    grain_desc.label = "FilmGrain grain texture";
    const auto pattern = texture_pool::take(queue, grain_desc);
    FilmGrainGenerator(queue, parameters_, softened, pattern, wait, library).process();

    resample(softened, pattern, destination, plan.strength);
}

void FilmGrainKernel::resample(const std::shared_ptr<TextureHolder>& softened,
                               const std::shared_ptr<TextureHolder>& grain,
                               const std::shared_ptr<TextureHolder>& destination, float strength)
{
    const State::Grain& options = state_.grain_options;
    execute([&](CommandEncoder& encoder) {
        encoder.set(softened, 0);
        encoder.set(destination, 1);
        encoder.set(grain, 2);
        encoder.set(grain_normalized(options.scale), 3);
        encoder.set(grain_response(grain_normalized(options.amount)), 4);
        encoder.set(grain_response(grain_normalized(options.shadows)), 5);
        encoder.set(grain_response(grain_normalized(options.midtones)), 6);
        encoder.set(grain_response(grain_normalized(options.highlights)), 7);
        encoder.set(strength, 8);
        return grain_work_size(destination->get_width(), destination->get_height());
    });
}

} // namespace celluvia
