#pragma once
// Separable convolution per channel on linear buffers, and the Gaussian blur built on it.

#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/Types.hpp"
#include "celluvia/gpu/channels.hpp"

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace celluvia {

struct GaussianBlurOptions {
    float4 radius{0.0f, 0.0f, 0.0f, 0.0f};
    float accuracy = 0.001f;
};

// n taps exp(-0.5 ((k - floor(n / 2)) / sigma)^2), normalised to sum 1.
void make_gaussian_weights(std::vector<float>& weights, size_t n, float sigma);
// Appends the 2K + 1 taps of the piecewise-quadratic kernel of support 1.5 sigma, normalised to sum 1.
void make_quadratic_bspline_weights(float sigma, std::vector<float>& weights);
// The weights callback of GaussianBlur: fills the taps of one channel and returns the scale at
// which the channel is convolved (1 / 2^halvings).
float gaussian_blur_weights(int channel, std::vector<float>& weights, const std::optional<std::any>& user_data);

namespace impl {
struct UnaryKernelImpl;
} // namespace impl

class UnaryKernel : public PassKernel {
public:
    // (channel index, weights to fill, user data) -> scale of the channel (1 = full size).
    using WeightsFunction = std::function<float(int, std::vector<float>&, const std::optional<std::any>&)>;

    struct Options {
        WeightsFunction row_weights;
        WeightsFunction column_weights;
        std::optional<std::any> user_data;
        float amplify = 1.0f;
        int edge_mode = CLVA_ADDRESS_CLAMP;
    };

    UnaryKernel(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                const std::shared_ptr<TextureHolder>& destination, const Options& options,
                const ChannelTransform& transform, bool wait_until_completed, const std::string& library_path);
    ~UnaryKernel() override;

    using PassKernel::process;
    void process() override;

    virtual void set_options(const Options& options);
    virtual const Options& get_options() const;
    virtual Options& get_options();
    virtual void set_user_data(const std::optional<std::any>& user_data);
    void set_transform(const ChannelTransform& transform);

private:
    std::shared_ptr<impl::UnaryKernelImpl> unary_;
};

class GaussianBlur : public UnaryKernel {
public:
    GaussianBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                 const std::shared_ptr<TextureHolder>& destination, const float4& radius,
                 const ChannelTransform& transform, int edge_mode, float accuracy, bool wait_until_completed,
                 const std::string& library_path);
    // One radius for red, green and blue; alpha is left alone.
    GaussianBlur(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
                 const std::shared_ptr<TextureHolder>& destination, float radius,
                 const ChannelTransform& transform, int edge_mode, float accuracy, bool wait_until_completed,
                 const std::string& library_path);
    GaussianBlur(const void* command_queue, const float4& radius, const ChannelTransform& transform,
                 int edge_mode, float accuracy, bool wait_until_completed, const std::string& library_path);
    GaussianBlur(const void* command_queue, float radius, const ChannelTransform& transform, int edge_mode,
                 float accuracy, bool wait_until_completed, const std::string& library_path);

    // Replaces the four radii and keeps the accuracy; throws std::bad_any_cast when the user data
    // is not a GaussianBlurOptions.
    void update_weights(const float4& radius);
};

} // namespace celluvia
