// Weight generators of the separable convolution.

#include "celluvia/gpu/convolution.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace celluvia {

// Fills n Gaussian taps centred on index floor(n / 2) and normalises them to sum 1. For n = 3 and
// sigma = 1 the raw taps 0.607, 1, 0.607 become about 0.274, 0.452, 0.274.
void make_gaussian_weights(std::vector<float>& weights, size_t n, float sigma)
{
    weights.resize(n);
    const float half = std::floor(static_cast<float>(n) / 2.0f);
    float sum = 0.0f;
    for (size_t k = 0; k < n; ++k) {
        const float t = (static_cast<float>(k) - half) / sigma;
        weights[k] = std::exp(-0.5f * t * t);
        sum += weights[k];
    }
    if (sum > 0.0f) {
        for (auto& w : weights) w /= sum;
    }
}

// Appends 2k + 1 taps for offsets -k to k without clearing the vector, and normalises only the
// appended ones. For sigma = 2: support 3, a = ceil(1.5) = 2, k = 3, so seven taps from -3 to 3.
void make_quadratic_bspline_weights(float sigma, std::vector<float>& weights)
{
    const float support = 1.5f * sigma;
    const int a = static_cast<int>(std::ceil(std::ceil(support) * 0.5f));
    const int k = (a % 2 != 0) ? a : a + 1;
    const size_t first = weights.size();
    float sum = 0.0f;
    for (int c = -k; c <= k; ++c) {
        const float x = static_cast<float>(c);
        float w = 0.0f;
        if (x < -support || x > support) {
            w = 0.0f;
        } else if (x < -0.5f * sigma) {
            w = 0.5f * (x + support) * (x + support);
        } else if (x <= 0.5f * sigma) {
            const float d = x - 4.0f * sigma / 3.0f;
            w = 0.5f * d * d;
        } else {
            w = 0.5f * (x - support) * (x - support);
        }
        weights.push_back(w);
        sum += w;
    }
    if (sum > 0.0f) {
        for (size_t i = first; i < weights.size(); ++i) weights[i] /= sum;
    }
}

// Fills the channel's Gaussian taps and returns the scale to apply; the vector is cleared first,
// so an early return means no weights. A radius above 17 is halved until it fits, doubling the
// factor each time: radius 40 becomes 10 with factor 4 and sigma 5. Accuracy 0.001 then gives a
// reach of 19 and a bound of 20, the radius bound is 6 * 4 - 1 = 23, so there are 23 taps and a
// return of 0.25.
float gaussian_blur_weights(int channel, std::vector<float>& weights, const std::optional<std::any>& user_data)
{
    weights.clear();
    if (!user_data.has_value()) return 1.0f;
    const auto& options = std::any_cast<const GaussianBlurOptions&>(*user_data);
    if (channel < 0 || channel > 3) throw std::out_of_range("gaussian_blur_weights: channel index out of range");

    float r = options.radius[static_cast<arma::uword>(channel)];
    // A radius that is no number blurs nothing rather than sizing a kernel from garbage.
    if (r == 0.0f || !std::isfinite(r)) return 1.0f;
    float factor = 1.0f;
    while (r > 17.0f) {
        r *= 0.5f;
        factor *= 2.0f;
    }
    const float sigma = r * 0.5f;
    const float reach = std::ceil(std::sqrt(-2.0f * std::log(options.accuracy)) * sigma);
    // An accuracy outside (0, 1) has no cut level; the radius bound alone sizes the kernel then.
    const int accuracy_bound = std::isfinite(reach) ? static_cast<int>(reach) + 1 : 0;
    const int radius_bound = static_cast<int>(std::ceil(sigma + 1.0f)) * 4 - 1;
    int n = std::max(accuracy_bound, radius_bound);
    // The count is kept odd so there is a centre tap; any count below 4 becomes 3.
    if (n % 2 == 0) n += 1;
    if (n < 4) n = 3;
    make_gaussian_weights(weights, static_cast<size_t>(n), sigma);
    return 1.0f / factor;
}

} // namespace celluvia
