#pragma once
// The film-grain generator's timer: one random engine for the process, seeded once from the
// system's random device. Render threads of different effect instances draw from it at once, so
// every draw is taken under a lock.

#include <optional>

namespace celluvia::processor::grain_timer {

// A uniform draw over [0, 1): two consecutive 32-bit outputs u1, u2 of the engine give
// (u1 + u2 x 2^32) / 2^64.
double draw();

// The next generator timer: a draw converted to float, or the fixed value while one is set.
float next();

// Test seam: every later timer is `value` until it is cleared with std::nullopt.
void fix(std::optional<float> value);

} // namespace celluvia::processor::grain_timer
