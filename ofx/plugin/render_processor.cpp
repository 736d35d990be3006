
#include "render_processor.hpp"
#include "render_devices.hpp"

#include "celluvia/error.hpp"
#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/LibraryKernels.hpp"
#include "celluvia/gpu/TexturePool.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/gpu/convolution.hpp"
#include "processor/color_checker.hpp"
#include "processor/fast_blur.hpp"
#include "processor/film_filter.hpp"

#include <atomic>
#include <cmath>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace celluvia::ofx {

namespace {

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

// The device cache behind the device choice.
class CacheQueues final : public QueueSource {
public:
    size_t count() override { return render_devices().size(); }
    const void* take(size_t device) override
    {
        return device_cache().get_command_queue(get_device_id(render_devices()[device]));
    }
    void give_back(const void* queue) override { device_cache().return_command_queue(queue); }
    void retire(const void* queue, const device_error& why) override
    {
        device_cache().retire_command_queue(queue, why.summary(), why.passing());
    }
    bool built(const void* queue) override { return device_cache().command_queue_built(queue); }
    bool unproved(const void* queue, const std::string& why) override
    {
        return device_cache().command_queue_unproved(queue, why);
    }
    std::string describe(size_t device) override { return describe_device(render_devices()[device]); }
};

// The longest a frame waits for a queue to come back, when every queue of the devices it may take
// is lent: far above a frame's time on a device shared by many renders.
constexpr std::chrono::seconds queue_wait_limit{30};

RenderDevices& shared_render_devices()
{
    static CacheQueues source;
    static RenderDevices devices(source, unopened_devices(), device_kinds_hint, queue_wait_limit);
    return devices;
}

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
        record.premultiplied = image->getPreMultiplication() == OFX::eImagePreMultiplied;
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
                             bool wait_until_completed, const std::string& library_path, bool unpremultiply)
    : Rgba2Texture(command_queue, image.pixels(), static_cast<size_t>(image.width),
                   static_cast<size_t>(image.height), is_device_buffer, wait_until_completed, library_path,
                   image.row_bytes, unpremultiply)
{
}

ImageFromTexture::ImageFromTexture(const void* command_queue, const OfxImageRecord& image,
                                   const std::shared_ptr<TextureHolder>& texture, bool is_device_buffer,
                                   bool wait_until_completed, const std::string& library_path, bool premultiply)
    : RgbaFromTexture(command_queue, image.pixels(), texture, is_device_buffer, wait_until_completed, library_path,
                      image.row_bytes, premultiply)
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
    store_entry_.reset();
    memory_.reset();
    if (command_queue_ == nullptr)
        return;
    if (queue_from_cache_) {
        frame_.reset();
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
    // A source passed through to an output of its own state stays as it came, bit for bit.
    unpremultiply_source_ =
        source_image_.premultiplied && (filter_runs() || !destination_image_.premultiplied);
    premultiply_output_ = destination_image_.premultiplied && (!source_image_.premultiplied || unpremultiply_source_);

    setDstImg(destination_image_.image.get());

    // A proxy render and non-square pixels: the stages work in the full frame's display units. A
    // value no host should give counts as the full frame's.
    auto positive = [](double v) {
        const auto f = static_cast<float>(v);
        return std::isfinite(f) && f > 0.0f ? f : 1.0f;
    };
    state_.frame.render_scale_x = positive(args.renderScale.x);
    state_.frame.render_scale_y = positive(args.renderScale.y);
    state_.frame.pixel_aspect = positive(source_image_.image->getPixelAspectRatio());

#if defined(CELLUVIA_GPU_CUDA)
    command_queue_ = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
#else
    command_queue_ = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
#endif
    [[maybe_unused]] bool no_device = false;
    if (command_queue_ == nullptr) {
        no_device = render_devices().empty();
        // With only devices the cache could not open, the frame fails naming each and why.
        if (!no_device || !unopened_devices().empty())
            take_device_queue();
    }
    if (command_queue_ == nullptr) {
        std::string hint;
#if !defined(CELLUVIA_GPU_CUDA)
        // Without a device of the kinds it may take, the user learns whether allowing more would help,
        // as from the host's own OpenCL path: a CPU device can serve.
        if (no_device)
            hint = ", and no OpenCL device of the allowed kinds was found" + device_kinds_hint();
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
    RenderDevices& devices = shared_render_devices();
    frame_.emplace(devices, device_turn(device_counter, devices.count()),
                   [this](const std::string& naming, const device_error& e) {
                       // A frame that then renders on the next device has not failed: the device's end
                       // is a warning, the one text that gives the whole failure (a build log once).
                       const std::string text = std::string(gpu_mode_name) + " device left out of the renders (" +
                                                naming + "): " + without_naming(e.what(), naming);
                       instance_->sendMessage(OFX::eMessageWarning, e.what(), text);
                   });
    command_queue_ = frame_->take();
    queue_from_cache_ = true;
}

void Processor::prepare()
{
    uint64_t served = 0;
    for (;;) {
        try {
            // In flight on the device from its first texture on; it may wait here while frames short
            // of memory there take their turns.
            if (!memory_)
                memory_.emplace(command_queue_, queue_wait_limit, lent_queue());
            // Held through the frame, so that the store's bound never drops what the frame uses.
            store_entry_ = DeviceStore::instance().entry(command_queue_, queue_from_cache_, &served);
            frame_stop::check();
            preProcess();
            if (frame_) {
                DeviceStore::instance().served(command_queue_, true);
                frame_->prepared(true);
            }
            return;
        } catch (const device_error& e) {
            // A host's queue is the host's to change.
            if (!queue_from_cache_)
                throw;
            source_transfer_.reset();
            destination_texture_.reset();
            store_entry_.reset();
            memory_.reset();
            // Renders that took a queue of that context meanwhile give it back instead of building
            // again, unless one has been served there since this one began.
            // A build refused for want of resources stands for no one else: the renders on that
            // context build on, and the device's cache decides what the refusal costs.
            bool refused = true;
            try {
                if (!e.passing())
                    refused = DeviceStore::instance().refuse(command_queue_, e, served);
            } catch (...) {
            }
            command_queue_ = nullptr;
            frame_->failed(e, refused);
        } catch (const texture::memory_exception& e) {
            // Textures are made once the program has built: the device can build it. A context in
            // the making leaves the making all the same.
            if (frame_)
                frame_->prepare_failed(true, e.what());
            throw;
        } catch (const texture::allocation_refused& e) {
            // So are buffers.
            if (frame_)
                frame_->prepare_failed(true, e.what());
            throw;
        } catch (const std::exception& e) {
            if (frame_)
                frame_->prepare_failed(false, e.what());
            throw;
        } catch (const frame_stop::stopped&) {
            // No failure of the device's: its queue goes back as after any frame.
            if (frame_)
                frame_->prepared(false);
            throw;
        } catch (...) {
            if (frame_)
                frame_->prepare_failed(false, "its preparation failed");
            throw;
        }
        command_queue_ = frame_->take();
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

frame_memory::Frame::LentQueue Processor::lent_queue()
{
    // The host's queue is the host's to hold.
    if (!queue_from_cache_)
        return {};
    return {[this] {
                store_entry_.reset();
                frame_->give_back();
                command_queue_ = nullptr;
            },
            [this] { return command_queue_ = frame_->take(); }};
}

std::optional<std::string> Processor::after_shortage()
{
    source_transfer_.reset();
    destination_texture_.reset();
    destination_written_ = false;
    if (!memory_)
        return std::string();
    store_entry_.reset();
    const auto turn = memory_->short_of_memory();
    command_queue_ = memory_->queue();
    if (turn == frame_memory::Frame::Turn::again)
        return std::nullopt;
    // On the host's queue the frame's source and output are the host's, on the device all along:
    // whatever it waited for, it never had the device's memory to itself.
    const char* host = queue_from_cache_ ? "" : "; the host's images of the frames hold device memory too";
    return frame_memory::Frame::told(turn, queue_wait_limit) + host;
}

void Processor::process()
{
    // A device short of memory for the frame: it renders again once other frames there have given
    // memory back, or alone; it fails when it was short alone or its wait ran out.
    for (;;) {
        try {
            prepare();
            process_images();
            frame_stop::check();
            postProcess();
            return;
        } catch (const frame_stop::stopped&) {
            // The work the frame has sent runs on: it is waited for, so that what the frame gives back
            // is free when it has ended, as after a finished frame.
            if (memory_)
                frame_memory::finish_this_threads_frame();
            throw;
        } catch (const texture::memory_exception& e) {
            std::optional<std::string> told;
            if (e.why() == texture::refusal::shortage && !(told = after_shortage()))
                continue;
            // The warning comes at most once in six seconds; the frame's failure is told every time,
            // by the render entry, as every other failed frame's.
            post_memory_warning(e.what());
            if (!told || told->empty())
                throw;
            throw texture::memory_exception(e.what() + *told, e.why());
        } catch (const texture::allocation_refused& e) {
            std::optional<std::string> told;
            if (e.why() == texture::refusal::shortage && !(told = after_shortage()))
                continue;
            if (!told || told->empty())
                throw;
            throw texture::allocation_refused(e.what() + *told, e.why());
        }
    }
}

void Processor::preProcess()
{
    const bool is_device_buffer = !queue_from_cache_;
    source_transfer_ = std::make_unique<Image2Texture>(command_queue_, source_image_, is_device_buffer,
                                                       default_wait_until_completed, std::string(),
                                                       unpremultiply_source_);
    // Host memory is read back through the texture's own queue, which only a texture made on the
    // render's queue shares; device buffers are written by a kernel, so a kept texture serves.
    TextureDesc desc = source_transfer_->get_texture()->get_desc();
    desc.label = "Frame destination texture";
    destination_texture_ = is_device_buffer ? texture_pool::take(command_queue_, desc)
                                            : TextureHolder::Make(command_queue_, desc);
}

bool Processor::filter_runs() const
{
    if (!state_.enabled)
        return false;
    if (state_.color_checker_options.include && state_.color_checker_options.enabled)
        return true;
    return !state_.blur_options.include || state_.blur_options.enabled;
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
                          std::string(), premultiply_output_);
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
    if (command_queue_ == nullptr || !filter_runs())
        return;
    // A frame no longer wanted says nothing of what failed meanwhile.
    const auto tell = [this](const char* text) {
        frame_stop::check();
        instance_->sendMessage(OFX::eMessageError, text, text);
    };
    try {
        frame_stop::check();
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
            // The radii are the full frame's pixels.
            const float scale = state_.frame.render_scale_y;
            if (state_.blur_options.legacy) {
                // The blur leaves channels of radius 0 (alpha) as the destination held them:
                // start from the source so they come out unchanged, not undefined.
                std::make_shared<PassKernel>(command_queue_, source, destination_texture_,
                                             default_wait_until_completed, std::string())
                    ->process();
                auto blur = std::make_shared<GaussianBlur>(command_queue_, 0.0f, ChannelTransform{}, CLVA_ADDRESS_CLAMP,
                                                           0.001f, default_wait_until_completed, std::string());
                blur->update_weights(float4{RangedValue::get(state_.blur_options.red_radius) * scale,
                                            RangedValue::get(state_.blur_options.green_radius) * scale,
                                            RangedValue::get(state_.blur_options.blue_radius) * scale, 0.0f});
                blur->set_source(source);
                blur->set_destination(destination_texture_);
                blur->process();
            } else {
                auto blur = std::make_shared<FastBlur>(command_queue_, nullptr, nullptr, 0.0f,
                                                       default_wait_until_completed, std::string());
                blur->set_radius(RangedValue::get(state_.blur_options.red_radius) * scale);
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
    } catch (const texture::allocation_refused& e) {
        // A buffer the device is short of memory for waits as a texture does.
        if (e.why() == texture::refusal::shortage)
            throw;
        tell(e.what());
    } catch (const std::exception& e) {
        // The output gets the unchanged source.
        tell(e.what());
    } catch (const frame_stop::stopped&) {
        throw;
    } catch (...) {
        // Not rendered either: never the source passed on without a word.
        tell("Unknown error");
    }
}

void Processor::processImagesMetal() { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }

void Processor::multiThreadProcessImages(OfxRectI) { OFX::throwSuiteStatusException(kOfxStatErrUnsupported); }

} // namespace celluvia::ofx
