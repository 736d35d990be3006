#include "processor/grain_timer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace celluvia::processor {
namespace {

// Render threads of two effect instances draw at once; every draw stays in [0, 1) and the
// engine's state is never torn (run under ThreadSanitizer to see the lock at work).
TEST(GrainTimer, ConcurrentDrawsStayInRange)
{
    grain_timer::fix(std::nullopt);
    constexpr int per_thread = 20000;
    std::vector<std::vector<double>> draws(4);
    std::vector<std::thread> threads;
    for (auto& out : draws)
        threads.emplace_back([&out] {
            out.reserve(per_thread);
            for (int i = 0; i < per_thread; ++i)
                out.push_back(i % 2 ? grain_timer::draw() : static_cast<double>(grain_timer::next()));
        });
    for (auto& thread : threads)
        thread.join();
    double sum = 0.0;
    for (const auto& out : draws)
        for (double v : out) {
            ASSERT_GE(v, 0.0);
            ASSERT_LE(v, 1.0);
            sum += v;
        }
    EXPECT_NEAR(sum / (4.0 * per_thread), 0.5, 0.01);
    EXPECT_NE(draws[0], draws[1]);
}

TEST(GrainTimer, FixedTimerUntilCleared)
{
    grain_timer::fix(0.25f);
    EXPECT_EQ(grain_timer::next(), 0.25f);
    EXPECT_EQ(grain_timer::next(), 0.25f);
    grain_timer::fix(std::nullopt);
    const float a = grain_timer::next();
    const float b = grain_timer::next();
    EXPECT_NE(a, b);
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 1.0f);
}

} // namespace
} // namespace celluvia::processor
