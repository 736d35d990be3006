// The device choice's rules over a cache of its own: when a frame waits for a queue, when it does
// not, for how long, and when a failure takes a device out.

#include "render_devices.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace celluvia::ofx {
namespace {

using namespace std::chrono_literals;

// Devices of `queues` queues each; a device whose queues are all lent is busy (a further context
// refused), unless `grows` lets the next ask have one more.
class Queues final : public QueueSource {
public:
    Queues(size_t devices, size_t queues) : lent_(devices, std::vector<bool>(queues, false)) {}

    size_t count() override { return lent_.size(); }

    const void* take(size_t device) override
    {
        std::lock_guard hold(lock_);
        ++asks;
        auto& lent = lent_[device];
        for (size_t k = 0; k < lent.size(); ++k)
            if (!lent[k]) {
                lent[k] = true;
                return queue(device, k);
            }
        if (grows > 0) {
            --grows;
            lent.push_back(true);
            return queue(device, lent.size() - 1);
        }
        throw device_busy("its context cannot be made (error -5)");
    }

    void give_back(const void* q) override
    {
        std::lock_guard hold(lock_);
        const auto value = reinterpret_cast<uintptr_t>(q) - 1;
        lent_[value / 1000][value % 1000] = false;
    }

    void retire(const void* q, const device_error&) override
    {
        give_back(q);
        std::lock_guard hold(lock_);
        ++retired;
    }

    std::string describe(size_t device) override { return "device \"Fake " + std::to_string(device) + "\""; }

    int asks = 0;
    int retired = 0;
    int grows = 0;

private:
    static const void* queue(size_t device, size_t k) { return reinterpret_cast<const void*>(device * 1000 + k + 1); }
    std::mutex lock_;
    std::vector<std::vector<bool>> lent_;
};

struct Choice {
    explicit Choice(size_t devices, size_t queues, std::chrono::milliseconds limit = 20s)
        : source(devices, queues), devices(source, {}, nullptr, limit)
    {
    }

    std::unique_ptr<RenderDevices::Frame> frame()
    {
        std::vector<size_t> turn;
        for (size_t i = 0; i < devices.count(); ++i) turn.push_back(i);
        return std::make_unique<RenderDevices::Frame>(devices, turn, [this](const std::string& naming,
                                                                           const device_error&) {
            std::lock_guard hold(lock);
            left_out.push_back(naming);
        });
    }

    // The frame's failure text; none when it got a queue.
    static std::optional<std::string> take(RenderDevices::Frame& f)
    {
        try {
            f.take();
            return std::nullopt;
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
    }

    Queues source;
    RenderDevices devices;
    std::mutex lock;
    std::vector<std::string> left_out;
};

// Every queue held by other renders and no further context to be had: the frame waits, takes the
// first queue that comes back, and asks the cache again only once one has come back.
TEST(RenderDevices, AFrameFindingEveryQueueLentWaitsForOneToComeBack)
{
    Choice c(1, 16);
    std::vector<std::unique_ptr<RenderDevices::Frame>> held;
    for (int k = 0; k < 16; ++k) {
        held.push_back(c.frame());
        ASSERT_EQ(Choice::take(*held.back()), std::nullopt);
    }
    auto waiting = c.frame();
    std::latch asked(1);
    auto result = std::async(std::launch::async, [&] {
        asked.count_down();
        return Choice::take(*waiting);
    });
    asked.wait();
    std::this_thread::sleep_for(100ms); // let it reach its wait; its result does not depend on it
    held[3]->give_back();
    EXPECT_EQ(result.get(), std::nullopt);
    EXPECT_NE(waiting->queue(), nullptr);
    EXPECT_LE(c.source.asks, 16 + 3);
    EXPECT_TRUE(c.left_out.empty());
}

// A render inside another's message callback, on the thread that holds queues of the device: it
// never waits for a queue that only its own thread could give back, and its text names the device.
TEST(RenderDevices, ARenderOnAThreadHoldingTheDevicesQueuesDoesNotWaitForThem)
{
    Choice c(1, 4, 2s);
    std::vector<std::unique_ptr<RenderDevices::Frame>> held;
    for (int k = 0; k < 4; ++k) {
        held.push_back(c.frame());
        ASSERT_EQ(Choice::take(*held.back()), std::nullopt);
    }
    auto inner = c.frame();
    const auto text = Choice::take(*inner);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("device \"Fake 0\": all its queues are in use, and its context cannot be made (error -5)"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->find("after a wait"), std::string::npos) << *text;
}

// No queue comes back within the limit: the frame fails naming the device, the wait, and why no
// further context could be had. The queues come back later, so that a wait without end returns.
TEST(RenderDevices, AWaitEndsAtItsLimit)
{
    Choice c(1, 2, 300ms);
    std::promise<void> release;
    std::latch holding(1);
    std::thread holder([&] {
        auto a = c.frame(), b = c.frame();
        a->take();
        b->take();
        holding.count_down();
        release.get_future().wait_for(10s);
    });
    holding.wait();
    auto f = c.frame();
    const auto text = Choice::take(*f);
    release.set_value();
    holder.join();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("device \"Fake 0\": all its queues are in use after a wait of 300 ms, and its context "
                         "cannot be made (error -5)"),
              std::string::npos)
        << *text;
}

// A build refused on a further context, decided by what else is known of the device: before any
// frame has prepared on it, while another frame prepares (the first context's build still runs),
// it waits to know; when that frame prepares, the device stays; when it fails too, the device is
// left out, once. On a device that has prepared a frame, the failing context goes and the frame
// tries the device once more at once, as nothing lent could come back.
TEST(RenderDevices, ABuildRefusedOnAFurtherContextTakesNoDeviceThatCanBuild)
{
    const device_error refused("Unable to build OpenCL program (error -5)", "its program does not build");
    for (const bool first_builds : {true, false}) {
        SCOPED_TRACE(first_builds);
        Choice c(1, 1);
        c.source.grows = 1;
        auto first = c.frame();
        ASSERT_EQ(Choice::take(*first), std::nullopt);
        auto further = c.frame();
        std::latch deciding(1);
        auto decided = std::async(std::launch::async, [&]() -> std::optional<std::string> {
            if (Choice::take(*further))
                return "no further queue";
            deciding.count_down();
            further->failed(refused);
            return c.devices.why_left_out(0);
        });
        deciding.wait();
        std::this_thread::sleep_for(100ms); // the refusal lands before the first frame's preparation ends
        first->prepared(first_builds);
        const auto why = decided.get();
        EXPECT_EQ(why.has_value(), !first_builds);
        EXPECT_EQ(c.left_out.size(), first_builds ? 0u : 1u);
        EXPECT_EQ(c.source.retired, 1);
    }

    Choice c(1, 1);
    auto built = c.frame();
    ASSERT_EQ(Choice::take(*built), std::nullopt);
    built->prepared(true);
    built->give_back();
    auto f = c.frame();
    ASSERT_EQ(Choice::take(*f), std::nullopt);
    f->failed(refused);
    EXPECT_EQ(Choice::take(*f), std::nullopt);
    EXPECT_TRUE(c.left_out.empty());
}

// Two devices of one queue each, and two threads each holding the queue of one of them that render
// again from inside their render (a host's message callback): neither waits for the other's queue,
// which would come back only once that thread's inner render had ended. Both are told at once that
// every queue is in use, never after a wait.
TEST(RenderDevices, ARenderOnAThreadHoldingAnyDevicesQueueDoesNotWait)
{
    Choice c(2, 1, 2s);
    std::latch holding(2);
    std::latch asked(2);
    const auto outer_then_inner = [&](size_t first) -> std::optional<std::string> {
        RenderDevices::Frame outer(c.devices, {first, 1 - first}, nullptr);
        outer.take();
        holding.arrive_and_wait();
        RenderDevices::Frame inner(c.devices, {1 - first, first}, nullptr);
        auto told = Choice::take(inner);
        // The outer queues go back only once both inner renders have asked.
        asked.arrive_and_wait();
        return outer.device() == first ? told : "the outer render took the other device";
    };
    auto a = std::async(std::launch::async, outer_then_inner, 0);
    auto b = std::async(std::launch::async, outer_then_inner, 1);
    for (auto* told : {&a, &b}) {
        const auto text = told->get();
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find("all its queues are in use, and"), std::string::npos) << *text;
        EXPECT_EQ(text->find("after a wait"), std::string::npos) << *text;
    }
}

// A device resting after a refused build is told at once, though other renders hold its queues.
TEST(RenderDevices, ARestingDeviceIsToldAtOnce)
{
    class Resting final : public QueueSource {
    public:
        size_t count() override { return 1; }
        const void* take(size_t) override
        {
            if (lent_ == 0) {
                ++lent_;
                return this;
            }
            throw device_resting("its program build was refused (error -5), built again in 250 ms");
        }
        void give_back(const void*) override { --lent_; }
        void retire(const void*, const device_error&) override { --lent_; }
        std::string describe(size_t) override { return "device \"Fake\""; }

    private:
        std::atomic<int> lent_{0};
    } source;
    RenderDevices devices(source, {}, nullptr, 20s);
    std::latch held(1);
    std::latch done(1);
    std::thread holder([&] {
        RenderDevices::Frame f(devices, {0}, nullptr);
        f.take();
        held.count_down();
        done.wait();
    });
    held.wait();
    RenderDevices::Frame f(devices, {0}, nullptr);
    const auto text = Choice::take(f);
    done.count_down();
    holder.join();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("device \"Fake\": its program build was refused (error -5), built again in 250 ms"),
              std::string::npos)
        << *text;
}

// A device resting after a refused build for a short while, and another of one queue: a frame
// that holds no queue waits the short rest out and then takes the device's queue; one on a thread
// holding the other device's queue, or one meeting a longer rest, is told at once, the device asked
// once.
TEST(RenderDevices, AShortRestIsWaitedOutByAFrameHoldingNoQueue)
{
    class Resting final : public QueueSource {
    public:
        explicit Resting(bool short_rest)
            : short_rest_(short_rest), until_(std::chrono::steady_clock::now() + 50ms)
        {
        }
        size_t count() override { return 2; }
        const void* take(size_t device) override
        {
            if (device == 1)
                return other_.exchange(true) ? nullptr : &other_;
            ++asks;
            if (std::chrono::steady_clock::now() < until_)
                throw device_resting("its program build was refused (error -5), built again in 50 ms", until_,
                                     short_rest_);
            return this;
        }
        void give_back(const void* q) override
        {
            if (q == &other_)
                other_ = false;
        }
        void retire(const void*, const device_error&) override {}
        std::string describe(size_t device) override { return "device \"Fake " + std::to_string(device) + "\""; }

        std::atomic<int> asks{0};

    private:
        const bool short_rest_;
        const std::chrono::steady_clock::time_point until_;
        std::atomic<bool> other_{false};
    };
    const struct {
        const char* name;
        bool short_rest;
        bool holding;
        bool waits;
    } rows[] = {
        {"short rest", true, false, true},
        {"short rest, a queue held", true, true, false},
        {"longer rest", false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Resting source(row.short_rest);
        RenderDevices devices(source, {}, nullptr, 20s);
        std::optional<RenderDevices::Frame> outer;
        if (row.holding) {
            outer.emplace(devices, std::vector<size_t>{1}, nullptr);
            ASSERT_NE(outer->take(), nullptr);
        }
        RenderDevices::Frame f(devices, {0}, nullptr);
        const auto told = Choice::take(f);
        if (row.waits) {
            EXPECT_EQ(told, std::nullopt);
            EXPECT_EQ(f.queue(), &source);
            EXPECT_GE(source.asks, 2);
            continue;
        }
        ASSERT_TRUE(told.has_value());
        EXPECT_NE(told->find("device \"Fake 0\": its program build was refused (error -5), built again in 50 ms"),
                  std::string::npos)
            << *told;
        EXPECT_EQ(source.asks, 1);
    }
}

} // namespace
} // namespace celluvia::ofx
