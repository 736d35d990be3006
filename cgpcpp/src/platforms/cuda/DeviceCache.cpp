/*
 * Keeps one item per CUDA device, each owning a driver context it created and a fixed set of
 * streams that are lent to callers and handed back. The cache builds one item per device on
 * construction, keeps those in listed as the devices it serves, and picks as default the first one
 * with the most multiprocessors. When every stream of a device is lent, get_command_queue may add
 * a further item, which stays proving, lending one stream at a time, until command_queue_built or
 * command_queue_unproved reports on it. Retired items leave the cache and are closed once all
 * their streams are back. The cache's items_mutex is taken before an item's own mutex: shared for
 * lookups, exclusive only to add or erase items.
 */
#include "celluvia/cuda/DeviceCache.hpp"

#include "celluvia/cuda/check.hpp"
#include "celluvia/cuda/driver.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <utility>

CELLUVIA_CUDA_CHECK_FILE("cgpcpp/src/platforms/cuda/DeviceCache")

namespace celluvia {
namespace cuda {
namespace {

// CUDA 13 dropped these two from cudaDeviceProp; the device attributes still give them.
int device_attribute(cudaDeviceAttr attribute, int32_t device_id)
{
    // A failed query reads as 0, so the description prints 0 instead of failing.
    int value = 0;
    if (cudaDeviceGetAttribute(&value, attribute, device_id) != cudaSuccess)
        return 0;
    return value;
}

} // namespace

// The same close runs directly on items that drop_if_idle removes, before their last owner lets
// go.
gpu_device_item::~gpu_device_item() { close_device_item(*this); }

void close_device_item(gpu_device_item& item)
{
    // Nothing may leave a destructor; failures are checked and dropped.
    for (size_t i = 0; i < item.command_queue_cache.size(); ++i) {
        try {
            check_cuda_call(driver::stream_destroy(item.command_queue_cache[i]->command_queue),
                            "cuStreamDestroy(command_queue_cache[i]->command_queue)", 184);
        } catch (...) {
        }
    }
    // Clearing the list and nulling the context make a second call, such as the destructor's after
    // drop_if_idle, do nothing.
    item.command_queue_cache.clear();
    if (item.context) {
        try {
            check_cuda_call(driver::ctx_destroy(item.context), "cuCtxDestroy(context)", 187);
        } catch (...) {
        }
        item.context = nullptr;
    }
}

// Builds an item for one ordinal: its properties, a new context, and streams_per_item streams made
// inside that context. The property query's result is ignored, so on failure the zeroed props stay
// and multiProcessorCount reads 0.
std::shared_ptr<gpu_device_item> make_device_item(int32_t device_id)
{
    auto item = std::make_shared<gpu_device_item>();
    item->device = std::make_shared<device_helper>();
    item->device->device_id = device_id;
    std::memset(&item->device->props, 0, sizeof(item->device->props));
    (void)cudaGetDeviceProperties(&item->device->props, device_id);

    CUcontext& context = item->context;
    check_cuda_call(driver::ctx_create(&context, 0, device_id), "cuCtxCreate(&context, 0 , device_id)", 146);
    // cuCtxCreate made the new context current; it is popped again before returning, so the
    // calling thread keeps the context it had.
    int pushed = 1;
    // pushed counts the entries this call put on the thread's context stack: 1 from cuCtxCreate, 2
    // after the explicit push. Both loops pop exactly that many, so a failure before the push pops
    // once and one after it pops twice.
    try {
        check_cuda_call(driver::ctx_push_current(context), "cuCtxPushCurrent(context)", 148);
        ++pushed;
        for (size_t i = 0; i < streams_per_item; ++i) {
            cudaStream_t stream = nullptr;
            // Streams are made while the new context is current, so they belong to it, and
            // close_device_item destroys them before the context.
            check_cuda_call(driver::stream_create(&stream), "cudaStreamCreate(&stream)", 152);
            item->command_queue_cache.push_back(std::make_shared<gpu_command_queue_item>(gpu_command_queue_item{false, stream}));
        }
        for (; pushed > 0; --pushed)
            check_cuda_call(driver::ctx_pop_current(&context), "cuCtxPopCurrent(&context)", 156);
    } catch (...) {
        for (; pushed > 0; --pushed) {
            CUcontext popped = nullptr;
            (void)driver::ctx_pop_current(&popped);
        }
        throw; // the item's destructor releases the streams and the context made so far
    }
    return item;
}

// Compute mode and the single-to-double ratio come from device attributes; every other line comes
// from props.
std::string device_description(const cudaDeviceProp& props, int32_t device_id)
{
    std::ostringstream out;
    const auto line = [&out](const char* label, auto value) { out << label << value << "\n"; };
    out << "                           Device: " << props.name << "\n";
    line("                            major: ", props.major);
    line("                            minor: ", props.minor);
    line("                         memPitch: ", props.memPitch);
    line("                      computeMode: ", device_attribute(cudaDevAttrComputeMode, device_id));
    line("                 textureAlignment: ", props.textureAlignment);
    line("            texturePitchAlignment: ", props.texturePitchAlignment);
    line("                 surfaceAlignment: ", props.surfaceAlignment);
    line("                       ECCEnabled: ", props.ECCEnabled);
    line("                unifiedAddressing: ", props.unifiedAddressing);
    line(" singleToDoublePrecisionPerfRatio: ", device_attribute(cudaDevAttrSingleToDoublePrecisionPerfRatio, device_id));
    line("   directManagedMemAccessFromHost: ", props.directManagedMemAccessFromHost);
    out << " === \n\n";
    return out.str();
}

// Lends the first free stream, marking it in use, or returns nullptr. A retired item lends
// nothing, and a proving item lends only while none of its streams is out: with stream 0 lent, it
// refuses even though stream 1 is free.
const void* take_free_stream(gpu_device_item& item)
{
    std::lock_guard lock(item.mutex);
    if (item.retired)
        return nullptr;
    if (item.proving)
        for (const auto& entry : item.command_queue_cache)
            if (entry->in_use)
                return nullptr;
    for (auto& entry : item.command_queue_cache) {
        if (!entry->in_use) {
            entry->in_use = true;
            return entry->command_queue;
        }
    }
    return nullptr;
}

// Reports whether the item holds the stream at all, so a stream returned twice still counts as
// held. With retire set, newly is true only for the call that first retires the item: two renders
// retiring it see true, then false.
bool release_stream(gpu_device_item& item, const void* stream, bool retire, bool* newly)
{
    std::lock_guard lock(item.mutex);
    bool held = false;
    for (auto& entry : item.command_queue_cache) {
        if (entry->command_queue == stream) {
            entry->in_use = false;
            held = true;
        }
    }
    if (newly)
        *newly = held && retire && !item.retired;
    if (held && retire)
        item.retired = true;
    return held;
}

// A retired item counts none, so get_command_queue's total covers only items still serving.
size_t lent_streams(gpu_device_item& item)
{
    std::lock_guard lock(item.mutex);
    size_t lent = 0;
    if (!item.retired)
        for (const auto& entry : item.command_queue_cache)
            lent += entry->in_use ? 1 : 0;
    return lent;
}

bool holds_stream(gpu_device_item& item, const void* stream)
{
    std::lock_guard lock(item.mutex);
    for (const auto& entry : item.command_queue_cache)
        if (entry->command_queue == stream)
            return true;
    return false;
}

// The condition under which drop_if_idle removes an item: retired, with every stream back.
bool retired_and_idle(gpu_device_item& item)
{
    std::lock_guard lock(item.mutex);
    if (!item.retired)
        return false;
    for (const auto& entry : item.command_queue_cache)
        if (entry->in_use)
            return false;
    return true;
}

// Empty when the runtime reports at least one device; otherwise a message with the runtime's error
// text, or one for a count of zero.
std::string device_status()
{
    int count = 0;
    const cudaError_t result = cudaGetDeviceCount(&count);
    if (result == cudaSuccess && count > 0)
        return {};
    if (result == cudaSuccess)
        return "No CUDA device: the CUDA driver reports no device";
    return std::string("No CUDA device: ") + cudaGetErrorString(result) + " (" + cudaGetErrorName(result) + ")";
}

} // namespace cuda

namespace {

// Negative ordinals never match any id.
bool is_device(const cuda::gpu_device_item& item, uint64_t device_id)
{
    return item.device && item.device->device_id >= 0 && static_cast<uint64_t>(item.device->device_id) == device_id;
}

} // namespace

// A failed device count leaves count at 0 and the cache empty, and an item that cannot be made
// throws out of the constructor. listed keeps these first items for good, while items also gains
// and loses grown ones.
gpu_device_cache::gpu_device_cache() : impl_(std::make_shared<impl::gpu_device_cache>())
{
    int count = 0;
    (void)cuda::driver::get_device_count(&count);
    int best = 0;
    for (int ordinal = 0; ordinal < count; ++ordinal) {
        impl_->items.push_back(cuda::make_device_item(ordinal));
        impl_->listed.push_back(impl_->items.back());
        const int processors = impl_->items.back()->device->props.multiProcessorCount;
        // Strict greater-than keeps the first of equal devices: multiprocessor counts 20, 40, 40
        // make ordinal 1 the default.
        if (processors > best) {
            best = processors;
            impl_->default_index = ordinal;
        }
    }
}

gpu_device_cache::~gpu_device_cache() = default;

// Descriptions are printed for every item, grown ones included, whatever the mask; item pointers
// are returned only when kind_mask has the GPU bit.
std::vector<const void*> gpu_device_cache::get_device_list(int kind_mask)
{
    std::vector<const void*> list;
    std::shared_lock lock(impl_->items_mutex);
    for (const auto& item : impl_->items) {
        std::cout << cuda::device_description(item->device->props, item->device->device_id) << std::flush;
        if (kind_mask & device_kind_gpu)
            list.push_back(item.get());
    }
    if (impl_->items.empty())
        std::cout << cuda::device_status() << std::endl; // says why the list is empty
    return list;
}

std::vector<const void*> gpu_device_cache::get_device_list() { return get_device_list(device_kind_gpu | device_kind_cpu); }

// Returns the device record of the first item for that ordinal, not the item pointer that
// get_device_list and get_default_device return.
const void* gpu_device_cache::get_device(uint64_t device_id)
{
    std::shared_lock lock(impl_->items_mutex);
    for (const auto& item : impl_->items) {
        if (is_device(*item, device_id))
            return item->device.get();
    }
    return nullptr;
}

const void* gpu_device_cache::get_default_device()
{
    std::shared_lock lock(impl_->items_mutex);
    if (impl_->listed.empty())
        return nullptr;
    // default_index is an ordinal, which equals the position in listed because the constructor
    // adds one item per ordinal, in order.
    return impl_->listed[static_cast<size_t>(impl_->default_index)].get();
}

const void* gpu_device_cache::get_command_queue(uint64_t device_id)
{
    // Each pass scans under the shared lock. When no stream is free, growth.begin decides: true
    // leaves the loop to make an item, false runs the scan again, so a stream returned meanwhile
    // can be taken.
    for (;;) {
        size_t lent = 0;
        {
            std::shared_lock lock(impl_->items_mutex);
            bool known = false;
            // Only devices listed at construction are served; an unknown id returns nullptr
            // without touching growth.
            for (const auto& item : impl_->listed)
                known = known || is_device(*item, device_id);
            if (!known)
                return nullptr;
            impl_->growth.check_rest(device_id);
            for (const auto& item : impl_->items) {
                if (!is_device(*item, device_id))
                    continue;
                if (const void* stream = cuda::take_free_stream(*item))
                    return stream;
                // The lent total over every item of the device is what growth.begin is given.
                lent += cuda::lent_streams(*item);
            }
        }
        // Every stream of the device is lent: a further item, when the device's growth allows.
        if (impl_->growth.begin(device_id, lent))
            break;
    }
    std::shared_ptr<cuda::gpu_device_item> item;
    try {
        // The item is made with no cache lock held, so other callers keep lending and returning
        // streams meanwhile.
        item = cuda::make_device_item(static_cast<int32_t>(device_id));
    } catch (const std::runtime_error& e) {
        // Every stream of the device is lent: a driver refusing more now costs no device, one that
        // comes back serves.
        impl_->growth.refused(device_id, e.what());
        throw device_busy(e.what());
    } catch (...) {
        // Others asking meanwhile wait for this one's end.
        impl_->growth.refused(device_id, "its context cannot be made");
        throw;
    }
    // The item is proving and has its first stream taken before it joins items, so once visible it
    // lends nothing more until command_queue_built clears proving.
    item->proving = true;
    impl_->growth.made(device_id, item.get());
    const void* stream = cuda::take_free_stream(*item);
    std::unique_lock lock(impl_->items_mutex);
    impl_->items.push_back(std::move(item));
    return stream;
}

// The lock is released before get_command_queue, which takes items_mutex itself, exclusively when
// it adds an item.
const void* gpu_device_cache::get_default_command_queue()
{
    int32_t ordinal = 0;
    {
        std::shared_lock lock(impl_->items_mutex);
        if (impl_->listed.empty())
            return nullptr;
        ordinal = impl_->listed[static_cast<size_t>(impl_->default_index)]->device->device_id;
    }
    return get_command_queue(static_cast<uint64_t>(ordinal));
}

namespace {

// A retired item whose streams are all back goes: its streams and context are destroyed.
void drop_if_idle(impl::gpu_device_cache& cache, const std::shared_ptr<cuda::gpu_device_item>& item)
{
    // Removal happens under the exclusive lock, but closing happens after the lock is released, so
    // destroying streams and the context does not hold up lookups. If another thread already
    // erased the item, find misses and nothing is closed twice.
    if (!cuda::retired_and_idle(*item))
        return;
    std::shared_ptr<cuda::gpu_device_item> dropped;
    {
        std::unique_lock lock(cache.items_mutex);
        const auto found = std::find(cache.items.begin(), cache.items.end(), item);
        if (found == cache.items.end())
            return;
        dropped = std::move(*found);
        cache.items.erase(found);
    }
    cuda::close_device_item(*dropped);
}

// The shared pointer keeps the item alive for the caller even if another thread drops it
// meanwhile.
std::shared_ptr<cuda::gpu_device_item> item_holding(impl::gpu_device_cache& cache, const void* stream)
{
    std::shared_lock lock(cache.items_mutex);
    for (const auto& item : cache.items)
        if (cuda::holds_stream(*item, stream))
            return item;
    return nullptr;
}

} // namespace

// A stream that no item holds is ignored; otherwise it is freed, and its item is dropped if it is
// retired and now idle.
void gpu_device_cache::return_command_queue(const void* command_queue)
{
    const auto item = item_holding(*impl_, command_queue);
    if (!item || !cuda::release_stream(*item, command_queue))
        return;
    drop_if_idle(*impl_, item);
}

// A passing refusal on a proven item only frees the stream and reports to growth. Any other
// refusal retires the whole item, reports it once and drops it when idle.
void gpu_device_cache::retire_command_queue(const void* command_queue, const std::string& why, bool passing)
{
    const auto item = item_holding(*impl_, command_queue);
    if (!item)
        return;
    bool proving = false;
    {
        std::lock_guard hold(item->mutex);
        proving = item->proving;
    }
    // Refused for want of memory on a context in service: it stays, and renders on it load on.
    if (passing && !proving) {
        if (cuda::release_stream(*item, command_queue))
            impl_->growth.build_failed(static_cast<uint64_t>(item->device->device_id), item.get(), true, why);
        return;
    }
    bool newly = false;
    if (!cuda::release_stream(*item, command_queue, true, &newly))
        return;
    // Renders that met the same failure on the context count it once.
    if (newly)
        impl_->growth.build_failed(static_cast<uint64_t>(item->device->device_id), item.get(), passing, why);
    drop_if_idle(*impl_, item);
}

// Reports the build to growth every time, but returns true only for the first build on a proving
// item, which from then on lends all its streams.
bool gpu_device_cache::command_queue_built(const void* command_queue)
{
    const auto item = item_holding(*impl_, command_queue);
    if (!item)
        return false;
    bool was_proving = false;
    {
        std::lock_guard hold(item->mutex);
        was_proving = std::exchange(item->proving, false);
    }
    impl_->growth.built(static_cast<uint64_t>(item->device->device_id), item.get());
    return was_proving;
}

// Only a proving item not yet retired is retired here, reported to growth once; the stream stays
// lent, so the item goes only when that stream is handed back.
bool gpu_device_cache::command_queue_unproved(const void* command_queue, const std::string& why)
{
    const auto item = item_holding(*impl_, command_queue);
    if (!item)
        return false;
    {
        std::lock_guard hold(item->mutex);
        if (!item->proving || item->retired)
            return false;
        item->retired = true;
    }
    impl_->growth.build_failed(static_cast<uint64_t>(item->device->device_id), item.get(), false, why);
    return true;
}

std::vector<std::string> gpu_device_cache::unopened_devices(int) const
{
    return {}; // a device whose context cannot be made fails the cache as a whole
}

// Without a device, the name part is left out.
std::string describe_device(const void* device)
{
    if (!device)
        return naming("device", std::nullopt);
    return naming("device", std::string(static_cast<const cuda::gpu_device_item*>(device)->device->props.name));
}

// A null device gives all bits set, and an ordinal is sign-extended through int64_t before the
// cast.
uint64_t get_device_id(const void* device)
{
    if (!device)
        return static_cast<uint64_t>(-1);
    // An item's first field leads to its device record, whose first field is the ordinal.
    const auto* item = static_cast<const cuda::gpu_device_item*>(device);
    return static_cast<uint64_t>(static_cast<int64_t>(item->device->device_id));
}

} // namespace celluvia
