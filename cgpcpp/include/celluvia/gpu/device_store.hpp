#pragma once
// Device objects kept from render to render (programs, stream tables, profile tables, print
// tables, overlay images): one entry per GPU context and device, whoever made the queue a render
// comes with. An entry makes its objects on a queue of its own, so nothing kept refers to a
// host's queue, and it goes once nobody but us holds its context any longer.

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/TextureHolder.hpp"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace celluvia {

namespace impl {

// The back end's hold on one context and device.
class DeviceBinding {
public:
    virtual ~DeviceBinding() = default;
    // A queue of our own on that context and device.
    virtual const void* command_queue() const = 0;
    // False once nothing but our own objects holds the context.
    virtual bool held_elsewhere() const = 0;
    // Waits for the work queued on our own queue.
    virtual void finish() = 0;
    // Makes our own queue the last one to have used these objects (device memory handles) after
    // the work already sent to the render's queue, so that none of them keeps that queue once the
    // render has ended; waits until that is done, or for the render's queue itself when that is
    // refused. True when the render's work sent so far is then known to be done.
    virtual bool take_back(const void* render_queue, const std::vector<const void*>& memory) = 0;
};

// A point on a queue after the work sent to it so far (an OpenCL marker, a CUDA event). Asking and
// settling never throw, as fences are let go of in destructors and asked amid the pool's bookkeeping:
// a fence the runtime can no longer answer for (its context gone) has passed, since none of the
// work before it can run any more.
class Fence {
public:
    explicit Fence(const void* command_queue) : queue_(command_queue) {}
    virtual ~Fence() = default;
    Fence(const Fence&) = delete;
    Fence& operator=(const Fence&) = delete;
    // The queue it was recorded on. Until the fence has passed, work is pending there and the
    // runtime keeps that queue, so no other queue can have its handle.
    const void* queue() const { return queue_; }
    // Whether the work before it is done; true for good once it is.
    bool passed() noexcept;
    // The work before it is known to be done: it lets go of the runtime's objects (and so of the queue).
    void settle() noexcept;
    // Waits until the work before it is done, for a device short of memory to get back what that
    // work still holds.
    void wait() noexcept;

protected:
    // The back end's query and release, which may throw.
    virtual bool done() = 0;
    virtual void release() = 0;
    // The back end's wait; a fence without one is only asked.
    virtual void block() {}

private:
    const void* queue_;
};

struct DeviceKey {
    uintptr_t context = 0;
    uintptr_t device = 0;
    bool operator==(const DeviceKey&) const = default;
};

// The context and device of a queue; throws std::runtime_error when the runtime rejects it.
DeviceKey device_key(const void* command_queue);
// A name of the queue's device that every process of the machine gives it alike; throws
// std::runtime_error when the runtime rejects the queue.
std::string machine_device_name(const void* command_queue);
std::unique_ptr<DeviceBinding> bind_device(const void* command_queue);
// Throws std::runtime_error when the runtime refuses it.
std::shared_ptr<Fence> fence_after(const void* command_queue);
// Tests put a maker of fences of their own in place of the back end's (null: the back end's again).
using FenceMaker = std::shared_ptr<Fence> (*)(const void* command_queue);
void replace_fence_maker_for_testing(FenceMaker make);
// A fence of the test's maker when one is in place, else of the back end.
std::shared_ptr<Fence> make_fence_after(const void* command_queue);

} // namespace impl

class DeviceStore {
public:
    // At most this many contexts are kept; beyond it the one used longest ago goes, unless a render
    // holds it or it was made for a lent queue: then the store holds more for a while.
    static constexpr size_t max_entries = 8;

    class Entry {
    public:
        explicit Entry(std::unique_ptr<impl::DeviceBinding> binding);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

        // The entry's own queue: what is kept here is made on it.
        const void* command_queue() const { return binding_->command_queue(); }
        // Waits for what was made on the entry's queue, before another queue reads it.
        void finish() { binding_->finish(); }

        // The record of type T kept in this entry (each cache keeps its own), made on first use.
        template <class T>
        std::shared_ptr<T> record()
        {
            std::lock_guard hold(lock_);
            auto& slot = records_[std::type_index(typeid(T))];
            if (!slot)
                slot = std::make_shared<T>();
            return std::static_pointer_cast<T>(slot);
        }

        // The record of type T when one was made, else null.
        template <class T>
        std::shared_ptr<T> existing_record()
        {
            std::lock_guard hold(lock_);
            const auto found = records_.find(std::type_index(typeid(T)));
            return found != records_.end() ? std::static_pointer_cast<T>(found->second) : nullptr;
        }

        // Textures that renders on other queues read: handed back to the entry's queue after them.
        void lend(const std::shared_ptr<TextureHolder>& texture);
        // A fence after the work a render has sent to its queue so far, for a lent texture it gives
        // back; the entry settles it when it takes back that queue's textures.
        std::shared_ptr<impl::Fence> fence_after(const void* render_queue);
        void take_back(const void* render_queue);

        bool held_elsewhere() const { return binding_->held_elsewhere(); }
        // Lets go of every record kept here; renders make them anew.
        void drop_records();

    private:
        std::unique_ptr<impl::DeviceBinding> binding_;
        std::mutex lock_;
        std::unordered_map<std::type_index, std::shared_ptr<void>> records_;
        std::vector<std::weak_ptr<TextureHolder>> lent_;
        std::vector<std::weak_ptr<impl::Fence>> fences_;
    };

    static DeviceStore& instance();

    // The entry of the queue's context and device, made on first use; `keep` (a queue lent by the
    // device cache) leaves it to sweep alone, and `served`, when given, receives the count served()
    // gives. Throws the failure given to refuse() for its context, and std::runtime_error naming the
    // device and the code when its own queue cannot be made.
    std::shared_ptr<Entry> entry(const void* command_queue, bool keep = false, uint64_t* served = nullptr);
    // Renders whose preparation succeeded on the queue's context so far; `now` counts one more, which
    // also ends a refusal there.
    uint64_t served(const void* command_queue, bool now = false);
    // What every render on the queue's context needs failed there (the program did not build), in a
    // render that began when `served` renders had been served: unless one was served since, later
    // asks for the entry fail the same way at once instead of building again, until a render is
    // served there or the context goes. True when the context stands refused.
    bool refuse(const void* command_queue, const device_error& failure, uint64_t served);
    // The entries of every context of the queue's device (a device's memory serves all of them).
    std::vector<std::shared_ptr<Entry>> device_entries(const void* command_queue);
    // Lets go of every record kept on the contexts of a device (impl::DeviceKey::device: kept
    // textures, tables, programs), for another process's frame that needs the device's memory;
    // renders make them anew. Only while no render of this process uses them. Never throws.
    void let_go(uintptr_t device) noexcept;
    // After a render on a queue that is not ours: the entry's objects let go of that queue.
    void end_render(const void* command_queue);
    // Drops the entries whose context nobody but us holds any longer.
    void sweep();
    // Drops every entry (the plug-in is unloaded).
    void clear();
    size_t size();

private:
    // The entries of every context of the device (impl::DeviceKey::device).
    std::vector<std::shared_ptr<Entry>> entries_of(uintptr_t device);

    struct Slot {
        impl::DeviceKey key;
        std::shared_ptr<Entry> entry;
        bool keep = false;
        uint64_t served = 0;
        std::optional<device_error> refused;
    };
    std::mutex lock_;
    std::list<Slot> entries_; // most recently used first
};

} // namespace celluvia
