#include "interaction.hpp"
#include "render_processor.hpp"

#include "celluvia/gpu/TextureHolder.hpp"
#include "celluvia/gpu/frame_stop.hpp"
#include "celluvia/log.hpp"
#include "processor/film_filter.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <stdexcept>

namespace celluvia::ofx {

namespace {

void post_error(OFX::ImageEffect& effect, const char* text)
{
    effect.sendMessage(OFX::eMessageError, text, text);
}

// After a failed render: the output receives the unchanged source when the two images allow it.
// Returns false when that is not possible either.
bool copy_source_to_output(Interaction& effect, const OFX::RenderArguments& args)
{
    try {
        OFX::Clip* source_clip = effect.source_clip();
        OFX::Clip* output_clip = effect.output_clip();
        if (source_clip == nullptr || output_clip == nullptr)
            return false;
        const OfxImageRecord source = make_ofx_image(source_clip->fetchImage(args.time));
        const OfxImageRecord output = make_ofx_image(output_clip->fetchImage(args.time));
        if (!source.image || !output.image)
            return false;
        const OFX::Image& s = *source.image;
        const OFX::Image& o = *output.image;
        if (s.getPixelDepth() != OFX::eBitDepthFloat || o.getPixelDepth() != OFX::eBitDepthFloat
            || s.getPixelComponents() != OFX::ePixelComponentRGBA
            || o.getPixelComponents() != OFX::ePixelComponentRGBA)
            return false;
        const OfxRectI& a = source.bounds;
        const OfxRectI& b = output.bounds;
        const int packed_row = source.width * 4 * static_cast<int>(sizeof(float));
        if (a.x1 != b.x1 || a.y1 != b.y1 || a.x2 != b.x2 || a.y2 != b.y2 || s.getRowBytes() != packed_row
            || o.getRowBytes() != packed_row || source.pixels() == nullptr || output.pixels() == nullptr)
            return false;
#if defined(CELLUVIA_GPU_CUDA)
        const void* queue = args.isEnabledCudaRender ? args.pCudaStream : nullptr;
#else
        const void* queue = args.isEnabledOpenCLRender ? args.pOpenCLCmdQ : nullptr;
#endif
        if (queue == nullptr) {
            std::memcpy(output.pixels(), source.pixels(), source.byte_length());
            return true;
        }
        TextureDesc desc;
        desc.width = static_cast<size_t>(source.width);
        desc.height = static_cast<size_t>(source.height);
        auto texture = TextureHolder::Make(queue, desc, source.pixels(), true);
        return !texture->copy_to_device_buffer(output.pixels());
    } catch (...) {
        return false;
    }
}

} // namespace

void Interaction::report_unloaded_profiles(const std::vector<processor::UnloadedProfile>& unloaded)
{
    std::string text;
    for (const auto& profile : unloaded) {
        if (!text.empty())
            text += "\n";
        // The reader's own text, without a second prefix inside this one.
        std::string_view why = profile.why;
        constexpr std::string_view prefix = "Celluvia error: ";
        if (why.starts_with(prefix))
            why.remove_prefix(prefix.size());
        const std::string reason = why.empty() ? log_says_why() : std::string(why);
        text += error_text("%s profile %s (%s) could not be loaded: %s; the frame is rendered without it",
                           profile.stage.c_str(), profile.id.c_str(), profile.path.c_str(), reason.c_str());
    }
    std::lock_guard lock(profile_message_mutex_);
    // Set again with every frame that goes without a profile, the same text or not: a host that
    // counts the frames it was told an error for counts each of them.
    if (!text.empty())
        setPersistentMessage(OFX::eMessageError, "profile", text);
    else if (!profile_message_.empty())
        clearPersistentMessage();
    profile_message_ = std::move(text);
}

Plugin::Plugin(OfxImageEffectHandle handle, const UserPtr& user, const std::string& user_problem,
               int32_t edition_mask, int32_t default_on_mask)
    : Interaction(handle, user, edition_mask, default_on_mask), user_problem_(user_problem)
{
}

void Plugin::getClipPreferences(OFX::ClipPreferencesSetter& preferences)
{
    if (OFX::Clip* source = source_clip())
        preferences.setOutputPremultiplication(source->getPreMultiplication());
    // Without this a host may render a still once and hold that picture: the grain would stop.
    bool varying = false;
    for (const auto& context : contexts())
        varying = varying || (context && context->varies_between_renders());
    preferences.setOutputFrameVarying(varying);
}

void Plugin::render(const OFX::RenderArguments& args)
{
    // Told with the first frame that goes without profiles, once per instance. Not while the instance
    // is made: hosts such as celluvia-render take an error there for a failed instance, and renders
    // are to go on.
    if (!user_problem_.empty() && !user_problem_told_.exchange(true))
        post_error(*this, user_problem_.c_str());

    // Windows of these sizes are a host's interface previews: they skip the film chain, and with it
    // the cost and the step of the time curves, but still get the source, as when the plug-in is
    // off, for a host that does not fill the output first.
    const int width = args.renderWindow.x2 - args.renderWindow.x1;
    const int height = args.renderWindow.y2 - args.renderWindow.y1;
    const bool preview = (width == 200 && height == 180) || (width == 550 && height == 500);

    // The chain asks the host between its stages and while the frame waits whether the frame is still
    // wanted. One it drops ends at once, its output unfinished, told nothing and no failure: the host
    // that asked throws it away.
    frame_stop::Scope stop([this] { return abort(); });
    bool failed = true;
    std::string text;
    OfxStatus status = kOfxStatFailed;
    try {
        OFX::Clip* output = output_clip();
        if (output == nullptr || output->getPixelDepth() != OFX::eBitDepthFloat
            || output->getPixelComponents() != OFX::ePixelComponentRGBA)
            OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
        State frame;
        if (preview) {
            frame.enabled = false;
        } else {
            // One lock over the update and the copy, so a parameter change cannot slip between them.
            std::lock_guard lock(state_mutex_);
            update_state(args);
            frame = state_;
        }
        Processor processor(*this, frame);
        processor.setup(source_clip(), output, args);
        processor.process();
        failed = false;
    } catch (const texture::memory_exception& e) {
        // The memory status's own text, then what the device refused, which names it and the code.
        text = std::string(OFX::BadAllocation().what()) + ": " + e.what();
        status = kOfxStatErrMemory;
    } catch (const std::runtime_error& e) {
        text = e.what();
    } catch (const std::exception& e) {
        text = e.what();
        if (const auto* suite = dynamic_cast<const OFX::Exception::Suite*>(&e))
            status = suite->status();
        else if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr)
            status = kOfxStatErrMemory;
    } catch (const frame_stop::stopped&) {
        return;
    } catch (...) {
    }
    // Whatever failed once the host dropped the frame is not told either.
    if (!failed || stop.stopped())
        return;
    // A failed render never leaves the output as the host gave it while reporting success: the
    // output receives the unchanged source, or the render fails when even that copy cannot be made.
    // Either way the failure is told once, with its text as the message's id.
    const bool copied = copy_source_to_output(*this, args);
    post_error(*this, text.c_str());
    if (!copied)
        throw OFX::Exception::Silent(status, text);
}

} // namespace celluvia::ofx
