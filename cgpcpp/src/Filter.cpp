#include "celluvia/gpu/Filter.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TexturePool.hpp"

#include <algorithm>
#include <cstdint>
#include <cxxabi.h>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <typeinfo>
#include <vector>

namespace celluvia {

namespace texture_pool {
namespace {

struct Kept {
    std::shared_ptr<TextureHolder> texture;
    uint64_t last_taken = 0;
    // Held by a render.
    bool lent = false;
    // After the work the last render sent to its queue: until it has passed, only that queue, which
    // runs its work in order, may write the texture again.
    std::shared_ptr<impl::Fence> after;
};

// The textures kept for one device context and device, a record of its entry in the device store.
struct Kept_textures {
    std::mutex mutex;
    std::vector<Kept> kept;
    uint64_t takes = 0;
};

// A free texture not taken in this many takes (a few frames' worth) is dropped, so sizes a
// project no longer renders do not stay.
constexpr uint64_t idle_takes = 64;

// No render holds it, and whatever work was sent on it is done or comes before any of the queue's
// (no queue: done). Under the record's mutex.
bool is_free(Kept& k, const void* command_queue)
{
    if (k.lent) return false;
    if (!k.after) return true;
    if (k.after->queue() == command_queue) return true;
    if (!k.after->passed()) return false;
    k.after.reset();
    return true;
}

bool is_idle(Kept& k, uint64_t now) { return now - k.last_taken > idle_takes && is_free(k, nullptr); }

// A render's hold on a kept texture: when its last reference goes, the texture is free again
// after the work the render sent on it.
struct Loan {
    const void* command_queue = nullptr;
    std::weak_ptr<DeviceStore::Entry> entry;
    std::weak_ptr<Kept_textures> record;
    std::shared_ptr<TextureHolder> texture;

    ~Loan()
    {
        const auto r = record.lock();
        if (!texture || !r) return;
        std::shared_ptr<impl::Fence> after;
        bool fenced = false;
        if (const auto e = entry.lock()) {
            try {
                after = e->fence_after(command_queue);
                fenced = true;
            } catch (...) {
            }
        }
        const std::lock_guard lock(r->mutex);
        const auto found = std::find_if(r->kept.begin(), r->kept.end(),
                                        [this](const Kept& k) { return k.texture == texture; });
        if (found == r->kept.end()) return;
        if (!fenced) {
            // Nothing tells when its work is done: it is not handed out again.
            r->kept.erase(found);
            return;
        }
        found->lent = false;
        found->after = std::move(after);
    }
};

} // namespace

std::shared_ptr<TextureHolder> take(const void* command_queue, const TextureDesc& desc)
{
    const auto entry = DeviceStore::instance().entry(command_queue);
    const auto record = entry->record<Kept_textures>();
    auto loan = std::make_shared<Loan>();
    loan->command_queue = command_queue;
    loan->entry = entry;
    loan->record = record;
    {
        const std::lock_guard lock(record->mutex);
        const uint64_t now = ++record->takes;
        std::erase_if(record->kept, [now](Kept& k) { return is_idle(k, now); });
        for (Kept& k : record->kept)
            if (is_free(k, command_queue) && k.texture->get_desc() == desc
                && k.texture->get_desc().label == desc.label) {
                k.last_taken = now;
                k.lent = true;
                loan->texture = k.texture;
                break;
            }
    }
    if (!loan->texture) {
        // Made on the entry's own queue, so that nothing kept holds the render's queue.
        // A device short of memory gets the free kept textures back first (TextureHolder::Make).
        std::shared_ptr<TextureHolder> texture = TextureHolder::Make(entry->command_queue(), desc, nullptr, false);
        const std::lock_guard lock(record->mutex);
        record->kept.push_back(Kept{texture, record->takes, true, nullptr});
        loan->texture = std::move(texture);
    }
    // Handed back to the entry's queue after the render's work, when the render ends.
    entry->lend(loan->texture);
    TextureHolder* const texture = loan->texture.get();
    return std::shared_ptr<TextureHolder>(std::move(loan), texture);
}

size_t free_count(const void* command_queue)
{
    const auto record = DeviceStore::instance().entry(command_queue)->record<Kept_textures>();
    const std::lock_guard lock(record->mutex);
    return static_cast<size_t>(std::count_if(record->kept.begin(), record->kept.end(),
                                             [command_queue](Kept& k) { return is_free(k, command_queue); }));
}

size_t release_free(const void* command_queue) noexcept
{
    size_t released = 0;
    try {
        for (const auto& entry : DeviceStore::instance().device_entries(command_queue)) {
            const auto record = entry->existing_record<Kept_textures>();
            if (!record)
                continue;
            // Work an earlier render sent on a texture no render holds is waited for (outside the
            // lock): its frame is over, and this frame would fail without the memory.
            std::vector<std::shared_ptr<impl::Fence>> pending;
            {
                const std::lock_guard lock(record->mutex);
                for (Kept& k : record->kept)
                    if (!k.lent && k.after && !is_free(k, nullptr))
                        pending.push_back(k.after);
            }
            for (const auto& fence : pending)
                fence->wait();
            // Released after the lock: a texture's release may wait for the runtime.
            std::vector<std::shared_ptr<TextureHolder>> dropped;
            const std::lock_guard lock(record->mutex);
            for (auto it = record->kept.begin(); it != record->kept.end();) {
                if (!is_free(*it, nullptr)) {
                    ++it;
                    continue;
                }
                dropped.push_back(std::move(it->texture));
                it = record->kept.erase(it);
            }
            released += dropped.size();
        }
    } catch (...) {
        // A queue the runtime no longer knows has nothing kept to give back.
    }
    return released;
}

} // namespace texture_pool

Filter::Filter(const void* command_queue, const std::shared_ptr<TextureHolder>& source,
               const std::shared_ptr<TextureHolder>& destination, bool wait_until_completed,
               const std::string& library_path)
    : impl_(std::make_shared<impl::FilterImlp>())
{
    impl_->command_queue = command_queue;
    impl_->source = source;
    impl_->destination = destination;
    impl_->wait_until_completed = wait_until_completed;
    impl_->library_path = library_path;
}

Filter::~Filter() = default;

void Filter::process() { process(false); }

void Filter::process(const std::shared_ptr<TextureHolder>& source, const std::shared_ptr<TextureHolder>& destination,
                     bool emit_to_destination)
{
    set_source(source);
    set_destination(destination);
    process(emit_to_destination);
}

const std::shared_ptr<TextureHolder>& Filter::get_source() const { return impl_->source; }

const std::shared_ptr<TextureHolder>& Filter::get_destination() const { return impl_->destination; }

void Filter::set_source(const std::shared_ptr<TextureHolder>& source) { impl_->source = source; }

void Filter::set_destination(const std::shared_ptr<TextureHolder>& destination) { impl_->destination = destination; }

void Filter::add(const std::shared_ptr<Kernel>& kernel, bool enabled, bool emit_to_destination)
{
    auto item = std::make_shared<impl::Item>();
    item->kernel = kernel;
    item->enabled = enabled;
    item->emit_to_destination = emit_to_destination;
    impl_->items.push_back(std::move(item));
}

void Filter::add(const std::shared_ptr<Filter>& filter, bool enabled, bool emit_to_destination)
{
    auto item = std::make_shared<impl::Item>();
    item->filter = filter;
    item->enabled = enabled;
    item->emit_to_destination = emit_to_destination;
    impl_->items.push_back(std::move(item));
}

bool Filter::set_enable(const std::shared_ptr<Kernel>& kernel, bool enabled)
{
    for (auto& item : impl_->items) {
        if (item->kernel && item->kernel == kernel) {
            item->enabled = enabled;
            return true;
        }
    }
    return false;
}

bool Filter::is_enabled(const std::shared_ptr<Kernel>& kernel) const
{
    return std::any_of(impl_->items.begin(), impl_->items.end(),
                       [&](const auto& item) { return item->kernel && item->kernel == kernel && item->enabled; });
}

std::string Filter::get_name() const
{
    if (!name.empty()) return name;
    const char* mangled = typeid(Filter).name();
    int status = 0;
    char* readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string result = (status == 0 && readable) ? readable : mangled;
    std::free(readable);
    return result;
}

const void* Filter::get_command_queue() const { return impl_->command_queue; }

void Filter::process(bool emit_to_destination)
{
    auto& d = *impl_;
    if (!d.source) return;

    if (d.items.empty()) {
        if (d.destination && d.source != d.destination) {
            frame_stop::check();
            std::make_shared<PassKernel>(d.command_queue, d.source, d.destination, d.wait_until_completed,
                                         d.library_path)
                ->process();
        }
        return;
    }

    // The intermediates take their description from the destination, so a chain cannot run without one.
    if (!d.destination)
        throw std::runtime_error("Filter[" + get_name() + "] has items but no destination texture");

    std::shared_ptr<TextureHolder> current = d.source;
    TextureDesc desc = d.destination->get_desc();

    if (emit_to_destination) {
        d.ping = d.destination;
        d.pong = d.destination;
    } else {
        if (d.source->get_length() < d.destination->get_length()) desc = d.source->get_desc();
        if (!d.ping || d.ping->get_desc() != desc) {
            desc.label = "Filter[" + get_name() + "] ping texture";
            desc.mem_flags = TextureDesc::intermediate;
            d.ping = texture_pool::take(d.command_queue, desc);
        }
    }

    bool needs_copy = true;
    size_t n = 0;
    const bool same_desc = d.destination->get_desc() == d.source->get_desc();
    for (const auto& item : d.items) {
        if (!item->enabled) continue;
        // Between stages: a frame no longer wanted sends no more work.
        frame_stop::check();
        std::shared_ptr<TextureHolder> target = (n % 2 == 0) ? d.ping : d.pong;
        if (n == d.items.size() - 1 && same_desc) {
            target = d.destination;
            needs_copy = false;
        } else if (!target || target->get_desc() != desc) {
            desc.label = "Filter[" + get_name() + "] pong texture";
            desc.mem_flags = TextureDesc::intermediate;
            d.pong = texture_pool::take(d.command_queue, desc);
            target = d.pong;
        }
        if (item->kernel)
            item->kernel->process(current, target);
        else if (item->filter)
            item->filter->process(current, target, item->emit_to_destination);
        current = target;
        ++n;
    }

    if ((n == 0 || !emit_to_destination) && needs_copy && d.destination) {
        frame_stop::check();
        std::make_shared<PassKernel>(d.command_queue, current, d.destination, d.wait_until_completed, d.library_path)
            ->process();
    }

    if (!keep_intermediates) {
        d.ping.reset();
        d.pong.reset();
    }
}

} // namespace celluvia
