/*
 * Runs a separable convolution on each of four colour channels on the GPU, with the weights coming
 * from caller-supplied row and column callbacks. UnaryKernel keeps its options, channel transform,
 * per-channel weight buffers and the two convolution functions in a shared impl. compute_weights
 * fills the buffers from the callbacks in the constructor, in set_options and set_user_data, and
 * again inside every process call. process splits the source into channel planes through
 * ChannelsInput, runs a horizontal pass into a temporary holder and a vertical pass back into the
 * planes, then writes the planes to the destination through ChannelsOutput with the inverted
 * transform. GaussianBlur only supplies Gaussian weight callbacks, with their radius and accuracy
 * as user data.
 */
#include "celluvia/gpu/convolution.hpp"

#include <array>

namespace celluvia {

namespace impl {

// Device weights of one channel; a null buffer means process skips that direction for the channel.
struct UnaryChannel {
    std::shared_ptr<MemoryHolder> row_buffer;
    // Number of floats in row_buffer, passed to the horizontal kernel as its tap count.
    int row_count = 0;
    std::shared_ptr<MemoryHolder> column_buffer;
    int column_count = 0;
    // The first entry is the scale returned by the row callback and the second the one returned by
    // the column callback; each is 1 when its callback gave no weights.
    ChannelScale scale{1.0f, 1.0f};
    // Follows the row weights only: true when the row callback returned at least one weight.
    bool has_weights = false;
};

struct UnaryKernelImpl {
    UnaryKernel::Options options;
    ChannelTransform transform;
    // Indexed by channel 0 to 3, the same index the callbacks receive and the kernels get in slot
    // 7.
    std::array<UnaryChannel, 4> channels;
    std::string library_path;
    std::shared_ptr<celluvia::Function> horizontal;
    std::shared_ptr<celluvia::Function> vertical;
};

} // namespace impl

namespace {

// Copies the floats to a new device buffer of weights.size() * 4 bytes on the given queue.
std::shared_ptr<MemoryHolder> upload(const void* queue, const std::vector<float>& weights)
{
    return MemoryHolder::Make(queue, weights.data(), weights.size() * sizeof(float));
}

// Rebuilds each channel's buffers from the callbacks; a callback left unset keeps that direction's
// previous buffer, count and scale.
void compute_weights(const void* queue, impl::UnaryKernelImpl& unary)
{
    const auto& options = unary.options;
    // Without user data nothing is recomputed, so the buffers from the last call stay in place.
    if (!options.user_data.has_value()) return;
    for (int i = 0; i < 4; ++i) {
        auto& channel = unary.channels[static_cast<size_t>(i)];
        if (options.row_weights) {
            std::vector<float> weights;
            const float scale = options.row_weights(i, weights, options.user_data);
            channel.row_count = static_cast<int>(weights.size());
            // An empty weight list drops the buffer, so process runs no horizontal pass for this
            // channel.
            if (weights.empty()) {
                channel.row_buffer.reset();
                channel.scale.first = 1.0f;
                channel.has_weights = false;
            } else {
                // amplify multiplies every tap before upload, while the returned scale is stored
                // unchanged.
                for (auto& w : weights) w *= options.amplify;
                channel.row_buffer = upload(queue, weights);
                channel.scale.first = scale;
                channel.has_weights = true;
            }
        }
        if (options.column_weights) {
            std::vector<float> weights;
            const float scale = options.column_weights(i, weights, options.user_data);
            channel.column_count = static_cast<int>(weights.size());
            if (weights.empty()) {
                channel.column_buffer.reset();
                channel.scale.second = 1.0f;
            } else {
                for (auto& w : weights) w *= options.amplify;
                channel.column_buffer = upload(queue, weights);
                channel.scale.second = scale;
            }
        }
    }
}

// Same Gaussian callback for both directions, so each channel is blurred by the same taps
// horizontally and vertically.
UnaryKernel::Options gaussian_options(const float4& radius, int edge_mode, float accuracy)
{
    UnaryKernel::Options options;
    options.row_weights = gaussian_blur_weights;
    options.column_weights = gaussian_blur_weights;
    options.user_data = GaussianBlurOptions{radius, accuracy};
    options.amplify = 1.0f;
    options.edge_mode = edge_mode;
    return options;
}

// Alpha gets radius 0, for which gaussian_blur_weights returns no weights, so alpha is left
// unconvolved.
float4 rgb_radius(float radius) { return float4{radius, radius, radius, 0.0f}; }

} // namespace

UnaryKernel::UnaryKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                         const std::shared_ptr<TextureHolder>& destination, const Options& options,
                         const ChannelTransform& transform, bool wait_until_completed,
                         const std::string& library_path)
    : PassKernel(command_queue, source, destination, wait_until_completed, library_path),
      unary_(std::make_shared<impl::UnaryKernelImpl>())
{
    unary_->options = options;
    unary_->transform = transform;
    unary_->library_path = library_path;
    // Both functions are built once here and reused by every process call.
    unary_->horizontal =
        std::make_shared<Function>(command_queue, "kernel_convolve_horizontal", wait_until_completed, library_path);
    unary_->vertical =
        std::make_shared<Function>(command_queue, "kernel_convolve_vertical", wait_until_completed, library_path);
    // Weights are ready right after construction, provided the options carry user data.
    compute_weights(command_queue, *unary_);
}

UnaryKernel::~UnaryKernel() = default;

void UnaryKernel::set_options(const Options& options)
{
    unary_->options = options;
    compute_weights(get_command_queue(), *unary_);
}

const UnaryKernel::Options& UnaryKernel::get_options() const { return unary_->options; }

// Edits through this reference do not recompute the weights at once; process recomputes them
// before binding.
UnaryKernel::Options& UnaryKernel::get_options() { return unary_->options; }

void UnaryKernel::set_user_data(const std::optional<std::any>& user_data)
{
    unary_->options.user_data = user_data;
    compute_weights(get_command_queue(), *unary_);
}

// Only the transform changes; the weights stay as they are.
void UnaryKernel::set_transform(const ChannelTransform& transform) { unary_->transform = transform; }

// Does nothing when the source or destination is missing.
void UnaryKernel::process()
{
    const auto& source = get_source();
    if (!source) return;
    const auto& destination = get_destination();
    if (!destination) return;
    const void* queue = get_command_queue();
    const bool wait = get_wait_completed();
    const std::string& library = get_library_path();

    // Per-channel scales and flags handed to ChannelsInput; the flags also choose which planes the
    // temporary holder allocates.
    ChannelScales scales;
    ChannelFlags flags;
    for (size_t i = 0; i < 4; ++i) {
        scales[i] = unary_->channels[i].scale;
        flags[i] = unary_->channels[i].has_weights;
    }
    auto input = std::make_shared<ChannelsInput>(queue, source, unary_->transform, scales, flags, wait, library);
    auto output = std::make_shared<ChannelsOutput>(queue, destination, nullptr, unary_->transform.inverted(), wait,
                                                   library);
    // Fills the holder's planes from the source; the holder outlives input and is what the final
    // output reads.
    input->process();
    const auto holder = input->get_channels();
    // Same description as the input planes, so each temporary plane matches the size of its input
    // plane.
    auto temporary = ChannelsHolder::Make(queue, holder->get_desc(), flags);

    // Recomputed before binding, so edits made through the non-const get_options reach the buffers
    // used below.
    compute_weights(queue, *unary_);
    input->set_transform(unary_->transform);
    output->set_transform(unary_->transform.inverted());

    const int edge_mode = unary_->options.edge_mode;
    for (size_t i = 0; i < 4; ++i) {
        const auto& channel = unary_->channels[i];
        const auto& in = holder->get_channel(i);
        const auto& tmp = temporary->get_channel(i);
        // A plane missing on either side, such as one not flagged, skips that channel.
        if (!in || !tmp) continue;
        // Horizontal pass: slot 0 reads the input plane, slot 1 writes the temporary, slots 2 and
        // 3 give the grid size, 4 and 5 the taps and their count, 6 the edge mode and 7 the
        // channel index.
        if (channel.row_buffer) {
            const size_t w = temporary->get_width(i);
            const size_t h = temporary->get_height(i);
            unary_->horizontal->execute([&](CommandEncoder& encoder) {
                encoder.set(in, 0);
                encoder.set(tmp, 1);
                encoder.set(static_cast<int32_t>(w), 2);
                encoder.set(static_cast<int32_t>(h), 3);
                encoder.set(channel.row_buffer, 4);
                encoder.set(static_cast<int32_t>(channel.row_count), 5);
                encoder.set(static_cast<int32_t>(edge_mode), 6);
                encoder.set(static_cast<int32_t>(i), 7);
                return CommandEncoder::Size{w, h, 1};
            });
        }
        // The vertical pass reads the temporary and writes back into the input plane, so the
        // holder carries the result to the output.
        if (channel.column_buffer) {
            const size_t w = holder->get_width(i);
            const size_t h = holder->get_height(i);
            unary_->vertical->execute([&](CommandEncoder& encoder) {
                encoder.set(tmp, 0);
                encoder.set(in, 1);
                encoder.set(static_cast<int32_t>(w), 2);
                encoder.set(static_cast<int32_t>(h), 3);
                encoder.set(channel.column_buffer, 4);
                encoder.set(static_cast<int32_t>(channel.column_count), 5);
                encoder.set(static_cast<int32_t>(edge_mode), 6);
                encoder.set(static_cast<int32_t>(i), 7);
                return CommandEncoder::Size{w, h, 1};
            });
        }
    }
    // The temporary is freed before the output pass.
    temporary.reset();

    // Built anew with the filled holder, since the output made earlier was given no holder.
    output = std::make_shared<ChannelsOutput>(queue, destination, holder, unary_->transform.inverted(), wait,
                                              library);
    output->process();
}

GaussianBlur::GaussianBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                           const std::shared_ptr<TextureHolder>& destination, const float4& radius,
                           const ChannelTransform& transform, int edge_mode, float accuracy,
                           bool wait_until_completed, const std::string& library_path)
    : UnaryKernel(command_queue, source, destination, gaussian_options(radius, edge_mode, accuracy), transform,
                  wait_until_completed, library_path)
{
}

// Same radius for the three colour channels and none for alpha (see rgb_radius).
GaussianBlur::GaussianBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                           const std::shared_ptr<TextureHolder>& destination, float radius,
                           const ChannelTransform& transform, int edge_mode, float accuracy,
                           bool wait_until_completed, const std::string& library_path)
    : GaussianBlur(command_queue, source, destination, rgb_radius(radius), transform, edge_mode, accuracy,
                   wait_until_completed, library_path)
{
}

// Made without textures, so process returns at once while source and destination are null.
GaussianBlur::GaussianBlur(const void* command_queue, const float4& radius, const ChannelTransform& transform,
                           int edge_mode, float accuracy, bool wait_until_completed, const std::string& library_path)
    : GaussianBlur(command_queue, nullptr, nullptr, radius, transform, edge_mode, accuracy, wait_until_completed,
                   library_path)
{
}

GaussianBlur::GaussianBlur(const void* command_queue, float radius, const ChannelTransform& transform,
                           int edge_mode, float accuracy, bool wait_until_completed, const std::string& library_path)
    : GaussianBlur(command_queue, nullptr, nullptr, rgb_radius(radius), transform, edge_mode, accuracy,
                   wait_until_completed, library_path)
{
}

// Keeps the stored accuracy and replaces only the radius; with no user data yet it uses accuracy
// 0.001. std::any_cast throws std::bad_any_cast if the user data holds another type.
void GaussianBlur::update_weights(const float4& radius)
{
    Options options = get_options();
    if (options.user_data.has_value()) {
        auto blur = std::any_cast<GaussianBlurOptions>(*options.user_data);
        blur.radius = radius;
        options.user_data = blur;
    } else {
        options.user_data = GaussianBlurOptions{radius, 0.001f};
    }
    // set_options recomputes the weights from the new radius.
    set_options(options);
}

} // namespace celluvia
