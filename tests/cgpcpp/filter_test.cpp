// Routing of the filter chain through its ping and pong textures, checked with kernels that
// record their source and destination and add one to red on the device.
#include "gpu_test_support.hpp"

#include "celluvia/gpu/TexturePool.hpp"
#include "celluvia/gpu/device_store.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace celluvia;

namespace {

struct Launch {
    std::shared_ptr<TextureHolder> source, destination;
};

struct RecordingKernel : Kernel {
    explicit RecordingKernel(std::vector<Launch>& runs)
        : Kernel(test::queue(), "kernel_test_add_one", nullptr, nullptr, false, ""), runs(runs)
    {
    }
    void process(const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination) override
    {
        runs.push_back({source, destination});
        Kernel::process(source, destination);
    }
    std::vector<Launch>& runs;
};

struct FilterTest : testing::Test {
    std::shared_ptr<Filter> make_chain(int kernels, std::shared_ptr<TextureHolder> source,
                                       std::shared_ptr<TextureHolder> destination)
    {
        auto filter = std::make_shared<Filter>(test::queue(), source, destination, false, "");
        for (int i = 0; i < kernels; ++i) {
            items.push_back(std::make_shared<RecordingKernel>(runs));
            filter->add(items.back(), true, true);
        }
        return filter;
    }
    float red_at_origin(const std::shared_ptr<TextureHolder>& texture) { return test::read(texture)[0]; }

    std::vector<Launch> runs;
    std::vector<std::shared_ptr<RecordingKernel>> items;
    std::shared_ptr<TextureHolder> source = test::make_texture(4, 4, std::vector<float>(64, 0.0f));
    std::shared_ptr<TextureHolder> destination = TextureHolder::Make(test::queue(), test::desc_2d(4, 4));
};

} // namespace

TEST_F(FilterTest, AllEnabledAlternatesAndTheLastItemWritesTheDestination)
{
    auto filter = make_chain(3, source, destination);
    filter->name = "Film Filter";
    filter->keep_intermediates = true;
    filter->process();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].source, source);
    EXPECT_EQ(runs[0].destination->get_desc().label, "Filter[Film Filter] ping texture");
    EXPECT_EQ(runs[0].destination->get_desc().mem_flags, TextureDesc::intermediate);
    EXPECT_EQ(runs[1].source, runs[0].destination);
    EXPECT_EQ(runs[1].destination->get_desc().label, "Filter[Film Filter] pong texture");
    EXPECT_EQ(runs[2].source, runs[1].destination);
    EXPECT_EQ(runs[2].destination, destination);
    EXPECT_EQ(red_at_origin(destination), 3.0f);
}

TEST_F(FilterTest, DisabledMiddleItemEndsWithACopyFromPong)
{
    auto filter = make_chain(3, source, destination);
    EXPECT_TRUE(filter->set_enable(items[1], false));
    filter->process();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].destination->get_desc().label, "Filter[" + filter->get_name() + "] ping texture");
    EXPECT_NE(runs[1].destination, destination);
    EXPECT_EQ(runs[1].destination->get_desc().label, "Filter[" + filter->get_name() + "] pong texture");
    EXPECT_EQ(red_at_origin(destination), 2.0f);
    EXPECT_FALSE(filter->set_enable(std::make_shared<RecordingKernel>(runs), false));
}

TEST_F(FilterTest, SmallerDestinationSizesTheIntermediates)
{
    auto small = TextureHolder::Make(test::queue(), test::desc_2d(2, 2));
    auto filter = make_chain(2, source, small);
    filter->process();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].destination->get_width(), 2u);
    EXPECT_EQ(runs[1].destination->get_width(), 2u);
    EXPECT_NE(runs[1].destination, small);
    EXPECT_EQ(red_at_origin(small), 2.0f);
}

TEST_F(FilterTest, EmittingToTheDestinationRunsInPlace)
{
    auto filter = make_chain(3, source, destination);
    filter->process(true);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].source, source);
    for (const auto& run : runs) EXPECT_EQ(run.destination, destination);
    EXPECT_EQ(runs[1].source, destination);
    EXPECT_EQ(red_at_origin(destination), 3.0f);
}

TEST_F(FilterTest, NestedFilterWritesIntoTheParentsTarget)
{
    auto outer = std::make_shared<Filter>(test::queue(), source, destination, false, "");
    auto inner = make_chain(2, nullptr, nullptr);
    auto first = std::make_shared<RecordingKernel>(runs);
    outer->add(first, true, true);
    outer->add(inner, true, true);
    outer->process();
    ASSERT_EQ(runs.size(), 3u);
    // The inner filter is the last item and the descriptions match: it writes the destination.
    EXPECT_EQ(runs[1].source, runs[0].destination);
    EXPECT_EQ(runs[1].destination, destination);
    EXPECT_EQ(runs[2].destination, destination);
    EXPECT_EQ(red_at_origin(destination), 3.0f);
}

TEST_F(FilterTest, EmptyAndDisabledChainsCopyTheSource)
{
    auto texels = test::pattern(4, 4);
    auto patterned = test::make_texture(4, 4, texels);
    Filter empty(test::queue(), patterned, destination, false, "");
    empty.process();
    EXPECT_EQ(test::read(destination), texels);
    Filter same(test::queue(), patterned, patterned, false, "");
    same.process();
    EXPECT_EQ(test::read(patterned), texels);

    auto other = TextureHolder::Make(test::queue(), test::desc_2d(4, 4));
    auto filter = make_chain(2, patterned, other);
    filter->set_enable(items[0], false);
    filter->set_enable(items[1], false);
    filter->process();
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(test::read(other), texels);
}

// The intermediates take the destination's description: without one the chain cannot run.
TEST_F(FilterTest, ItemsWithoutDestinationFailClearly)
{
    auto filter = make_chain(1, source, nullptr);
    try {
        filter->process();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Filter[" + filter->get_name() + "] has items but no destination texture");
    }
    EXPECT_TRUE(runs.empty());
    EXPECT_EQ(filter->get_name(), "celluvia::Filter");
    Filter no_source(test::queue(), nullptr, destination, false, "");
    no_source.process();
}

// The chain of the next render takes the intermediates the last one gave back, and still computes
// from its source.
TEST_F(FilterTest, IntermediatesAreKeptForTheNextRun)
{
    make_chain(3, source, destination)->process();
    ASSERT_EQ(runs.size(), 3u);
    const std::weak_ptr<TextureHolder> first_ping = runs[0].destination;
    const TextureHolder* ping = runs[0].destination.get();
    const TextureHolder* pong = runs[1].destination.get();
    runs.clear();
    items.clear(); // the kernels, which hold the textures they last ran on
    // The render's hold is given back; the pool keeps the textures, free again for this queue.
    EXPECT_TRUE(first_ping.expired());
    EXPECT_GE(texture_pool::free_count(test::queue()), 2u);
    make_chain(3, source, destination)->process();
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].destination.get(), ping);
    EXPECT_EQ(runs[1].destination.get(), pong);
    EXPECT_EQ(red_at_origin(destination), 3.0f);
}

// Only a texture no one holds is handed again, of the same description and label.
TEST(TexturePool, HandsOutFreeTexturesOfTheSameDescription)
{
    const void* q = test::queue();
    TextureDesc desc = test::desc_2d(4, 4);
    desc.label = "pool test";
    const size_t free_before = texture_pool::free_count(q);
    auto first = texture_pool::take(q, desc);
    auto second = texture_pool::take(q, desc);
    EXPECT_NE(first, second);
    const TextureHolder* kept = first.get();
    first.reset();
    EXPECT_EQ(texture_pool::free_count(q), free_before + 1);
    auto again = texture_pool::take(q, desc);
    EXPECT_EQ(again.get(), kept);

    TextureDesc smaller = test::desc_2d(2, 2);
    smaller.label = desc.label;
    TextureDesc relabelled = desc;
    relabelled.label = "other role";
    again.reset();
    for (const TextureDesc& other : {smaller, relabelled}) {
        auto texture = texture_pool::take(q, other);
        EXPECT_NE(texture.get(), kept);
        EXPECT_EQ(texture->get_width(), other.width);
    }
    second.reset();
    EXPECT_EQ(texture_pool::free_count(q), free_before + 4);
}

namespace {

// A new queue of the shared queue's context and device: queues of one context are not ordered
// with each other.
cl_command_queue another_queue()
{
    cl_context context = nullptr;
    cl_device_id device = nullptr;
    clGetCommandQueueInfo(test::shared_queue(), CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
    clGetCommandQueueInfo(test::shared_queue(), CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    cl_int result = CL_SUCCESS;
    cl_command_queue q = clCreateCommandQueue(context, device, 0, &result);
    if (result != CL_SUCCESS) throw std::runtime_error("another test queue");
    return q;
}

cl_command_queue second_queue()
{
    static cl_command_queue queue = another_queue();
    return queue;
}

// Holds back every command later sent to a queue until released (or the scope ends).
struct HeldQueue {
    explicit HeldQueue(cl_command_queue queue) : queue(queue)
    {
        cl_context context = nullptr;
        clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof(context), &context, nullptr);
        gate = clCreateUserEvent(context, nullptr);
        clEnqueueBarrierWithWaitList(queue, 1, &gate, nullptr);
        clFlush(queue);
    }
    ~HeldQueue() { release(); }
    void release()
    {
        if (!gate) return;
        clSetUserEventStatus(gate, CL_COMPLETE);
        clFinish(queue);
        clReleaseEvent(gate);
        gate = nullptr;
    }
    cl_command_queue queue;
    cl_event gate = nullptr;
};

} // namespace

// A texture given back while the work sent on it is still held back goes to no other queue: its
// own queue, which runs in order, may have it at once, another queue only once that work is done.
TEST(TexturePool, AnotherQueueTakesATextureOnlyAfterTheWorkSentOnIt)
{
    const void* q = test::queue();
    const void* other = second_queue();
    TextureDesc desc = test::desc_2d(8, 8);
    desc.label = "pool test held back";
    auto source = test::make_texture(8, 8, test::pattern(8, 8));
    test::finish();

    HeldQueue held(second_queue());
    auto lent = texture_pool::take(other, desc);
    const TextureHolder* kept = lent.get();
    PassKernel(other, source, lent, false, "").process();
    lent.reset();

    auto elsewhere = texture_pool::take(q, desc);
    EXPECT_NE(elsewhere.get(), kept);
    auto same_queue = texture_pool::take(other, desc);
    EXPECT_EQ(same_queue.get(), kept);
    same_queue.reset();
    elsewhere.reset();

    held.release();
    auto after = texture_pool::take(q, desc);
    EXPECT_EQ(after.get(), kept);
}

// Two threads run chains whose intermediates come from the pool, on two queues of one context, with
// other frames each round: every result is its own source's, as if the chains ran one after the other.
TEST(TexturePool, ChainsOnTwoQueuesOfOneContextNeverShareATextureInFlight)
{
    constexpr size_t width = 96, height = 64;
    constexpr int kernels = 6, rounds = 200;
    const cl_command_queue queues[2] = {test::shared_queue(), second_queue()};
    std::atomic<int> wrong{0};
    auto run = [&](int t) {
        const void* queue = queues[t];
        std::vector<std::shared_ptr<Kernel>> items;
        for (int i = 0; i < kernels; ++i)
            items.push_back(std::make_shared<Kernel>(queue, "kernel_test_add_one", nullptr, nullptr, false, ""));
        for (int round = 0; round < rounds; ++round) {
            const auto texels = test::pattern(width, height, 1, static_cast<float>(100 * t + round));
            auto source = TextureHolder::Make(queue, test::desc_2d(width, height), texels.data(), false);
            auto destination = TextureHolder::Make(queue, test::desc_2d(width, height));
            Filter chain(queue, source, destination, false, "");
            for (const auto& item : items) chain.add(item, true, true);
            chain.process();
            for (const auto& item : items) item->set_source(nullptr), item->set_destination(nullptr);
            std::vector<float> result(texels.size());
            if (destination->get_contents(result.data(), destination->get_length())) {
                ++wrong;
                continue;
            }
            auto want = texels;
            for (size_t i = 0; i < want.size(); i += 4)
                for (int k = 0; k < kernels; ++k) want[i] += 1.0f;
            if (result != want) ++wrong;
        }
    };
    std::thread other(run, 1);
    run(0);
    other.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << 2 * rounds << " chains";
}

namespace {

// Fences recorded on this queue can no longer be asked, as a CUDA fence whose context the host
// destroyed: asking or settling them throws.
std::atomic<const void*> lost_queue{nullptr};

struct LostContextFence final : impl::Fence {
    explicit LostContextFence(const void* queue) : impl::Fence(queue), real(impl::fence_after(queue)) {}
    ~LostContextFence() override { settle(); }
    bool done() override
    {
        if (lost_queue == queue()) throw std::runtime_error("the fence's context is gone");
        return real->passed();
    }
    void release() override
    {
        if (lost_queue == queue()) throw std::runtime_error("the fence's context is gone");
        real->settle();
    }
    std::shared_ptr<impl::Fence> real;
};

struct LostContextFences {
    LostContextFences()
    {
        impl::replace_fence_maker_for_testing(
            [](const void* queue) -> std::shared_ptr<impl::Fence> { return std::make_shared<LostContextFence>(queue); });
    }
    ~LostContextFences()
    {
        lost_queue = nullptr;
        impl::replace_fence_maker_for_testing(nullptr);
    }
};

cl_uint references(cl_command_queue queue)
{
    cl_uint count = 0;
    clGetCommandQueueInfo(queue, CL_QUEUE_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
}

// Beyond its bound the store lets go of the context used longest ago, but never of one a render
// holds (its programs would be built again amid the frame, when the driver may refuse that) nor of
// one that serves the device cache's lent queues.
TEST(DeviceStore, TheBoundSparesWhatRendersHoldAndLentQueuesServe)
{
    cl_device_id device = nullptr;
    clGetCommandQueueInfo(test::shared_queue(), CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    std::vector<cl_context> contexts;
    std::vector<cl_command_queue> queues;
    for (size_t i = 0; i < DeviceStore::max_entries + 3; ++i) {
        cl_int result = CL_SUCCESS;
        contexts.push_back(clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result));
        ASSERT_EQ(result, CL_SUCCESS);
        queues.push_back(clCreateCommandQueue(contexts.back(), device, 0, &result));
        ASSERT_EQ(result, CL_SUCCESS);
    }
    DeviceStore& store = DeviceStore::instance();
    auto held = store.entry(queues[0]);
    const std::weak_ptr<DeviceStore::Entry> lent = store.entry(queues[1], true);
    std::weak_ptr<DeviceStore::Entry> other = store.entry(queues[2]);
    for (size_t i = 3; i < queues.size(); ++i)
        store.entry(queues[i]);
    EXPECT_EQ(store.entry(queues[0]), held);
    EXPECT_FALSE(lent.expired());
    EXPECT_TRUE(other.expired()) << "the one used longest ago that nothing holds goes";
    EXPECT_EQ(store.size(), DeviceStore::max_entries);
    held.reset();
    store.clear();
    for (size_t i = 0; i < queues.size(); ++i) {
        clReleaseCommandQueue(queues[i]);
        clReleaseContext(contexts[i]);
    }
}

} // namespace

// A fence that throws when asked has passed: no take lets the throw out, and the pool hands out
// only whole textures afterwards. The pool first asks it while dropping idle textures, right after
// dropping an earlier one, so a throw there would leave the kept list half compacted.
TEST(TexturePool, FencesThatCannotBeAskedLeaveThePoolWhole)
{
    const void* q = test::queue();
    const void* other = second_queue();
    const LostContextFences fences;
    const auto desc = [](const char* label) {
        TextureDesc d = test::desc_2d(4, 4);
        d.label = label;
        return d;
    };
    // Kept in this order: "first" and "second" given back on this queue, "third" on the other queue,
    // which is held, so that its fence stays pending when it goes idle.
    texture_pool::take(q, desc("first")).reset();
    texture_pool::take(q, desc("second")).reset();
    HeldQueue held(second_queue());
    texture_pool::take(other, desc("third")).reset();
    // "first" goes idle one take later than "third", at the take that meets the throw.
    texture_pool::take(q, desc("first")).reset();
    for (int i = 0; i < 64; ++i)
        texture_pool::take(q, desc("second")).reset();
    test::finish();

    lost_queue = other;
    std::vector<std::shared_ptr<TextureHolder>> taken[2];
    for (const void* queue : {q, other})
        for (const char* label : {"second", "first", "third", "fourth"}) {
            std::shared_ptr<TextureHolder> texture;
            EXPECT_NO_THROW(texture = texture_pool::take(queue, desc(label))) << label;
            ASSERT_NE(texture, nullptr) << label;
            EXPECT_NE(texture->get_memory(), nullptr) << label;
            EXPECT_EQ(texture->get_desc(), desc(label)) << label;
            EXPECT_EQ(texture->get_desc().label, label);
            taken[queue == other].push_back(texture);
        }
    EXPECT_NO_THROW(texture_pool::free_count(other));
    // What the other queue gives back goes to this queue at once: its fences have passed.
    const TextureHolder* given_back = taken[1].back().get();
    taken[1].clear();
    EXPECT_EQ(texture_pool::take(q, desc("fourth")).get(), given_back);
    taken[0].clear();
    held.release();
    // Settling the other queue's fences at the render's end throws inside as well.
    EXPECT_NO_THROW(DeviceStore::instance().end_render(other));
}

// A host's queue whose textures our queue cannot take back (here one of another context is among
// them, which no queue of ours can migrate) is let go of all the same when the render ends: the
// fences recorded on it keep it no longer.
TEST(TexturePool, AHostQueueIsLetGoOfWhenItsTexturesCannotBeTakenBack)
{
    cl_command_queue host = another_queue();
    cl_device_id device = nullptr;
    clGetCommandQueueInfo(host, CL_QUEUE_DEVICE, sizeof(device), &device, nullptr);
    cl_int result = CL_SUCCESS;
    cl_context foreign_context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &result);
    ASSERT_EQ(result, CL_SUCCESS);
    cl_command_queue foreign_queue = clCreateCommandQueue(foreign_context, device, 0, &result);
    ASSERT_EQ(result, CL_SUCCESS);

    const cl_uint own = references(host);
    texture_pool::take(host, test::desc_2d(4, 4)).reset();
    EXPECT_GT(references(host), own) << "a fence keeps the host's queue until the render ends";
    auto foreign = TextureHolder::Make(foreign_queue, test::desc_2d(4, 4));
    DeviceStore::instance().entry(host)->lend(foreign);
    DeviceStore::instance().end_render(host);
    // The runtime frees finished commands in its own time.
    for (int wait = 0; wait < 200 && references(host) != own; ++wait)
        usleep(10000);
    EXPECT_EQ(references(host), own);

    foreign.reset();
    clReleaseCommandQueue(foreign_queue);
    clReleaseContext(foreign_context);
    clReleaseCommandQueue(host);
}
