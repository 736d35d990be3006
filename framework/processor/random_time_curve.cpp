/*
 * Produces the per-frame values of RandomTimeCurve through a private implementation held by a
 * shared pointer; the public methods only forward to it. A cycle is repeats segments of step
 * frames: keyframes sit every step entries of a sample table, the first holding base and the
 * others drawn between min and max, and next interpolates linearly between neighbours. One mutex
 * guards all state, so set_range may run on another thread while frames call next. Emptying the
 * table in set_range makes the following next draw a new cycle.
 */
#include "processor/random_time_curve.hpp"

#include <cstdint>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <vector>

namespace celluvia {

// The interface the public class forwards to; RandomTimeCurveImpl below is its implementation.
class RandomTimeCurve::Impl {
public:
    virtual ~Impl() = default;
    virtual float get_min() const = 0;
    virtual float get_max() const = 0;
    virtual void set_range(float min, float max, int step, int repeats) = 0;
    virtual float next() = 0;
};

namespace {

// Below 1 the interpolation would read past the keyframe table.
int at_least_one(int v) { return v < 1 ? 1 : v; }

template <class Distribution>
class RandomTimeCurveImpl final : public RandomTimeCurve::Impl {
public:
    RandomTimeCurveImpl(float min, float max, float base, int step, int repeats)
        : min_(min), max_(max), base_(base), step_(at_least_one(step)), repeats_(at_least_one(repeats))
    {
    }

    // Read under the shared lock: set_range may store a new range from another thread.
    float get_min() const override
    {
        std::shared_lock lock(mutex_);
        return min_;
    }

    float get_max() const override
    {
        std::shared_lock lock(mutex_);
        return max_;
    }

    void set_range(float min, float max, int step, int repeats) override
    {
        std::unique_lock lock(mutex_);
        step = at_least_one(step);
        repeats = at_least_one(repeats);
        // A NaN on either side compares unequal, so it counts as a change.
        const bool range_changed = !(min == min_) || !(max == max_);
        if (range_changed) {
            min_ = min;
            max_ = max;
        }
        if (range_changed || step != step_ || repeats != repeats_)
            samples_.clear();
        step_ = step;
        repeats_ = repeats;
    }

    float next() override
    {
        std::unique_lock lock(mutex_);
        const int n = step_;
        const int r = repeats_;
        // Redraws on the first call (counter_ 0), at the end of a cycle (counter_ reaches n * r)
        // and after set_range emptied the table. Example, n = 4, r = 2: calls 0 to 3 read
        // keyframes 0 and 4 with t = 0, 0.25, 0.5 and 0.75. Call 4 moves block_ to 4, and call 8
        // redraws, so the value returns to base.
        if (counter_ < n * r && counter_ != 0 && !samples_.empty()) {
            if (counter_ % n == 0)
                block_ += n;
        } else {
            regenerate(n, r);
        }
        const float a = samples_[static_cast<size_t>(block_)];
        const float b = samples_[static_cast<size_t>(block_ + n)];
        const float t = static_cast<float>(counter_ - block_) / static_cast<float>(n);
        ++counter_;
        // At a keyframe the value is the keyframe itself, even when the next one is not finite.
        return t == 0.0f ? a : a + (b - a) * t;
    }

private:
    void regenerate(int n, int r)
    {
        std::random_device device;
        std::mt19937 engine(device());
        // n * r + n entries hold the r + 1 keyframes at 0, n, ..., n * r that r segments need. The
        // entries between them stay 0, and next never reads them, since block_ + n is at most n *
        // r.
        const size_t count = static_cast<size_t>(n) * static_cast<size_t>(r) + static_cast<size_t>(n);
        samples_.assign(count, 0.0f);
        for (size_t i = 0; i < count; i += static_cast<size_t>(n)) {
            if (i == 0 || i == count - 1)
                samples_[i] = base_;
            else
                samples_[i] = draw(engine);
        }
        // Both start at zero, so the read that follows a redraw takes keyframe 0, the base, with t
        // = 0.
        counter_ = 0;
        block_ = 0;
    }

    // min + (max - min) * u / 2^32 for one 32-bit engine output, kept below max.
    float draw(std::mt19937& engine) const
    {
        const double u = static_cast<double>(static_cast<uint32_t>(engine())) / 4294967296.0;
        return static_cast<float>(static_cast<double>(min_) + (static_cast<double>(max_) - min_) * u);
    }

    float min_;
    float max_;
    float base_;
    int step_;
    int repeats_;
    int counter_ = 0;
    int block_ = 0;
    std::vector<float> samples_;
    // Mutable so that the const getters can take the shared lock.
    mutable std::shared_mutex mutex_;
};

} // namespace

// Copying is deleted in the header, so each curve owns its implementation and draws its own
// sequence.
RandomTimeCurve::RandomTimeCurve(float min, float max, float base, int step, int repeats)
    : impl_(std::make_shared<RandomTimeCurveImpl<std::uniform_real_distribution<float>>>(min, max, base, step,
                                                                                          repeats))
{
}

RandomTimeCurve::~RandomTimeCurve() = default;

float RandomTimeCurve::get_min() const { return impl_->get_min(); }
float RandomTimeCurve::get_max() const { return impl_->get_max(); }
void RandomTimeCurve::set_range(float min, float max, int step, int repeats)
{
    impl_->set_range(min, max, step, repeats);
}
float RandomTimeCurve::next() { return impl_->next(); }

} // namespace celluvia
