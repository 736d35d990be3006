#pragma once
// One value per rendered frame along a random path fixed at keyframes, linear in between.
// Film breath and gate weave take their per-frame values from such curves.

#include <memory>

namespace celluvia {

class RandomTimeCurve {
public:
    // A step below 1 counts as 1; the first next() draws the first cycle.
    RandomTimeCurve(float min, float max, float base, int step, int repeats);
    virtual ~RandomTimeCurve();

    RandomTimeCurve(const RandomTimeCurve&) = delete;
    RandomTimeCurve& operator=(const RandomTimeCurve&) = delete;

    virtual float get_min() const;
    virtual float get_max() const;
    // Changing any of the four restarts the cycle at the base value.
    virtual void set_range(float min, float max, int step, int repeats);
    // The value of the current frame; advances the curve by one frame.
    virtual float next();

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace celluvia
