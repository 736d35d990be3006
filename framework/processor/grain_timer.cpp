/*
 * Supplies the film-grain timer from one random engine and one uniform distribution shared by the
 * whole process, kept in a function-local static. Every call takes the same mutex. draw() always
 * samples the engine. next() returns the override set by fix() while one is present, and otherwise
 * a sample.
 */
#include "processor/grain_timer.hpp"

#include <mutex>
#include <random>

namespace celluvia::processor::grain_timer {
namespace {

struct Source {
    std::mutex mutex;
    std::mt19937 engine{std::random_device{}()};
    std::uniform_real_distribution<double> uniform{0.0, 1.0};
    std::optional<float> fixed;
};

Source& source()
{
    static Source instance;
    return instance;
}

} // namespace

double draw()
{
    Source& s = source();
    const std::lock_guard lock(s.mutex);
    return s.uniform(s.engine);
}

float next()
{
    Source& s = source();
    const std::lock_guard lock(s.mutex);
    // A fixed value returns without advancing the engine, so clearing it resumes the same random
    // sequence.
    if (s.fixed)
        return *s.fixed;
    return static_cast<float>(s.uniform(s.engine));
}

void fix(std::optional<float> value)
{
    Source& s = source();
    const std::lock_guard lock(s.mutex);
    s.fixed = value;
}

} // namespace celluvia::processor::grain_timer
