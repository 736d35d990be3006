// Frames in flight on one device and their turns at its memory: a frame short of memory waits for
// the others there to end and then renders alone, frames that come meanwhile wait for it, two short
// frames never wait for each other, and a frame that cannot wait, or whose wait runs out, is told.
// The pauses below only give a wrong frame the time to go ahead; nothing asserts a time.

#include "gpu_test_support.hpp"
#include "rerun_preloaded.hpp"

#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_memory.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/hash.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <thread>
#include <vector>

namespace celluvia {
namespace {

using frame_memory::Frame;
using Turn = Frame::Turn;
using namespace std::chrono_literals;

// Never met in these tests but by a frame that waits wrongly.
constexpr std::chrono::milliseconds long_limit = 20s;
constexpr auto pause = 300ms;

// Alone, it asks again a few times for frames of other accounts, which it cannot see, and then does
// not fit; the tests' account has a folder for the lock files, so its other processes were seen.
TEST(FrameMemory, AFrameShortWithNoOtherInFlightRendersAgainAloneAFewTimesThenDoesNotFit)
{
    Frame frame(test::queue(), long_limit);
    EXPECT_EQ(frame.short_of_memory(), Turn::again);
    for (int retry = 0; retry < Frame::alone_retries; ++retry)
        EXPECT_EQ(frame.short_of_memory(), Turn::again);
    EXPECT_EQ(frame.short_of_memory(), Turn::alone_in_account);
    EXPECT_EQ(Frame::told(Turn::alone, long_limit), "; no other frame of this process was rendering on the device");
    EXPECT_EQ(Frame::told(Turn::alone_in_account, long_limit),
              "; no other frame of this account was rendering on the device");
}

// The lock files' folder is the account's alone: one open to its group or to others is not used, and
// the account's turns then go without a lock file rather than share one that another account can
// hold. What a frame short alone tells says whose frames it could see. The runtime folder is looked
// at first, then the cache folder, and the lock files lie in their "celluvia" folder; each row runs
// in a process of its own, which finds its folder at its first frame.
TEST(FrameMemory, ALockFolderOpenToGroupOrOthersIsNotUsed)
{
    if (const char* seen = std::getenv("CELLUVIA_TEST_ROW")) {
        Frame frame(test::queue(), long_limit);
        Turn turn = Turn::again;
        for (int tries = 0; tries <= Frame::alone_retries + 1 && turn == Turn::again; ++tries)
            turn = frame.short_of_memory();
        const Turn told = std::string(seen) == "account" ? Turn::alone_in_account : Turn::alone;
        EXPECT_EQ(Frame::told(turn, long_limit), Frame::told(told, long_limit));
        return;
    }
    namespace fs = std::filesystem;
    using fs::perms;
    const char* cache = std::getenv("XDG_CACHE_HOME");
    ASSERT_NE(cache, nullptr) << "the tests give each case a cache folder of its own";
    const struct {
        const char* name;
        std::optional<perms> runtime; // XDG_RUNTIME_DIR
        std::optional<perms> lock_folder; // "celluvia" in XDG_CACHE_HOME
        const char* seen;
    } rows[] = {
        {"a private lock folder", std::nullopt, perms::owner_all, "account"},
        {"a lock folder open to the group", std::nullopt, perms::owner_all | perms::group_all, "process"},
        {"a lock folder open to all", std::nullopt, perms::all, "process"},
        {"a private runtime folder", perms::owner_all, std::nullopt, "account"},
        {"a runtime folder open to the group", perms::owner_all | perms::group_all, std::nullopt, "process"},
        {"a runtime folder open to all", perms::all, std::nullopt, "process"},
    };
    int row_number = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path root = fs::path(cache) / "lock-folder-rows" / std::to_string(++row_number);
        fs::remove_all(root);
        const auto made = [](const fs::path& folder, perms mode) {
            fs::create_directories(folder);
            fs::permissions(folder, mode);
            return folder.string();
        };
        // Without a folder of the row's, none at all: no home to fall back on either.
        std::string runtime, cache_home;
        if (row.runtime)
            runtime = made(root / "runtime", *row.runtime);
        if (row.lock_folder)
            cache_home = fs::path(made(root / "cache" / "celluvia", *row.lock_folder)).parent_path();
        EXPECT_EQ(test::rerun({{"CELLUVIA_TEST_ROW", row.seen},
                               {"XDG_RUNTIME_DIR", runtime},
                               {"XDG_CACHE_HOME", cache_home},
                               {"HOME", ""}}),
                  0);
    }
}

// The device's lock file opened anew, as another process of the account opens it: the bytes it
// holds are another process's frames as this process sees them.
class OtherProcess {
public:
    OtherProcess()
    {
        { Frame opens(test::queue(), long_limit); }
        const char* cache = std::getenv("XDG_CACHE_HOME");
        EXPECT_NE(cache, nullptr) << "the tests give each case a cache folder of its own";
        if (cache == nullptr)
            return;
        const std::filesystem::path lock_file = std::filesystem::path(cache) / "celluvia" /
                                                ("device-memory-" + fnv1a_64_text(impl::machine_device_name(test::queue())) + ".lock");
        fd_ = ::open(lock_file.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd_, 0);
    }
    ~OtherProcess()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    OtherProcess(const OtherProcess&) = delete;
    OtherProcess& operator=(const OtherProcess&) = delete;

    // Takes (or with F_UNLCK lets go of) byte `byte` of the file.
    bool set(short type, off_t byte)
    {
        struct flock r = range(type, byte);
        return ::fcntl(fd_, F_OFD_SETLK, &r) == 0;
    }
    // Whether the frames of the test's process hold the byte in a way that keeps `type` out.
    bool frames_hold(short type, off_t byte)
    {
        struct flock r = range(type, byte);
        return ::fcntl(fd_, F_OFD_GETLK, &r) == 0 && r.l_type != F_UNLCK;
    }

private:
    static struct flock range(short type, off_t byte)
    {
        struct flock r {};
        r.l_type = type;
        r.l_whence = SEEK_SET;
        r.l_start = byte;
        r.l_len = 1;
        return r;
    }
    int fd_ = -1;
};

// Another process of the account keeps textures on the device between its frames (byte 2 of the
// device's lock file): a frame short alone waits, showing itself so that the other lets go, until
// the other has let go.
TEST(FrameMemory, AFrameShortAloneWaitsForWhatAnotherProcessKeepsBetweenItsFrames)
{
    OtherProcess other;
    ASSERT_TRUE(other.set(F_RDLCK, 2));

    std::atomic<bool> let_go{false};
    bool let_go_at_turn = false;
    Turn turn = Turn::waited_out;
    std::thread short_frame([&] {
        Frame frame(test::queue(), long_limit);
        turn = frame.short_of_memory();
        let_go_at_turn = let_go;
    });
    std::this_thread::sleep_for(pause);
    // What the other process sees of the waiting frame: a turn waited for, or a frame alone.
    EXPECT_TRUE(other.frames_hold(F_WRLCK, 1) || other.frames_hold(F_WRLCK, 0));
    let_go = true;
    EXPECT_TRUE(other.set(F_UNLCK, 2));
    short_frame.join();
    EXPECT_EQ(turn, Turn::again);
    EXPECT_TRUE(let_go_at_turn);
}

// A short frame's own queue may still use what it released: that work ends before it takes its
// place in the line, while the frame it waits for is still in flight.
struct Recorded : impl::Fence {
    using impl::Fence::Fence;
    bool done() override { return true; }
    void release() override {}
    void block() override
    {
        ++blocked;
        if (!holder_ended)
            blocked_before_turn = true;
    }
    static inline std::atomic<int> blocked{0};
    static inline std::atomic<bool> holder_ended{false}, blocked_before_turn{false};
};

TEST(FrameMemory, AShortFrameWaitsForItsQueuesWorkBeforeItsTurn)
{
    impl::replace_fence_maker_for_testing(
        [](const void* queue) -> std::shared_ptr<impl::Fence> { return std::make_shared<Recorded>(queue); });
    auto holder = std::make_unique<Frame>(test::queue(), long_limit);
    Turn turn = Turn::waited_out;
    std::thread short_frame([&] {
        Frame frame(test::queue(), long_limit);
        turn = frame.short_of_memory();
    });
    // The holder ends once the short frame has waited for its queue, or after long enough that a
    // frame that does not has shown it.
    for (int i = 0; i < 500 && Recorded::blocked == 0; ++i)
        std::this_thread::sleep_for(pause / 30);
    Recorded::holder_ended = true;
    holder.reset();
    short_frame.join();
    impl::replace_fence_maker_for_testing(nullptr);
    EXPECT_EQ(turn, Turn::again);
    EXPECT_GE(Recorded::blocked, 1);
    EXPECT_TRUE(Recorded::blocked_before_turn);
}

TEST(FrameMemory, AShortFrameWaitsForTheOthersToEndAndFramesThatComeMeanwhileWaitForIt)
{
    auto holder = std::make_unique<Frame>(test::queue(), long_limit);
    std::atomic<bool> holder_ended{false}, later_entered{false};
    bool holder_ended_at_turn = false, later_entered_while_alone = true;
    Turn turn = Turn::waited_out;
    std::thread short_frame([&] {
        Frame frame(test::queue(), long_limit);
        turn = frame.short_of_memory();
        holder_ended_at_turn = holder_ended;
        std::this_thread::sleep_for(pause);
        later_entered_while_alone = later_entered;
    });
    std::this_thread::sleep_for(pause);
    std::thread later([&] {
        Frame frame(test::queue(), long_limit);
        later_entered = true;
    });
    std::this_thread::sleep_for(pause);
    EXPECT_FALSE(later_entered);
    holder_ended = true;
    holder.reset();
    short_frame.join();
    later.join();
    EXPECT_EQ(turn, Turn::again);
    EXPECT_TRUE(holder_ended_at_turn);
    EXPECT_FALSE(later_entered_while_alone);
    EXPECT_TRUE(later_entered);
}

// Both took memory, neither can go on: each gives its memory back and renders in turn.
TEST(FrameMemory, FramesShortAtOnceRenderOneAfterTheOther)
{
    for (const int frames : {2, 4, 16}) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        std::latch in_flight(frames);
        std::atomic<int> again{0}, alone_at_once{0}, most_alone_at_once{0};
        std::vector<std::thread> threads;
        for (int i = 0; i < frames; ++i)
            threads.emplace_back([&] {
                Frame frame(test::queue(), long_limit);
                in_flight.arrive_and_wait();
                if (frame.short_of_memory() != Turn::again)
                    return;
                ++again;
                const int now = ++alone_at_once;
                for (int most = most_alone_at_once; now > most && !most_alone_at_once.compare_exchange_weak(most, now);) {
                }
                std::this_thread::sleep_for(10ms);
                --alone_at_once;
            });
        for (auto& t : threads) t.join();
        EXPECT_EQ(again, frames);
        EXPECT_EQ(most_alone_at_once, 1);
    }
}

// Frames in flight that run short one after another render in the order they ran short, whichever
// wakes first.
TEST(FrameMemory, ShortFramesAreServedFirstComeFirstServed)
{
    constexpr int frames = 6;
    auto holder = std::make_unique<Frame>(test::queue(), long_limit);
    std::latch in_flight(frames + 1);
    std::mutex lock;
    std::vector<int> served;
    std::vector<std::thread> threads;
    for (int i = 0; i < frames; ++i)
        threads.emplace_back([&, i] {
            Frame frame(test::queue(), long_limit);
            in_flight.arrive_and_wait();
            // In the line before the next runs short.
            std::this_thread::sleep_for(i * pause / 3);
            if (frame.short_of_memory() != Turn::again)
                return;
            std::lock_guard hold(lock);
            served.push_back(i);
        });
    in_flight.arrive_and_wait();
    std::this_thread::sleep_for(frames * pause / 3);
    holder.reset();
    for (auto& t : threads) t.join();
    std::vector<int> in_order(frames);
    std::iota(in_order.begin(), in_order.end(), 0);
    EXPECT_EQ(served, in_order);
}

// A frame rendered inside another on one thread (a host rendering from its message callback) enters
// at once while another thread's short frame waits: the short frame waits for the outer frame, which
// cannot end before the inner one.
TEST(FrameMemory, ANestedFrameEntersAtOnceWhileAShortFrameWaits)
{
    std::atomic<bool> inner_entered{false}, short_served{false};
    auto outer = std::make_unique<Frame>(test::queue(), long_limit);
    std::thread short_frame([&] {
        Frame frame(test::queue(), long_limit);
        short_served = frame.short_of_memory() == Turn::again;
    });
    std::this_thread::sleep_for(pause);
    std::thread watcher([&] {
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(inner_entered) << "the inner frame waits in the line";
    });
    {
        // Long enough for the watcher to see a wrong wait, short enough to end in the test's time.
        Frame inner(test::queue(), 5s);
        inner_entered = true;
        EXPECT_FALSE(short_served);
    }
    watcher.join();
    outer.reset();
    short_frame.join();
    EXPECT_TRUE(short_served);
}

TEST(FrameMemory, AFrameWhoseThreadRendersAnotherDoesNotWait)
{
    Frame outer(test::queue(), long_limit);
    Frame inner(test::queue(), long_limit);
    EXPECT_EQ(inner.short_of_memory(), Turn::nested);
    EXPECT_EQ(outer.short_of_memory(), Turn::nested);
}

TEST(FrameMemory, AWaitPastTheLimitIsTold)
{
    Frame holder(test::queue(), long_limit);
    Turn turn = Turn::again;
    std::thread([&] {
        Frame frame(test::queue(), 100ms);
        turn = frame.short_of_memory();
    }).join();
    EXPECT_EQ(turn, Turn::waited_out);
    EXPECT_EQ(Frame::told(turn, 100ms), "; the other frames on the device kept the memory through a wait of 100 ms");
    EXPECT_EQ(Frame::told(turn, 30s), "; the other frames on the device kept the memory through a wait of 30 s");
    // The holder renders on: a frame short now is not held up by the one that gave up.
    EXPECT_EQ(holder.short_of_memory(), Turn::again);
}

// A frame of another process waiting to render alone shows that it waits (its byte of the device's
// lock file), and new frames here wait while it does. Else frames that keep coming here hold the
// device through its whole wait, and it fails. Here frames come one after another on four threads,
// each in flight until a later one has come (or a while, when none comes), while a frame of
// another process runs short.
TEST(FrameMemory, AFrameOfAnotherProcessWaitingToRenderAloneIsNotOvertakenByNewFrames)
{
    if (std::getenv("CELLUVIA_TEST_ROW") != nullptr) {
        // The other process: its one frame, short, waits to render alone, at most a few seconds.
        Frame frame(test::queue(), 5s);
        EXPECT_EQ(frame.short_of_memory(), Turn::again);
        return;
    }
    std::atomic<bool> other_ended{false};
    std::atomic<int> entered{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            while (!other_ended) {
                Frame frame(test::queue(), long_limit);
                const int mine = ++entered;
                std::this_thread::sleep_for(10ms);
                for (int wait = 0; wait < 20 && entered == mine; ++wait)
                    std::this_thread::sleep_for(5ms);
            }
        });
    // Frames are in flight here before the other process starts.
    while (entered < 4)
        std::this_thread::sleep_for(1ms);
    const int status = test::rerun({{"CELLUVIA_TEST_ROW", "other"}});
    other_ended = true;
    for (auto& t : threads) t.join();
    EXPECT_EQ(status, 0) << "the other process's frame did not render";
}

// A new frame waits while another process's frame renders alone (holds byte 0 of the device's lock
// file alone), and renders once it has ended. That frame may have begun before the new one comes, or
// just after the new one looked whether one renders alone and found none: then the new frame's own
// take of the byte is refused. The lock-look stand-in, preloaded into a process of the test's own,
// lets the other frame in at that moment.
thread_local OtherProcess* begins_alone_at_look = nullptr; // once, on the new frame's thread
std::atomic<bool> began_alone{false};

TEST(FrameMemory, ANewFrameWaitsWhileAnotherProcessesFrameRendersAlone)
{
    if (std::getenv("CELLUVIA_TEST_ROW") == nullptr) {
        EXPECT_EQ(test::rerun_preloaded(CELLUVIA_LOCK_LOOKS_LIBRARY, {{"CELLUVIA_TEST_ROW", "preloaded"}}), 0);
        return;
    }
    for (const bool at_look : {false, true}) {
        SCOPED_TRACE(at_look ? "the other frame begins as the new one looks" : "the other frame renders alone first");
        OtherProcess other;
        began_alone = false;
        if (!at_look)
            began_alone = other.set(F_WRLCK, 0);
        std::atomic<bool> entered{false};
        bool shared = false;
        std::thread new_frame([&] {
            if (at_look)
                begins_alone_at_look = &other;
            Frame frame(test::queue(), long_limit);
            entered = true;
            // Counted in flight: the other process's next frame cannot render alone meanwhile.
            shared = other.frames_hold(F_WRLCK, 0);
        });
        for (int i = 0; i < 500 && !began_alone; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(began_alone) << "the other frame never began";
        std::this_thread::sleep_for(pause);
        EXPECT_FALSE(entered) << "the new frame came in while the other rendered alone";
        EXPECT_TRUE(other.set(F_UNLCK, 0));
        new_frame.join();
        EXPECT_TRUE(entered);
        EXPECT_TRUE(shared);
    }
}

// A frame waiting in the line holds no queue lent to it: it gives the queue back for the wait and
// takes one after, so that the frames it waits for, and any other, find the device's queues free.
// Frames that run short while one is in flight wait for their turns; frames that come while a short
// frame waits wait for it.
TEST(FrameMemory, FramesWaitingInTheLineHoldNoLentQueue)
{
    for (const bool newcomers : {false, true}) {
        SCOPED_TRACE(newcomers ? "new frames waiting for a short frame" : "short frames waiting for their turns");
        std::atomic<int> lent{0}, started{0};
        const Frame::LentQueue queues{[&] { --lent; }, [&] {
                                          ++lent;
                                          return test::queue();
                                      }};
        // Each frame is lent a queue before it comes in, and gives it back at its end.
        const auto lent_frame = [&](bool runs_short) {
            ++lent;
            ++started;
            Frame frame(test::queue(), long_limit, queues);
            if (runs_short) {
                EXPECT_EQ(frame.short_of_memory(), Turn::again);
            }
            --lent;
        };
        // Until `frames` have come and all wait with their queues given back, or long enough for
        // frames that hold them to show it.
        const auto all_wait_without_queues = [&](int frames) {
            for (int i = 0; i < 500 && (started < frames || lent != 0); ++i)
                std::this_thread::sleep_for(10ms);
            return started == frames && lent == 0;
        };
        auto holder = std::make_unique<Frame>(test::queue(), long_limit);
        std::vector<std::thread> threads;
        int frames = 0;
        if (newcomers) {
            threads.emplace_back(lent_frame, true);
            EXPECT_TRUE(all_wait_without_queues(++frames)) << "a short frame holds its queue in the line";
        }
        for (int i = 0; i < 4; ++i, ++frames)
            threads.emplace_back(lent_frame, !newcomers);
        EXPECT_TRUE(all_wait_without_queues(frames)) << lent << " queues held by frames waiting in the line";
        holder.reset();
        for (auto& t : threads) t.join();
        EXPECT_EQ(lent, 0);
    }
}

// The waits on the account's other processes (polls of the device's lock file) ask the host whether
// the frame is still wanted between polls: answered yes, the frame stops there instead of waiting
// out its limit. A new frame while another process's frame waits for its turn; a frame waiting to
// render alone for what another process keeps; a frame short alone, pausing before it asks again.
TEST(FrameMemory, TheWaitsOnOtherProcessesStopAtTheHostsAsk)
{
    enum class Wait { entering, alone, asking_again };
    for (const Wait wait : {Wait::entering, Wait::alone, Wait::asking_again}) {
        SCOPED_TRACE(wait == Wait::entering ? "a new frame"
                     : wait == Wait::alone  ? "a frame waiting to render alone"
                                            : "a frame short alone");
        OtherProcess other;
        // A turn waited for, or what a process keeps.
        if (wait != Wait::asking_again) {
            ASSERT_TRUE(other.set(F_RDLCK, wait == Wait::entering ? 1 : 2));
        }
        int asks = 0;
        bool stopped = false;
        std::thread([&] {
            // Never met by a frame that asks.
            constexpr auto limit = 5s;
            try {
                std::optional<Frame> frame;
                if (wait == Wait::asking_again) {
                    frame.emplace(test::queue(), limit);
                    ASSERT_EQ(frame->short_of_memory(), Turn::again);
                }
                frame_stop::Scope asked([&] { return ++asks > 0; });
                if (!frame)
                    frame.emplace(test::queue(), limit);
                frame->short_of_memory();
            } catch (const frame_stop::stopped&) {
                stopped = true;
            }
        }).join();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(asks, 1);
    }
}

} // namespace

// Called by the lock-look stand-in after a look that found a byte of a lock file free.
extern "C" __attribute__((visibility("default"))) void celluvia_test_byte_found_free(int, off_t byte)
{
    if (byte == 0 && begins_alone_at_look != nullptr)
        began_alone = std::exchange(begins_alone_at_look, nullptr)->set(F_WRLCK, 0);
}

} // namespace celluvia
