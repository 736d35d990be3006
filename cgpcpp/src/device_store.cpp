#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/DeviceCache.hpp"

#include <algorithm>
#include <atomic>
#include <iterator>

namespace celluvia {

namespace {

std::atomic<impl::FenceMaker> fence_maker{nullptr};

} // namespace

namespace impl {

bool Fence::passed() noexcept
{
    try {
        return done();
    } catch (...) {
        return true;
    }
}

void Fence::settle() noexcept
{
    try {
        release();
    } catch (...) {
    }
}

void Fence::wait() noexcept
{
    try {
        block();
    } catch (...) {
    }
}

void replace_fence_maker_for_testing(FenceMaker make) { fence_maker = make; }

std::shared_ptr<Fence> make_fence_after(const void* command_queue)
{
    const FenceMaker make = fence_maker;
    return make ? make(command_queue) : fence_after(command_queue);
}

} // namespace impl

DeviceStore::Entry::Entry(std::unique_ptr<impl::DeviceBinding> binding) : binding_(std::move(binding)) {}

// The records go first: their objects belong to the context the binding holds.
DeviceStore::Entry::~Entry()
{
    lent_.clear();
    fences_.clear();
    records_.clear();
}

void DeviceStore::Entry::lend(const std::shared_ptr<TextureHolder>& texture)
{
    if (!texture)
        return;
    std::lock_guard hold(lock_);
    std::erase_if(lent_, [](const std::weak_ptr<TextureHolder>& t) { return t.expired(); });
    for (const auto& known : lent_)
        if (known.lock() == texture)
            return;
    lent_.push_back(texture);
}

std::shared_ptr<impl::Fence> DeviceStore::Entry::fence_after(const void* render_queue)
{
    auto fence = impl::make_fence_after(render_queue);
    std::lock_guard hold(lock_);
    std::erase_if(fences_, [](const std::weak_ptr<impl::Fence>& f) { return f.expired(); });
    fences_.push_back(fence);
    return fence;
}

void DeviceStore::Entry::take_back(const void* render_queue)
{
    std::vector<std::shared_ptr<TextureHolder>> alive;
    // Only fences recorded before the wait below: later ones may follow work still pending.
    std::vector<std::shared_ptr<impl::Fence>> fences;
    {
        std::lock_guard hold(lock_);
        for (const auto& t : lent_)
            if (auto texture = t.lock())
                alive.push_back(std::move(texture));
        for (const auto& f : fences_)
            if (auto fence = f.lock(); fence && fence->queue() == render_queue)
                fences.push_back(std::move(fence));
    }
    std::vector<const void*> memory;
    for (const auto& texture : alive)
        if (const void* m = texture->get_memory())
            memory.push_back(m);
    if (memory.empty() && fences.empty())
        return;
    // Once the render's work is done its fences need not keep the render's queue any longer.
    if (binding_->take_back(render_queue, memory))
        for (const auto& fence : fences)
            fence->settle();
}

DeviceStore& DeviceStore::instance()
{
    // Never destroyed: at exit the GPU runtime may already be gone; unloading clears it.
    static auto* store = new DeviceStore();
    return *store;
}

std::shared_ptr<DeviceStore::Entry> DeviceStore::entry(const void* command_queue, bool keep, uint64_t* served)
{
    const impl::DeviceKey key = impl::device_key(command_queue);
    std::shared_ptr<Entry> dropped;
    std::lock_guard hold(lock_);
    const auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Slot& s) { return s.key == key; });
    if (found != entries_.end()) {
        if (found->refused)
            throw *found->refused;
        found->keep = found->keep || keep;
        if (served != nullptr)
            *served = found->served;
        entries_.splice(entries_.begin(), entries_, found);
        return entries_.front().entry;
    }
    auto made = std::make_shared<Entry>(impl::bind_device(command_queue));
    entries_.push_front(Slot{key, made, keep, 0, std::nullopt});
    if (served != nullptr)
        *served = 0;
    if (entries_.size() > max_entries) {
        // The one used longest ago that no render holds (the store's own reference is the only one)
        // and that serves no lent queue. Released after the lock: its objects may be in use on other
        // threads until they let go.
        for (auto it = std::prev(entries_.end()); it != entries_.begin(); --it) {
            if (it->keep || it->entry.use_count() > 1)
                continue;
            dropped = std::move(it->entry);
            entries_.erase(it);
            break;
        }
    }
    return made;
}

uint64_t DeviceStore::served(const void* command_queue, bool now)
{
    const impl::DeviceKey key = impl::device_key(command_queue);
    std::lock_guard hold(lock_);
    for (auto& s : entries_)
        if (s.key == key) {
            if (now) {
                ++s.served;
                s.refused.reset();
            }
            return s.served;
        }
    return 0;
}

bool DeviceStore::refuse(const void* command_queue, const device_error& failure, uint64_t served)
{
    const impl::DeviceKey key = impl::device_key(command_queue);
    std::lock_guard hold(lock_);
    for (auto& s : entries_) {
        if (s.key != key)
            continue;
        // A render served there since the failing one began: what failed has passed.
        if (s.served != served)
            return false;
        s.refused.emplace(failure);
        s.keep = false;
        return true;
    }
    return false;
}

std::vector<std::shared_ptr<DeviceStore::Entry>> DeviceStore::entries_of(uintptr_t device)
{
    std::vector<std::shared_ptr<Entry>> found;
    std::lock_guard hold(lock_);
    for (const auto& s : entries_)
        if (s.key.device == device)
            found.push_back(s.entry);
    return found;
}

std::vector<std::shared_ptr<DeviceStore::Entry>> DeviceStore::device_entries(const void* command_queue)
{
    return entries_of(impl::device_key(command_queue).device);
}

void DeviceStore::Entry::drop_records()
{
    std::unordered_map<std::type_index, std::shared_ptr<void>> records;
    {
        std::lock_guard hold(lock_);
        records.swap(records_);
    }
    // Released here, outside the lock: a release may wait for the runtime.
}

void DeviceStore::let_go(uintptr_t device) noexcept
{
    try {
        for (const auto& entry : entries_of(device))
            entry->drop_records();
    } catch (...) {
        // Whatever cannot be let go of now goes with its entry.
    }
}

void DeviceStore::end_render(const void* command_queue)
{
    std::shared_ptr<Entry> entry;
    {
        const impl::DeviceKey key = impl::device_key(command_queue);
        std::lock_guard hold(lock_);
        for (const auto& s : entries_)
            if (s.key == key)
                entry = s.entry;
    }
    if (entry)
        entry->take_back(command_queue);
}

void DeviceStore::sweep()
{
    std::vector<std::shared_ptr<Entry>> dropped;
    std::lock_guard hold(lock_);
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->entry->held_elsewhere()) {
            ++it;
            continue;
        }
        dropped.push_back(std::move(it->entry));
        it = entries_.erase(it);
    }
}

void DeviceStore::clear()
{
    std::list<Slot> dropped;
    std::lock_guard hold(lock_);
    dropped.swap(entries_);
}

size_t DeviceStore::size()
{
    std::lock_guard hold(lock_);
    return entries_.size();
}

} // namespace celluvia
