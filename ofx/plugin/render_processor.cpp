
#include "render_processor.hpp"

#include "celluvia/error.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TexturePool.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "processor/color_checker.hpp"
#include "processor/fast_blur.hpp"
#include "processor/film_filter.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace celluvia::ofx {

namespace {

#if defined(CELLUVIA_GPU_CUDA)
constexpr const char* gpu_mode_name = "CUDA";
#else
constexpr const char* gpu_mode_name = "OpenCL";
#endif

// Transfers and filters of a render never wait: the one queue orders them.
constexpr bool default_wait_until_completed = false;

gpu_device_cache& device_cache()
{
    static gpu_device_cache cache;
    return cache;
}

// The devices renders take when the host gives no queue: those of the allowed kinds, read once.
const std::vector<const void*>& render_devices()
{
    static const std::vector<const void*> devices =
        device_cache().get_device_list(effective_device_kind_mask(device_kind_gpu));
    return devices;
}

// The render devices of the allowed kinds that the cache left out when it was made, named, with why.
const std::vector<std::string>& unopened_devices()
{
    static const std::vector<std::string> unopened =
        device_cache().unopened_devices(effective_device_kind_mask(device_kind_gpu));
    return unopened;
}

// What renders on several threads share of the render devices: those left out of the round robin
// for the rest of the process, because they cannot render at all (the device program does not build
// there), with why; those that have rendered a frame, which are never left out; and the queues lent,
// so that a frame finding a device's queues all lent can wait for one to come back.
class RenderDevices {
public:
    // True for the one call that leaves the device out; false for a device that has rendered.
    bool leave_out(size_t index, const std::string& why)
    {
        std::lock_guard hold(lock_);
        return rendered_.count(index) == 0 && why_.emplace(index, why).second;
    }

    bool left_out(size_t index)
    {
        std::lock_guard hold(lock_);
        return why_.count(index) != 0;
    }

    void rendered(size_t index)
    {
        std::lock_guard hold(lock_);
        rendered_.insert(index);
    }

    void lend(size_t index)
    {
        std::lock_guard hold(lock_);
        ++lent_[index];
    }

    void give_back(size_t index)
    {
        {
            std::lock_guard hold(lock_);
            --lent_[index];
            ++returns_;
        }
        returned_.notify_all();
    }

    bool has_lent(size_t index)
    {
        std::lock_guard hold(lock_);
        return lent_[index] > 0;
    }

    // A count of the queues given back so far.
    uint64_t returns()
    {
        std::lock_guard hold(lock_);
        return returns_;
    }

    // Until a queue comes back after the seen count of returns.
    void wait_for_return(uint64_t seen)
    {
        std::unique_lock hold(lock_);
        returned_.wait(hold, [&] { return returns_ != seen; });
    }

    // Why the device was left out; none when it is not.
    std::optional<std::string> why(size_t index)
    {
        std::lock_guard hold(lock_);
        const auto found = why_.find(index);
        return found == why_.end() ? std::nullopt : std::optional<std::string>(found->second);
    }

private:
    std::mutex lock_;
    std::condition_variable returned_;
    std::map<size_t, std::string> why_;
    std::set<size_t> rendered_;
    std::map<size_t, int> lent_;
    uint64_t returns_ = 0;
};

RenderDevices render_device_state;

// A failure text without the device's name at its end, for texts that name the device themselves.
std::string without_naming(const std::string& text, const std::string& naming)
{
    const std::string suffix = " (" + naming + ")";
    return text.ends_with(suffix) ? text.substr(0, text.size() - suffix.size()) : text;
}

// What a text that found no device to render on adds for the user: whether setting the allowed
// kinds could help, and that the setting is ignored when it is.
std::string device_kinds_hint()
{
#if defined(CELLUVIA_GPU_CUDA)
    return {};
#else
    static const int machine_kinds = [] {
        int kinds = 0;
        for (int kind : {device_kind_gpu, device_kind_cpu, device_kind_other})
            if (!device_cache().get_device_list(kind).empty())
                kinds |= kind;
        return kinds;
    }();
    return device_kinds_advice(effective_device_kind_mask(device_kind_gpu), machine_kinds);
#endif
}

// Shared by concurrent renders; only the cyclic choice and the warning throttle depend on them.
std::atomic<int> device_counter{0};
std::atomic<int64_t> last_memory_warning{0};

int64_t now_seconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const std::vector<std::shared_ptr<ColorCheckerHolder>>& chart_list()
{
    static const std::vector<std::shared_ptr<ColorCheckerHolder>> charts = make_color_checker_holders();
    return charts;
}

bool same_bounds(const OfxRectI& a, const OfxRectI& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

} // namespace

OfxImageRecord make_ofx_image(OFX::Image* image)
{
    OfxImageRecord record;
    record.image.reset(image);
    if (image != nullptr) {
        record.bounds = image->getBounds();
        record.width = record.bounds.x2 - record.bounds.x1;
        record.height = record.bounds.y2 - record.bounds.y1;
        record.row_bytes = image->getRowBytes();
    }
    return record;
}

namespace {
RenderStateObserver render_state_observer = nullptr;
} // namespace

void set_render_state_observer(RenderStateObserver observer) { render_state_observer = observer; }

int next_device_index(std::atomic<int>& counter, int count)
{
    int current = counter.load();
    int index = 0;
    do {
        index = current % count;
    } while (!counter.compare_exchange_weak(current, index + 1));
    return index;
}

std::vector<size_t> device_turn(std::atomic<int>& counter, size_t count)
{
    std::vector<size_t> turn;
    if (count == 0)
        return turn;
    const auto start = static_cast<size_t>(next_device_index(counter, static_cast<int>(count)));
    for (size_t k = 0; k < count; ++k)
        turn.push_back((start + k) % count);
    return turn;
}

Image2Texture::Image2Texture(const void* command_queue, const OfxImageRecord& image, bool is_device_buffer,
                             bool wait_until_completed, const std::string& library_path)
    : Rgba2Texture(command_queue, image.pixels(), static_cast<size_t>(image.width),
                   static_cast<size_t>(image.height), is_device_buffer, wait_until_completed, library_path,
                   image.row_bytes)
{
}

ImageFromTexture::ImageFromTexture(const void* command_queue, const OfxImageRecord& image,
                                   const std::shared_ptr<TextureHolder>& texture, bool is_device_buffer,
                                   bool wait_until_completed, const std::string& library_path)
    : RgbaFromTexture(command_queue, image.pixels(), texture, is_device_buffer, wait_until_completed, library_path,
                      image.row_bytes)
{
}

Processor::Processor(Interaction& instance, const State& state)
    : OFX::ImageProcessor(instance), instance_(&instance), state_(state)
{
}

Processor::~Processor()
{
    destination_texture_.reset();
    source_transfer_.reset();
    if (command_queue_ == nullptr)
        return;
    if (queue_from_cache_) {
        give_back_queue();
        return;
    }
    // Nothing kept may hold the host's queue once the render is over.
    try {
        DeviceStore::instance().end_render(command_queue_);
    } catch (...) {
    }
}

Processor& Processor::setup(OFX::Clip* source_clip, OFX::Clip* output_clip, const OFX::RenderArguments& args)
{
    source_clip_ = source_clip;
    source_image_ = make_ofx_image(source_clip != nullptr ? source_clip->fetchImage(args.time) : nullptr);
    destination_image_ = make_ofx_image(output_clip != nullptr ? output_clip->fetchImage(args.time) : nullptr);

    setGPURenderArgs(args);
    setRenderWindow(args.renderWindow);
    // What was kept for contexts that their owners have since released goes now.
    DeviceStore::instance().sweep();

    if (source_clip == nullptr || output_clip == nullptr
        || output_clip->getPixelDepth() != source_clip->getPixelDepth()
        || output_clip->getPixelComponents() != source_clip->getPixelComponents())
        OFX::throwSuiteStatusException(kOfxStatErrValue);

    // The transfers read and write whole packed images of the source's size.
    if (!source_image_.image)
        throw std::runtime_error(error_text("The source image is missing"));
    if (!destination_image_.image)
        throw std::runtime_error(error_text("The output image is missing"));
    if (!same_bounds(source_image_.bounds, destination_image_.bounds)) {
        const OfxRectI& s = source_image_.bounds;
        const OfxRectI& d = destination_image_.bounds;
        throw std::runtime_error(error_text("Output image bounds (%d, %d, %d, %d) differ from source image bounds "
                                            "(%d, %d, %d, %d)",
                                            d.x1, d.y1, d.x2, d.y2, s.x1, s.y1, s.x2, s.y2));
    }
    if (source_image_.width <= 0 || source_image_.height <= 0)
        throw std::runtime_error(error_text("The source image is empty"));

    setDstImg(destination_image_.image.get());

#if defined(CELLUVIA_GPU_CUDA)
    command_queue_ = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
#else
    command_queue_ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
#endif
    [[maybe_unused]] bool no_device = false;
    if (command_queue_ == nullptr) {
        no_device = render_devices().empty();
        if (!no_device)
            take_device_queue();
    }
    if (command_queue_ == nullptr) {
        std::string hint;
#if !defined(CELLUVIA_GPU_CUDA)
        // Without a device of the kinds it may take, the user learns whether allowing more would help,
        // as from the host's own OpenCL path: a CPU device can serve.
        if (no_device && unopened_devices().empty())
            hint = ", and no OpenCL device of the allowed kinds was found" + device_kinds_hint();
        else if (no_device)
            throw_no_device_can_render();
#endif
        throw std::runtime_error(error_text("GPU processing mode should be enabled with %s", gpu_mode_name) + hint);
    }
    // Host memory is read and written row by row; device buffers are copied whole.
    const int packed_row = source_image_.width * 4 * static_cast<int>(sizeof(float));
    if (!queue_from_cache_
        && (source_image_.row_bytes != packed_row || destination_image_.row_bytes != packed_row))
        throw std::runtime_error(error_text("Images with padded or reversed rows are not supported"));
    return *this;
}

void Processor::take_device_queue()
{
    const auto& devices = render_devices();
    const std::vector<size_t> turn = device_turn(device_counter, devices.size());
    for (;;) {
        const uint64_t returns = render_device_state.returns();
        bool could_come_back = false;
        for (const size_t i : turn) {
            if (render_device_state.left_out(i))
                continue;
            // A device whose queues were all lent is tried again once one has come back; with none
            // lent any more, once more at once, as its first queue is free.
            if (const auto since = busy_since_.find(i); since != busy_since_.end() && since->second == returns) {
                if (render_device_state.has_lent(i)) {
                    could_come_back = true;
                    continue;
                }
                if (!tried_again_.insert(i).second)
                    continue;
            }
            const void* queue = nullptr;
            try {
                queue = device_cache().get_command_queue(get_device_id(devices[i]));
            } catch (const device_busy& e) {
                busy(i, returns, e.what());
                could_come_back = could_come_back || render_device_state.has_lent(i);
                continue;
            } catch (const device_error& e) {
                if (!leave_out_device(i, e))
                    busy(i, returns, e.summary());
                continue;
            }
            if (queue == nullptr)
                continue;
            command_queue_ = queue;
            queue_from_cache_ = true;
            device_index_ = i;
            render_device_state.lend(i);
            return;
        }
        // A queue that came back during the turn may be free now.
        if (render_device_state.returns() != returns)
            continue;
        if (!could_come_back)
            throw_no_device_can_render();
        render_device_state.wait_for_return(returns);
    }
}

void Processor::busy(size_t index, uint64_t returns, const std::string& why)
{
    busy_since_[index] = returns;
    // Said only when the frame fails.
    reasons_[index] = without_naming(why, describe_device(render_devices()[index]));
}

void Processor::throw_no_device_can_render()
{
    std::string reasons;
    const auto add = [&reasons](const std::string& reason) { reasons += (reasons.empty() ? "" : "; ") + reason; };
    for (const std::string& unopened : unopened_devices())
        add(unopened);
    const auto& devices = render_devices();
    for (size_t i = 0; i < devices.size(); ++i) {
        if (auto why = render_device_state.why(i))
            add(describe_device(devices[i]) + ": " + *why);
        else if (const auto found = reasons_.find(i); found != reasons_.end())
            add(describe_device(devices[i]) + ": " + found->second);
    }
    // The reasons are not cut to a formatting buffer.
    throw std::runtime_error(error_text("GPU processing mode should be enabled with %s, and no %s device of the "
                                        "allowed kinds can render: ",
                                        gpu_mode_name, gpu_mode_name) +
                             reasons + device_kinds_hint());
}

bool Processor::leave_out_device(size_t index, const device_error& e)
{
    // A device that has rendered can serve: what failed was one more queue or context of it.
    const std::string naming = describe_device(render_devices()[index]);
    if (!render_device_state.leave_out(index, without_naming(e.summary(), naming)))
        return render_device_state.left_out(index);
    // A frame that then renders on the next device has not failed: the device's end is a warning,
    // the one text that gives the whole failure (a build log once).
    const std::string text = std::string(gpu_mode_name) + " device left out of the renders (" + naming +
                             "): " + without_naming(e.what(), naming);
    instance_->sendMessage(OFX::eMessageWarning, e.what(), text);
    return true;
}

void Processor::give_back_queue()
{
    device_cache().return_command_queue(command_queue_);
    command_queue_ = nullptr;
    queue_from_cache_ = false;
    render_device_state.give_back(device_index_);
}

void Processor::prepare()
{
    for (;;) {
        try {
            preProcess();
            if (queue_from_cache_)
                render_device_state.rendered(device_index_);
            return;
        } catch (const device_error& e) {
            // A host's queue is the host's to change.
            if (!queue_from_cache_)
                throw;
            source_transfer_.reset();
            destination_texture_.reset();
            const size_t index = device_index_;
            give_back_queue();
            if (!leave_out_device(index, e))
                busy(index, render_device_state.returns(), e.summary());
        }
        take_device_queue();
    }
}

bool Processor::post_memory_warning(const char* text)
{
    const int64_t now = now_seconds();
    int64_t last = last_memory_warning.load();
    if (now - last < 6 || !last_memory_warning.compare_exchange_strong(last, now))
        return false;
    instance_->sendMessage(OFX::eMessageWarning, text, text);
    return true;
}

void Processor::process()
{
    try {
        prepare();
        process_images();
        postProcess();
    } catch (const texture::memory_exception& e) {
        // The warning comes at most once in six seconds; the frame's failure is told every time, by
        // the render entry, as every other failed frame's.
        post_memory_warning(e.what());
        throw;
    }
}

void Processor::preProcess()
{
    const bool is_device_buffer = !queue_from_cache_;
    source_transfer_ = std::make_unique<Image2Texture>(command_queue_, source_image_, is_device_buffer,
                                                       default_wait_until_completed, std::string());
    // Host memory is read back through the texture's own queue, which only a texture made on the
    // render's queue shares; device buffers are written by a kernel, so a kept texture serves.
    TextureDesc desc = source_transfer_->get_texture()->get_desc();
    desc.label = "Processor destination texture";
    destination_texture_ = is_device_buffer ? texture_pool::take(command_queue_, desc)
                                            : TextureHolder::Make(command_queue_, desc);
}

void Processor::process_images()
{
#if defined(CELLUVIA_GPU_CUDA)
    processImagesCUDA();
#else
    processImagesOpenCL();
#endif
}

void Processor::postProcess()
{
    const bool is_device_buffer = !queue_from_cache_;
    const auto& texture = destination_written_ && destination_texture_ ? destination_texture_
                                                                        : source_transfer_->get_texture();
    ImageFromTexture copy(command_queue_, destination_image_, texture, is_device_buffer, copy_back_wait_,
                          std::string());
    source_transfer_.reset();
    destination_texture_.reset();
    if (copy.result())
        throw std::runtime_error(error_text("The result could not be copied to the output image: %s",
                                            copy.result().message().c_str()));
}

#if defined(CELLUVIA_GPU_CUDA)
void Processor::processImagesOpenCL() { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }
void Processor::processImagesCUDA()
#else
void Processor::processImagesCUDA() { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }
void Processor::processImagesOpenCL()
#endif
{
    if (command_queue_ == nullptr || !state_.enabled)
        return;
    try {
        const auto& source = source_transfer_->get_texture();
        if (state_.color_checker_options.include && state_.color_checker_options.enabled) {
            const auto& charts = chart_list();
            const int type = state_.color_checker_options.type;
            if (type < 0 || static_cast<size_t>(type) >= charts.size())
                throw std::runtime_error(error_text("Unknown colour checker chart: %d", type));
            auto generator = std::make_shared<CCGenerator>(command_queue_, nullptr, nullptr,
                                                           charts[static_cast<size_t>(type)],
                                                           default_wait_until_completed, std::string());
            generator->set_source(source);
            generator->set_destination(destination_texture_);
            generator->process();
        } else if (state_.blur_options.include) {
            if (!state_.blur_options.enabled)
                return;
            if (state_.blur_options.legacy) {
                // The blur leaves channels of radius 0 (alpha) as the destination held them:
                // start from the source so they come out unchanged, not undefined.
                std::make_shared<PassKernel>(command_queue_, source, destination_texture_,
                                             default_wait_until_completed, std::string())
                    ->process();
                auto blur = std::make_shared<GaussianBlur>(command_queue_, 0.0f, ChannelTransform{}, CLVA_ADDRESS_CLAMP,
                                                           0.001f, default_wait_until_completed, std::string());
                blur->update_weights(float4{RangedValue::get(state_.blur_options.red_radius),
                                            RangedValue::get(state_.blur_options.green_radius),
                                            RangedValue::get(state_.blur_options.blue_radius), 0.0f});
                blur->set_source(source);
                blur->set_destination(destination_texture_);
                blur->process();
            } else {
                auto blur = std::make_shared<FastBlur>(command_queue_, nullptr, nullptr, 0.0f,
                                                       default_wait_until_completed, std::string());
                blur->set_radius(RangedValue::get(state_.blur_options.red_radius));
                blur->set_source(source);
                blur->set_destination(destination_texture_);
                blur->process();
            }
        } else {
            if (source_clip_ != nullptr
                && source_clip_->getPropertySet().propGetInt("kOfxImageClipPropThumbnail", 0, false) != 0) {
                state_.grain_options.enabled = false;
                state_.halation_options.enabled = false;
                state_.bloom_options.enabled = false;
                state_.gate_weave.enabled = false;
                state_.film_breath.enabled = false;
            }
            if (render_state_observer != nullptr)
                render_state_observer(*instance_, state_);
            auto film = std::make_shared<processor::Film>(command_queue_, state_, nullptr, nullptr,
                                                          default_wait_until_completed, std::string());
            instance_->report_unloaded_profiles(film->base()->unloaded_profiles());
            film->set_source(source);
            film->set_destination(destination_texture_);
            film->process();
        }
        destination_written_ = true;
    } catch (const texture::memory_exception&) {
        // Warned and told by process and the render entry; postProcess does not run.
        throw;
    } catch (const std::exception& e) {
        // The output gets the unchanged source.
        instance_->sendMessage(OFX::eMessageError, e.what(), e.what());
    } catch (...) {
        // Not rendered either: never the source passed on without a word.
        instance_->sendMessage(OFX::eMessageError, "Unknown error", "Unknown error");
    }
}

void Processor::processImagesMetal() { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }

void Processor::multiThreadProcessImages(OfxRectI) { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }

} // namespace celluvia::ofx
