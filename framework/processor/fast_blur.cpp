/*
 * Builds the blur's tap tables on the host and runs the blur as two one-dimensional passes of one
 * GPU kernel: horizontal into a float16 line texture, then vertical into the output. make_taps
 * turns a radius into paired Gaussian weights, bilinear offsets and a power-of-two downscale.
 * set_radius uploads these into options_, which process hands to fast_process. When the scale is
 * above 1, the frame is first reduced, blurred at the reduced size, then resampled back up to the
 * destination.
 */
#include "processor/fast_blur.hpp"

#include "celluvia/gpu/CommandEncoder.hpp"
#include "celluvia/gpu/TexturePool.hpp"

#include <algorithm>
#include <cmath>

namespace celluvia {

namespace {

// The radius is divided by this before it becomes the kernel half-width r.
constexpr float kSqrt2 = 1.4142135f;

std::shared_ptr<MemoryHolder> upload(const void* queue, const std::vector<float>& values)
{
    return MemoryHolder::Make(queue, values.data(), values.size() * sizeof(float));
}

} // namespace

FastBlur::Taps FastBlur::make_taps(float radius, int max_radius, bool pad)
{
    Taps taps;
    float r = radius / kSqrt2;
    // A radius that is no number or negative blurs nothing.
    if (!std::isfinite(r) || r < 0.0f) r = 0.0f;
    // Halving r until it fits max_radius keeps the tap count bounded, and scale records the
    // reduction: radius 100 gives r ≈ 70.7, then 35.4, 17.7 and 8.84, with scale 8.
    while (r > static_cast<float>(max_radius)) {
        r /= 2.0f;
        taps.scale *= 2.0f;
    }

    std::vector<float> kernel;
    int centre = 1;
    // r = 0 gives the identity kernel, which makes a single pair of weight 0.5 at offset 0.
    if (r == 0.0f) {
        kernel = {0.0f, 1.0f, 0.0f};
    } else {
        // sigma is two thirds of r, and the kernel spans 4·ceil(r) − 1 taps, always odd, so middle
        // is its exact centre: r = 2 gives sigma ≈ 1.33, 7 taps and centre 3.
        const float sigma = r * 2.0f / 3.0f;
        const int n = static_cast<int>(std::ceil(r));
        const int length = 4 * n - 1;
        const float middle = std::floor(static_cast<float>(length) / 2.0f);
        kernel.resize(static_cast<size_t>(length));
        float sum = 0.0f;
        for (int i = 0; i < length; ++i) {
            const float t = (static_cast<float>(i) - middle) / sigma;
            kernel[static_cast<size_t>(i)] = std::exp(-0.5f * t * t);
            sum += kernel[static_cast<size_t>(i)];
        }
        // Normalised so the whole kernel sums to 1, which makes the weights of one side plus the
        // halved centre sum to 0.5.
        for (auto& k : kernel) k /= sum;
        centre = length / 2;
    }

    // The centre halved, then the taps from the centre outwards.
    std::vector<float> half;
    half.push_back(kernel[static_cast<size_t>(centre)] / 2.0f);
    for (int i = centre - 1; i >= 0; --i) half.push_back(kernel[static_cast<size_t>(i)]);

    // half holds centre + 1 = 2·ceil(r) entries, an even count, so count = ceil(r) pairs cover it
    // exactly: for r = 2, half = [k3/2, k2, k1, k0] gives the pairs (k3/2, k2) and (k1, k0).
    const int count = (centre + 1) / 2;
    for (int k = 0; k < count; ++k) {
        const float a = half[static_cast<size_t>(2 * k)];
        const float b = half[static_cast<size_t>(2 * k + 1)];
        const float weight = a + b;
        taps.weights.push_back(weight);
        // A bilinear fetch at 2k + b/(a + b), scaled by a + b, yields a·texel(2k) + b·texel(2k +
        // 1), so each pair costs one fetch; a zero weight gets offset 2k.
        taps.offsets.push_back((weight > 0.0f ? b / weight : 0.0f) + static_cast<float>(2 * k));
    }
    // Padding appends zero-weight pairs up to max_radius for a fixed count; count never exceeds
    // max_radius, since r was reduced to at most that.
    if (pad && count < max_radius) {
        taps.weights.resize(static_cast<size_t>(max_radius), 0.0f);
        taps.offsets.resize(static_cast<size_t>(max_radius), 0.0f);
    }
    return taps;
}

FastBlur::FastBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                   const std::shared_ptr<TextureHolder>& destination, float radius, bool wait_until_completed,
                   const std::string& library_path)
    : Kernel(command_queue, "kernel_convolve2_line", source, destination, wait_until_completed, library_path)
{
    // max_radius and pad must be set before set_radius, which reads them.
    options_.scale = 1.0f;
    options_.max_radius = 17;
    options_.pad = false;
    set_radius(radius);
}

FastBlur::~FastBlur() = default;

void FastBlur::set_radius(float radius)
{
    // The radius goes into all four channels; fast_process skips the blur only when all four are
    // zero.
    radius_ = float4{radius, radius, radius, radius};
    Taps taps = make_taps(radius, options_.max_radius, options_.pad);
    options_.scale = taps.scale;
    options_.count = static_cast<int>(taps.weights.size());
    options_.weights = upload(get_command_queue(), taps.weights);
    options_.offsets = upload(get_command_queue(), taps.offsets);
}

void FastBlur::process()
{
    fast_process(get_source(), get_destination(), options_);
}

void FastBlur::fast_process(const std::shared_ptr<TextureHolder>& source,
                            const std::shared_ptr<TextureHolder>& destination, const Options& options)
{
    if (!source || !destination) return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();

    // A zero radius copies the source, or does nothing when source and destination are the same
    // texture.
    if (radius_[0] == 0.0f && radius_[1] == 0.0f && radius_[2] == 0.0f && radius_[3] == 0.0f) {
        if (source != destination) PassKernel(queue, source, destination, wait, library).process();
        return;
    }

    const float scale = options.scale;
    TextureDesc desc = destination->get_desc();
    // Never a texture of no texels, however small the destination.
    desc.width = std::max<size_t>(1, static_cast<size_t>(static_cast<float>(desc.width) / scale));
    desc.height = std::max<size_t>(1, static_cast<size_t>(static_cast<float>(desc.height) / scale));
    desc.pixel_format = TextureDesc::float16;
    desc.mem_flags = TextureDesc::intermediate;
    auto line = texture_pool::take(queue, desc);

    std::shared_ptr<TextureHolder> input = source;
    std::shared_ptr<TextureHolder> output = destination;
    std::shared_ptr<TextureHolder> reduced;
    // make_taps only doubles scale, so it is a power of two. The blur then runs in reduced, which
    // is both the input of the first pass and the output of the second.
    if (scale > 1.0f) {
        reduced = texture_pool::take(queue, desc);
        if (scale > 2.0f)
            ResampleKernel(queue, source, reduced, CLVA_Bicubic, wait, library).process();
        else
            PassKernel(queue, source, reduced, wait, library).process();
        input = reduced;
        output = reduced;
    }

    // Binds the source, the target, both tap buffers, the pair count and the direction at slots 0
    // to 5. It dispatches one thread per texel of the target.
    auto pass = [&](const std::shared_ptr<TextureHolder>& from, const std::shared_ptr<TextureHolder>& to,
                    float2 direction) {
        execute([&](CommandEncoder& encoder) {
            encoder.set(from, 0);
            encoder.set(to, 1);
            encoder.set(options.weights, 2);
            encoder.set(options.offsets, 3);
            encoder.set(static_cast<int32_t>(options.count), 4);
            encoder.set(direction, 5);
            return CommandEncoder::Size{to->get_width(), to->get_height(), 1};
        });
    };
    // Going through line means the vertical pass never reads what it writes, so source and
    // destination may be the same texture.
    pass(input, line, float2{1.0f, 0.0f});
    pass(line, output, float2{0.0f, 1.0f});

    // The blurred reduced frame is resampled back up to the destination size.
    if (scale > 1.0f) {
        if (scale >= 2.0f)
            ResampleKernel(queue, output, destination, CLVA_Bicubic, wait, library).process();
        else
            PassKernel(queue, output, destination, wait, library).process();
    }
}

} // namespace celluvia
