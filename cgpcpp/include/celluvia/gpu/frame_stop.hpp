#pragma once
// Whether the frame a thread renders is still wanted. A host drops frames it no longer needs (a
// scrubbed timeline, a parameter changed mid-render); the render entry puts the host's question in
// place for the render, and the chain asks it between its stages and while a frame waits (for a
// queue, a rest after a refused build, its turn at memory, released memory). Renders on other threads,
// and work outside a render, ask nothing: they are never stopped.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace celluvia::frame_stop {

// Thrown where a frame stops because it is no longer wanted. Not a failure, and no std::exception, so
// that no handler turns it into one: what the frame holds is given back on the way out, and its
// output is left unfinished.
struct stopped {};

// The longest a wait goes without asking.
inline constexpr std::chrono::milliseconds check_interval{50};

// Puts `wanted_no_more` in place as this thread's question for its lifetime (a render nested in
// another's hides the outer one's). Once it has said yes it is not asked again.
class Scope {
public:
    explicit Scope(std::function<bool()> wanted_no_more);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

    // Whether an ask during the scope was answered yes.
    bool stopped() const { return stopped_; }

private:
    friend bool requested() noexcept;
    std::function<bool()> ask_;
    bool stopped_ = false;
    Scope* outer_ = nullptr;
};

// Asks this thread's question; false without one, or when asking fails.
bool requested() noexcept;

// Throws stopped when requested() says so.
void check();

// condition_variable::wait_until for a frame's waits: until `done` holds (true) or `until` has passed
// (false), asking at least every check_interval whether the frame is still wanted. The asking calls
// the host, so the lock is let go meanwhile; stopped is thrown with the lock held again.
template <class Done>
bool wait_until(std::condition_variable& changed, std::unique_lock<std::mutex>& hold,
                std::chrono::steady_clock::time_point until, Done done)
{
    for (;;) {
        if (done())
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        hold.unlock();
        const bool stop = requested();
        hold.lock();
        if (stop)
            throw stopped{};
        changed.wait_until(hold, std::min(until, now + check_interval), done);
    }
}

} // namespace celluvia::frame_stop
