#pragma once
// Film grain: the picture is softened as film of limited resolution would be, a fresh grain
// pattern is generated at the film canvas resolution, and the pattern is laid over the softened
// picture, weighted for shadows, midtones and highlights.

#include "processor/effect_kernel.hpp"

#include "celluvia/gpu/convolution.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace celluvia {

// N: (value - min) / (max - min) + min.
float grain_normalized(const State::Segment& t);
// F: the response curve 0.12 x^2 + 0.68 x + 0.2.
float grain_response(float x);

// What one frame's grain needs, in float arithmetic as the device sees it.
struct GrainPlan {
    float k = 1.0f;      // canvas ratio
    float radius = 0.0f; // softening radius
    size_t width = 1;    // grain texture
    size_t height = 1;
    float strength = 1.0f; // the grain's deviation from mid grey is multiplied by this
};

// Texels the grain texture holds at most: 512 MiB of half-float RGBA. With the shipped canvas every
// frame from 1:2.4 to 6.9:1 keeps its full plan where the device holds it (9:16 needs 48 million).
inline constexpr size_t grain_texel_bound = size_t{1} << 26;

// The grain texture is the frame scaled by k, at least one texel a side. Where that exceeds the
// device's largest texture on either side or grain_texel_bound in all, both sides shrink by one
// factor, so the texture keeps the frame's aspect within a texel.
// A proxy (render_scale below 1) gets the texture the full frame has per texel, the softening
// radius in its own texels, and its grain weakened by `strength` as averaging the full frame's
// near-independent texels would; non-square pixels (pixel_aspect, width over height) get a texture
// as wide as the frame is on screen, so the grain stays round there.
GrainPlan plan_film_grain(const State::Grain& grain, float canvas_width, float canvas_height, size_t width,
                          size_t height, const TextureExtent& largest, float render_scale = 1.0f,
                          float pixel_aspect = 1.0f);

struct GrainGeneratorParameters {
    uint32_t is_clustered = 1;
    float cluster_size = 1.6f;
    float scale = 1.0f;
    uint32_t colored = 1;
    float color = 1.0f;
    float rotation = 1.0f;
};

// Texels of a row that one work item of the grain kernels makes: the device code's GRAIN_SPAN,
// one float16 of texels on OpenCL, one texel on CUDA.
#ifdef CELLUVIA_GPU_CUDA
inline constexpr size_t grain_span = 1;
#else
inline constexpr size_t grain_span = 16;
#endif

// The work size of a grain kernel over a texture of that width and height.
CommandEncoder::Size grain_work_size(size_t width, size_t height, size_t depth = 1);

// The grain pattern at the grain texture's size; each run draws a new timer.
class FilmGrainGenerator : public Kernel {
public:
    FilmGrainGenerator(const void* command_queue, const GrainGeneratorParameters& parameters,
                       const std::shared_ptr<TextureHolder>& source,
                       const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                       const std::string& library_path);

    void setup(CommandEncoder& encoder) override;
    // One work item per run of grain_span texels of a row.
    CommandEncoder::Size get_work_size(const TextureHolder& sized) override;

private:
    GrainGeneratorParameters parameters_;
};

// Radii of the softening, one per channel (R, G, B, A).
struct DeresolutionOptions {
    std::array<float, 4> radius{0.0f, 0.0f, 0.0f, 0.0f};
};

// Quadratic B-spline taps of the channel's radius, tapered by a Gaussian and normalised; no taps
// for radius 0. Foreign user data throws std::bad_any_cast, a channel above 3 std::out_of_range.
float optical_resolution_weights(int channel, std::vector<float>& weights, const std::optional<std::any>& user_data);

// The alternative softening: a separable convolution with the weights above on R, G and B.
class OpticalResolution : public UnaryKernel {
public:
    OpticalResolution(const void* command_queue, float radius, const ChannelTransform& transform, int edge_mode,
                      bool wait_until_completed, const std::string& library_path);
};

class FilmGrainKernel : public EffectKernel {
public:
    FilmGrainKernel(const void* command_queue, const State& state, const std::shared_ptr<TextureHolder>& source,
                    const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
                    const std::string& library_path);

    void set_state(const State& state) override;

    using Kernel::process;
    void process() override;

    // The last stage alone: lays `grain` over `softened` into `destination`, the grain's deviation
    // from mid grey multiplied by `strength`.
    void resample(const std::shared_ptr<TextureHolder>& softened, const std::shared_ptr<TextureHolder>& grain,
                  const std::shared_ptr<TextureHolder>& destination, float strength = 1.0f);

    const GrainGeneratorParameters& get_generator_parameters() const { return parameters_; }

private:
    float canvas_width_;
    float canvas_height_;
    GrainGeneratorParameters parameters_;
};

} // namespace celluvia
