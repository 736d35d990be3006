#pragma once
// One render call's GPU work: the source image into a texture, one filter (colour checker, blur
// or the film chain) into a destination texture, and the result back into the output image.

#include "image_transfer.hpp"
#include "interaction.hpp"
#include "render_devices.hpp"

#include "celluvia/gpu/DeviceCache.hpp"
#include "celluvia/gpu/device_store.hpp"
#include "celluvia/gpu/frame_memory.hpp"
#include "celluvia/state/state.hpp"

#include "ofxsImageEffect.h"
#include "ofxsProcessing.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace celluvia::ofx {

// A fetched host image with its bounds; the last owner releases the image.
struct OfxImageRecord {
    std::shared_ptr<OFX::Image> image;
    OfxRectI bounds{0, 0, 0, 0};
    int32_t width = 0;
    int32_t height = 0;
    // Bytes from one row to the next, negative when the rows run top down in memory.
    int32_t row_bytes = 0;
    // The colours are multiplied by the alpha.
    bool premultiplied = false;

    float* pixels() const { return image ? static_cast<float*>(image->getPixelData()) : nullptr; }
    size_t byte_length() const
    {
        return static_cast<size_t>(width) * static_cast<size_t>(height) * 4 * sizeof(float);
    }
};

OfxImageRecord make_ofx_image(OFX::Image* image);

// The cyclic device choice: index = counter modulo count, and the counter keeps the index after
// it, so it stays within [0, count] however many renders come.
int next_device_index(std::atomic<int>& counter, int count);

// A frame's turn of the round robin: one number from the shared counter, then every device once, in
// order from there, so that what other renders draw meanwhile keeps no device from the frame.
std::vector<size_t> device_turn(std::atomic<int>& counter, size_t count);

class Image2Texture : public Rgba2Texture {
public:
    Image2Texture(const void* command_queue, const OfxImageRecord& image, bool is_device_buffer,
                  bool wait_until_completed, const std::string& library_path, bool unpremultiply = false);
};

class ImageFromTexture : public RgbaFromTexture {
public:
    ImageFromTexture(const void* command_queue, const OfxImageRecord& image,
                     const std::shared_ptr<TextureHolder>& texture, bool is_device_buffer, bool wait_until_completed,
                     const std::string& library_path, bool premultiply = false);
};

// Test builds see the State a film-chain render hands to its filter; the shipped registration never
// sets it.
using RenderStateObserver = void (*)(Interaction& effect, const State& state);
void set_render_state_observer(RenderStateObserver observer);

class Processor : public OFX::ImageProcessor {
public:
    Processor(Interaction& instance, const State& state);
    ~Processor() override;

    Processor& setup(OFX::Clip* source_clip, OFX::Clip* output_clip, const OFX::RenderArguments& args);

    void process() override;
    void preProcess() override;
    void postProcess() override;
    void processImagesOpenCL() override;
    void processImagesCUDA() override;
    void processImagesMetal() override;
    void multiThreadProcessImages(OfxRectI window) override;


private:
    // A queue of the next device of the round robin that can give one (see RenderDevices).
    void take_device_queue();
    // preProcess; on a lent queue whose device cannot render, that device is left out and the frame
    // goes to the next one.
    void prepare();
    void process_images();
    // Whether a filter runs on the frame: not when the effect is off, nor when the blur in its
    // place is off.
    bool filter_runs() const;
    // Posts the warning unless one went out less than six seconds ago; true when posted.
    bool post_memory_warning(const char* text);
    // After the device was short of memory for the frame: gives back what the frame took and waits
    // for its turn (frame_memory). Empty when the frame renders again, else what its failure adds.
    std::optional<std::string> after_shortage();
    // How a frame on a lent queue gives it back while it waits its turn at the device's memory.
    frame_memory::Frame::LentQueue lent_queue();

    Interaction* instance_;
    bool copy_back_wait_ = false;
    State state_;
    OFX::Clip* source_clip_ = nullptr;
    OfxImageRecord source_image_;
    OfxImageRecord destination_image_;
    std::unique_ptr<Image2Texture> source_transfer_;
    std::shared_ptr<TextureHolder> destination_texture_;
    const void* command_queue_ = nullptr;
    bool queue_from_cache_ = false;
    std::optional<RenderDevices::Frame> frame_; // the frame's asks of the device choice, with the queue lent
    std::shared_ptr<DeviceStore::Entry> store_entry_; // of the queue's context, held while the frame uses it
    std::optional<frame_memory::Frame> memory_; // the frame in flight on its queue's device
    bool destination_written_ = false;
    // A premultiplied source arrives straight in its texture (not when it would only be passed
    // through to a premultiplied output), and the texture copied out leaves premultiplied when the
    // output is.
    bool unpremultiply_source_ = false;
    bool premultiply_output_ = false;
};

} // namespace celluvia::ofx
