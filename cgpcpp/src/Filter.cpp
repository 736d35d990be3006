#include "celluvia/gpu/Filter.hpp"
#include "celluvia/gpu/device_store.hpp"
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

// Only the pool holds it: no render uses it, and no one else can take it but through the pool.
bool is_free(const Kept& k) { return k.texture.use_count() == 1; }

} // namespace

std::shared_ptr<TextureHolder> take(const void* command_queue, const TextureDesc& desc)
{
    const auto entry = DeviceStore::instance().entry(command_queue);
    const auto record = entry->record<Kept_textures>();
    std::shared_ptr<TextureHolder> texture;
    {
        const std::lock_guard lock(record->mutex);
        const uint64_t now = ++record->takes;
        std::erase_if(record->kept, [now](const Kept& k) { return is_free(k) && now - k.last_taken > idle_takes; });
        for (Kept& k : record->kept)
            if (is_free(k) && k.texture->get_desc() == desc && k.texture->get_desc().label == desc.label) {
                k.last_taken = now;
                texture = k.texture;
                break;
            }
    }
    if (!texture) {
        // Made on the entry's own queue, so that nothing kept holds the render's queue.
        try {
            texture = TextureHolder::Make(entry->command_queue(), desc, nullptr, false);
        } catch (const texture::memory_exception&) {
            // Free kept textures may be what fills the device: drop them and try once more.
            {
                const std::lock_guard lock(record->mutex);
                std::erase_if(record->kept, is_free);
            }
            texture = TextureHolder::Make(entry->command_queue(), desc, nullptr, false);
        }
        const std::lock_guard lock(record->mutex);
        record->kept.push_back(Kept{texture, record->takes});
    }
    // Handed back to the entry's queue after the render's work, when the render ends.
    entry->lend(texture);
    return texture;
}

size_t free_count(const void* command_queue)
{
    const auto record = DeviceStore::instance().entry(command_queue)->record<Kept_textures>();
    const std::lock_guard lock(record->mutex);
    return static_cast<size_t>(std::count_if(record->kept.begin(), record->kept.end(), is_free));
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
        if (d.destination && d.source != d.destination)
            std::make_shared<PassKernel>(d.command_queue, d.source, d.destination, d.wait_until_completed,
                                         d.library_path)
                ->process();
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

    if ((n == 0 || !emit_to_destination) && needs_copy && d.destination)
        std::make_shared<PassKernel>(d.command_queue, current, d.destination, d.wait_until_completed, d.library_path)
            ->process();

    if (!keep_intermediates) {
        d.ping.reset();
        d.pong.reset();
    }
}

} // namespace celluvia
