// A small test effect on the support layer: an exposure gain with a few parameters and an overlay,
// rendering on host memory or on the host's OpenCL queue; and a second effect that throws where asked.

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

// Fixes the API level that the OpenCL headers expose at 1.2; the calls below all exist at that
// level.
#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "ofxsImageEffect.h"
#include "ofxsProcessing.h"

namespace {

// The identifiers the host lists the two effects under; the gain's identifier is also passed to
// setVersion.
const char* kGainId = "com.celluvia.test.gain";
const char* kThrowerId = "com.celluvia.test.thrower";

// ---- the gain's OpenCL program, built once per context ----

const char* kProgram = R"CLC(
__kernel void gain(__global const float4* src, __global float4* dst, int width, int x1, int y1, int x2, int y2,
                   float4 mul, float4 add)
{
    const int x = x1 + (int)get_global_id(0);
    const int y = y1 + (int)get_global_id(1);
    if (x >= x2 || y >= y2) return;
    const int i = y * width + x;
    dst[i] = src[i] * mul + add;
}
)CLC";

// The program and kernel built for one context. A non-null kernel means the build finished; until
// then renderOpenCL treats the entry as unbuilt.
struct Built {
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
};

// Guards the map and the use of any cached kernel, from the build through to the launch.
std::mutex g_programs_mutex;
// One entry per OpenCL context; an entry is created the first time a context renders, and is
// removed only by release_programs.
std::map<cl_context, Built> g_programs;

// Each program holds its context: they go when the host unloads the plug-in, so that a host's
// context goes with the host.
void release_programs()
{
    std::lock_guard lock(g_programs_mutex);
    // Each kernel is released before the program it came from.
    for (auto& [context, built] : g_programs) {
        if (built.kernel) clReleaseKernel(built.kernel);
        if (built.program) clReleaseProgram(built.program);
    }
    // Emptying the map means a later load and render builds everything again.
    g_programs.clear();
}

// The gain's load, unload and describe actions, whatever host in the process calls them, must come one
// at a time: one that begins while another runs fails. CELLUVIA_TEST_GAIN_HOLD_MS keeps each running
// that many milliseconds, so that hosts and threads that start them together would meet.
std::atomic<int> g_setup_actions{0};

// A scoped counter of running load, unload and describe actions. The constructor claims the slot
// or throws, and the destructor gives it back.
class OneAtATime {
public:
    explicit OneAtATime(const char* action)
    {
        // fetch_add returns the count from before the increment, so any value other than 0 means
        // another action holds the slot.
        if (g_setup_actions.fetch_add(1) != 0) {
            // The increment is undone before the throw, because a constructor that throws never
            // reaches the destructor and the count would otherwise stay raised for good.
            g_setup_actions.fetch_sub(1);
            throw std::runtime_error(std::string(action) + " began while another load or describe action ran");
        }
        // The value is read with atoi and the sleep happens while the slot is held, so an
        // overlapping action sees the count as nonzero.
        if (const char* ms = std::getenv("CELLUVIA_TEST_GAIN_HOLD_MS"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(ms)));
    }
    ~OneAtATime() { g_setup_actions.fetch_sub(1); }
    // Copying is deleted because each copy would decrement the counter once more on destruction.
    OneAtATime(const OneAtATime&) = delete;
    OneAtATime& operator=(const OneAtATime&) = delete;
};

// Turns any OpenCL error into an exception whose text names the call and carries the numeric code.
void check_cl(cl_int err, const char* call)
{
    if (err != CL_SUCCESS) throw std::runtime_error(std::string(call) + " failed: " + std::to_string(err));
}

// ---- gain ----

class GainEffect;

// Drags the effect's center parameter to the pen position, from a press until the release or a
// loss of focus.
class CenterInteract : public OFX::OverlayInteract {
public:
    CenterInteract(OfxInteractHandle handle, OFX::ImageEffect* effect) : OFX::OverlayInteract(handle)
    {
        // center_ stays null when the effect has no center parameter, and then every pen handler
        // declines the event.
        if (_effect && _effect->paramExists("center")) center_ = _effect->fetchDouble2DParam("center");
    }
    // Draws nothing and reports that nothing was drawn.
    bool draw(const OFX::DrawArgs&) override { return false; }
    bool penDown(const OFX::PenArgs& args) override
    {
        if (!center_) return false;
        dragging_ = true;
        // A press also sets the value right away, through the same path as a motion.
        return penMotion(args);
    }
    bool penMotion(const OFX::PenArgs& args) override
    {
        // Motion without an accepted press is declined, so hovering never changes the parameter.
        if (!center_ || !dragging_) return false;
        // The value is in canonical coordinates, as the pen: the host converts its normalised default.
        _effect->beginEditBlock("center");
        center_->setValue(args.penPosition.x, args.penPosition.y);
        _effect->endEditBlock();
        return true;
    }
    bool penUp(const OFX::PenArgs& args) override
    {
        // A release counts as handled only if it ends a drag that this interact began.
        const bool was = dragging_;
        dragging_ = false;
        return was;
    }
    void loseFocus(const OFX::FocusArgs&) override
    {
        // Ends the drag so that motion after regaining focus does nothing until a new press; the
        // redraw lets the host refresh the overlay.
        dragging_ = false;
        requestRedraw();
    }

private:
    OFX::Double2DParam* center_ = nullptr;
    bool dragging_ = false;
};

// The descriptor that makes a CenterInteract for each overlay the host opens on the gain effect.
class CenterOverlay : public OFX::DefaultEffectOverlayDescriptor<CenterOverlay, CenterInteract> {};

class GainEffect : public OFX::ImageEffect {
public:
    // Clips and parameters are fetched by the names defined in describeInContext; the names must
    // match there.
    explicit GainEffect(OfxImageEffectHandle handle) : OFX::ImageEffect(handle)
    {
        source_ = fetchClip(kOfxImageEffectSimpleSourceClipName);
        output_ = fetchClip(kOfxImageEffectOutputClipName);
        gain_ = fetchDoubleParam("gain");
        channels_ = fetchChoiceParam("channels");
        enabled_ = fetchBooleanParam("enabled");
        note_ = fetchStringParam("note");
        mode_ = fetchStrChoiceParam("mode");
    }

    void changedParam(const OFX::InstanceChangedArgs& args, const std::string& name) override
    {
        if (args.reason != OFX::eChangeUserEdit) return; // our own sets come back here too
        // A user edit above 4 warns and sets the note. That set returns here as a non-user change
        // and stops at the reason check.
        if (name == "gain" && gain_->getValueAtTime(args.time) > 4.0) {
            sendMessage(OFX::eMessageWarning, "gain", "Gain above 4 clips the highlights");
            note_->setValue("gain raised");
        } else if (name == "announce") {
            beginEditBlock("announce");
            const std::string text = note_->getValue();
            note_->setValue("announced");
            endEditBlock();
            sendMessage(OFX::eMessageMessage, "announce", text);
        } else if (name == "rebuildChannels") {
            // Replaces the four options with five, relabels the first, and selects the last:
            // getNOptions gives 5, so index 4, Alpha, is selected.
            channels_->resetOptions();
            for (const char* o : {"All", "Red", "Green", "Blue", "Alpha"}) channels_->appendOption(o, "");
            channels_->setOption(0, "Every channel");
            channels_->setValue(channels_->getNOptions() - 1);
        } else if (name == "rebuildModes") {
            // Options in another order, selected by their enumeration value.
            mode_->resetOptions();
            mode_->appendOption("add", "Add");
            mode_->appendOption("multiply", "Multiply");
            std::string value, label;
            mode_->getOption(1, value, label);
            mode_->setValue(value);
        } else if (name == "clearKeys") {
            gain_->deleteAllKeys();
        } else if (name == "fail") {
            // Throws out of the action so the host's handling of a failing instance-changed action
            // can be tested.
            throw std::runtime_error("asked to fail in changedParam");
        }
    }

    void render(const OFX::RenderArguments& args) override
    {
        // Only float RGBA output is rendered; anything else gives kOfxStatErrUnsupported before
        // any image is fetched.
        if (output_->getPixelDepth() != OFX::eBitDepthFloat || output_->getPixelComponents() != OFX::ePixelComponentRGBA)
            OFX::throwSuiteStatusException(kOfxStatErrUnsupported);
        // The owning pointers release both images on every exit, including the throws below.
        std::unique_ptr<OFX::Image> src(source_->fetchImage(args.time));
        std::unique_ptr<OFX::Image> dst(output_->fetchImage(args.time));
        if (!src || !dst) OFX::throwSuiteStatusException(kOfxStatFailed);
        // The identity: multiply by 1 and add 0. Alpha, at index 3, keeps these values, because
        // the loop below touches only indices 0 to 2.
        float mul[4] = {1, 1, 1, 1};
        float add[4] = {0, 0, 0, 0};
        if (enabled_->getValueAtTime(args.time)) {
            const float g = float(gain_->getValueAtTime(args.time));
            const int channel = channels_->getValueAtTime(args.time);
            const bool adding = mode_->getValueAtTime(args.time) == "add";
            // Choice 0, All, touches all three colour channels, and choice k touches only channel
            // k - 1: Green, choice 2, changes c = 1 alone. Alpha, choice 4 after a rebuild,
            // matches no channel, so nothing changes.
            for (int c = 0; c < 3; ++c) {
                if (channel != 0 && channel != c + 1) continue;
                if (adding) add[c] = g;
                else mul[c] = g;
            }
        }
        const OfxRectI w = args.renderWindow;
        const OfxRectI b = dst->getBounds();
        // The pixel indices come from the output's bounds, so a render window that reaches past
        // them is refused with kOfxStatErrValue.
        if (w.x1 < b.x1 || w.y1 < b.y1 || w.x2 > b.x2 || w.y2 > b.y2) OFX::throwSuiteStatusException(kOfxStatErrValue);
        GainProcessor processor(*this, args, src.get(), dst.get(), mul, add);
        processor.process();
    }

private:
    // Host memory: bands of rows on the host's threads; OpenCL: one launch on the host's queue.
    class GainProcessor : public OFX::ImageProcessor {
    public:
        GainProcessor(GainEffect& effect, const OFX::RenderArguments& args, OFX::Image* src, OFX::Image* dst,
                      const float* mul, const float* add)
            : OFX::ImageProcessor(effect), gain_(effect), args_(args), src_(src), mul_(mul), add_(add)
        {
            setDstImg(dst);
            setRenderWindow(args.renderWindow);
            // The render arguments' GPU settings go to the base, which then picks between the two
            // processing paths below.
            setGPURenderArgs(args);
        }
        // The OpenCL path uses the output image stored by setDstImg and the same multipliers and
        // offsets as the host path.
        void processImagesOpenCL() override { gain_.renderOpenCL(args_, src_, _dstImg, mul_, add_); }
        // Each call covers the band of rows it is given. The output's width is also used as the
        // stride of the source, which is read at the same index.
        void multiThreadProcessImages(OfxRectI w) override
        {
            const int width = _dstImg->getBounds().x2 - _dstImg->getBounds().x1;
            const float* in = static_cast<const float*>(src_->getPixelData());
            float* out = static_cast<float*>(_dstImg->getPixelData());
            for (int y = w.y1; y < w.y2; ++y)
                for (int x = w.x1; x < w.x2; ++x)
                    for (int c = 0; c < 4; ++c) {
                        // Each pixel holds four floats: width 100, y = 2, x = 3 and c = 1 give
                        // (200 + 3) * 4 + 1 = 813. The arithmetic is done in size_t so that large
                        // images cannot overflow an int.
                        const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c);
                        out[i] = in[i] * mul_[c] + add_[c];
                    }
        }

    private:
        GainEffect& gain_;
        // A reference, which stays valid only because the processor lives inside the render call
        // that owns the arguments.
        const OFX::RenderArguments& args_;
        OFX::Image* src_;
        const float* mul_;
        const float* add_;
    };

    void renderOpenCL(const OFX::RenderArguments& args, OFX::Image* src, OFX::Image* dst, const float* mul,
                      const float* add)
    {
        // The queue is the host's; the context and device are read from it, so the program is
        // built for the host's own context.
        auto queue = static_cast<cl_command_queue>(args.pOpenCLCmdQ);
        cl_context context = nullptr;
        check_cl(clGetCommandQueueInfo(queue, CL_QUEUE_CONTEXT, sizeof context, &context, nullptr),
                 "clGetCommandQueueInfo");
        cl_device_id device = nullptr;
        check_cl(clGetCommandQueueInfo(queue, CL_QUEUE_DEVICE, sizeof device, &device, nullptr),
                 "clGetCommandQueueInfo");
        // The lock covers argument setting and the launch as well as the build, because each
        // context shares one kernel object whose arguments another render could change in between.
        std::lock_guard lock(g_programs_mutex);
        // The first render in a context inserts an empty entry here.
        Built& built = g_programs[context];
        if (!built.kernel) {
            cl_int err = CL_SUCCESS;
            built.program = clCreateProgramWithSource(context, 1, &kProgram, nullptr, &err);
            check_cl(err, "clCreateProgramWithSource");
            check_cl(clBuildProgram(built.program, 1, &device, "", nullptr, nullptr), "clBuildProgram");
            built.kernel = clCreateKernel(built.program, "gain", &err);
            check_cl(err, "clCreateKernel");
        }
        // On this path the pixel data are OpenCL buffers rather than host pointers.
        auto in = static_cast<cl_mem>(src->getPixelData());
        auto out = static_cast<cl_mem>(dst->getPixelData());
        const OfxRectI w = args.renderWindow;
        // The kernel uses the width as the row stride in float4 elements, as the host path does.
        const cl_int width = dst->getBounds().x2 - dst->getBounds().x1;
        const cl_int x1 = w.x1, y1 = w.y1, x2 = w.x2, y2 = w.y2;
        cl_float4 m{{mul[0], mul[1], mul[2], mul[3]}};
        cl_float4 a{{add[0], add[1], add[2], add[3]}};
        cl_kernel k = built.kernel;
        check_cl(clSetKernelArg(k, 0, sizeof in, &in), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 1, sizeof out, &out), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 2, sizeof width, &width), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 3, sizeof x1, &x1), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 4, sizeof y1, &y1), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 5, sizeof x2, &x2), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 6, sizeof y2, &y2), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 7, sizeof m, &m), "clSetKernelArg");
        check_cl(clSetKernelArg(k, 8, sizeof a, &a), "clSetKernelArg");
        // One work item per pixel of the window; the kernel adds x1 and y1 back. A window of x 10
        // to 20 and y 5 to 8 launches 10 by 3 items, and item (0, 0) writes pixel (10, 5).
        const size_t global[2] = {size_t(x2 - x1), size_t(y2 - y1)};
        // The launch is only enqueued; its ordering and completion are left to the host's queue.
        check_cl(clEnqueueNDRangeKernel(queue, k, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
                 "clEnqueueNDRangeKernel");
    }

    OFX::Clip* source_;
    OFX::Clip* output_;
    OFX::DoubleParam* gain_;
    OFX::ChoiceParam* channels_;
    OFX::BooleanParam* enabled_;
    OFX::StringParam* note_;
    OFX::StrChoiceParam* mode_;
};

class GainFactory : public OFX::PluginFactoryHelper<GainFactory> {
public:
    // Registers the gain under its identifier as version 1.2.
    GainFactory() : OFX::PluginFactoryHelper<GainFactory>(kGainId, 1, 2) {}
    // Load does nothing except claim the one-at-a-time slot for its duration.
    void load() override { OneAtATime action(kOfxActionLoad); }
    void unload() override
    {
        OneAtATime action(kOfxActionUnload);
        // Programs are released while the slot is still held, so a describe cannot overlap the
        // release.
        release_programs();
    }

    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        OneAtATime action(kOfxActionDescribe);
        desc.setLabels("Test Gain", "Gain", "An exposure gain for host tests");
        desc.setVersion(1, 2, 3, 45, kGainId);
        desc.setPluginGrouping("Celluvia Tests");
        desc.setPluginDescription("Multiplies the colour channels by a gain.");
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedContext(OFX::eContextGeneral);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setSingleInstance(false);
        desc.setHostFrameThreading(true);
        desc.setSupportsTiles(false);
        desc.setSupportsMultiResolution(false);
        desc.setTemporalClipAccess(false);
        desc.setRenderThreadSafety(OFX::eRenderInstanceSafe);
        // A host that does not know the property refuses it; the effect then renders on host memory.
        desc.getPropertySet().propSetString(kOfxImageEffectPropOpenCLRenderSupported, "true", false);
        desc.setOverlayInteractDescriptor(new CenterOverlay);
    }

    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        OneAtATime action(kOfxImageEffectActionDescribeInContext);
        // Both clips accept RGBA only and neither takes tiles.
        for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
            OFX::ClipDescriptor* clip = desc.defineClip(name);
            clip->addSupportedComponent(OFX::ePixelComponentRGBA);
            clip->setSupportsTiles(false);
            clip->setTemporalClipAccess(false);
        }
        OFX::PageParamDescriptor* page = desc.definePageParam("main_page");
        OFX::GroupParamDescriptor* group = desc.defineGroupParam("gainGroup");
        group->setLabels("Gain", "Gain", "Gain");
        group->setOpen(true);

        // The range runs to 8, but the display runs only to 4, the value above which changedParam
        // warns.
        OFX::DoubleParamDescriptor* gain = desc.defineDoubleParam("gain");
        gain->setLabels("Gain", "Gain", "Gain");
        gain->setHint("Multiplies the colour channels");
        gain->setDefault(1.0);
        gain->setRange(0.0, 8.0);
        gain->setDisplayRange(0.0, 4.0);
        gain->setIncrement(0.1);
        gain->setDoubleType(OFX::eDoubleTypeScale);
        gain->setParent(*group);
        page->addChild(*gain);

        // The option order sets the indices that render maps to channels: 0 for all, then 1 to 3
        // for red, green and blue.
        OFX::ChoiceParamDescriptor* channels = desc.defineChoiceParam("channels");
        channels->setLabels("Channels", "Channels", "Channels");
        channels->appendOption("All");
        channels->appendOption("Red", "the red channel only");
        channels->appendOption("Green");
        channels->appendOption("Blue");
        channels->setDefault(0);
        channels->setParent(*group);
        page->addChild(*channels);

        // Render compares the value against "add", so the option values, not the labels, matter.
        OFX::StrChoiceParamDescriptor* mode = desc.defineStrChoiceParam("mode");
        mode->setLabels("Mode", "Mode", "Mode");
        mode->appendOption("multiply", "Multiply");
        mode->appendOption("add", "Add");
        mode->setDefault("multiply");
        mode->setAnimates(false);
        page->addChild(*mode);

        OFX::BooleanParamDescriptor* enabled = desc.defineBooleanParam("enabled");
        enabled->setLabels("Enable", "Enable", "Enable");
        enabled->setDefault(true);
        enabled->setAnimates(false);
        page->addChild(*enabled);

        // The default is given in normalised coordinates, which the host scales to the project:
        // (0.5, 0.5) on a 1920 by 1080 project becomes (960, 540).
        OFX::Double2DParamDescriptor* center = desc.defineDouble2DParam("center");
        center->setLabel("Center");
        center->setDefault(0.5, 0.5);
        center->setDoubleType(OFX::eDoubleTypeXYAbsolute);
        center->setDefaultCoordinateSystem(OFX::eCoordinatesNormalised);
        page->addChild(*center);

        // Secret and never added to the page, so the note is hidden from the user but still saved
        // with the instance.
        OFX::StringParamDescriptor* note = desc.defineStringParam("note");
        note->setLabels("Note", "Note", "Note");
        note->setDefault("");
        note->setIsSecret(true);
        note->setIsPersistant(true);

        // Each button is named by a string that changedParam matches, and its labels are that same
        // name.
        for (const char* button : {"announce", "rebuildChannels", "rebuildModes", "clearKeys", "fail"}) {
            OFX::PushButtonParamDescriptor* b = desc.definePushButtonParam(button);
            b->setLabels(button, button, button);
            page->addChild(*b);
        }
    }

    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        return new GainEffect(handle);
    }
};

// ---- thrower: the host's name reads "throw:<action>:<kind>" ----

std::string g_throw_action;
std::string g_throw_kind;

// Throws only for the action named in the host's name, with the kind choosing a standard
// exception, a status of kOfxStatErrMemory or kOfxStatErrValue, or a bare int; an unknown kind
// throws nothing.
void maybe_throw(const std::string& action)
{
    if (action != g_throw_action) return;
    if (g_throw_kind == "runtime") throw std::runtime_error("thrown in " + action);
    if (g_throw_kind == "memory") OFX::throwSuiteStatusException(kOfxStatErrMemory);
    if (g_throw_kind == "suite") OFX::throwSuiteStatusException(kOfxStatErrValue);
    if (g_throw_kind == "other") throw 42;
}

class ThrowerInteract : public OFX::OverlayInteract {
public:
    ThrowerInteract(OfxInteractHandle handle, OFX::ImageEffect*) : OFX::OverlayInteract(handle) {}
    bool penDown(const OFX::PenArgs&) override
    {
        maybe_throw(kOfxInteractActionPenDown);
        return true;
    }
};

class ThrowerOverlay : public OFX::DefaultEffectOverlayDescriptor<ThrowerOverlay, ThrowerInteract> {};

// Each action overridden here throws on request and otherwise does nothing.
class ThrowerEffect : public OFX::ImageEffect {
public:
    explicit ThrowerEffect(OfxImageEffectHandle handle) : OFX::ImageEffect(handle)
    {
        maybe_throw(kOfxActionCreateInstance);
    }
    void render(const OFX::RenderArguments&) override { maybe_throw(kOfxImageEffectActionRender); }
    void changedParam(const OFX::InstanceChangedArgs&, const std::string&) override
    {
        maybe_throw(kOfxActionInstanceChanged);
    }
    void beginChanged(OFX::InstanceChangeReason) override { maybe_throw(kOfxActionBeginInstanceChanged); }
    void endChanged(OFX::InstanceChangeReason) override { maybe_throw(kOfxActionEndInstanceChanged); }
};

class ThrowerFactory : public OFX::PluginFactoryHelper<ThrowerFactory> {
public:
    ThrowerFactory() : OFX::PluginFactoryHelper<ThrowerFactory>(kThrowerId, 1, 0) {}
    void load() override
    {
        // The host name is parsed before the first maybe_throw, so load itself can be the action
        // that throws.
        const std::string name = OFX::getImageEffectHostDescription()->hostName;
        if (name.rfind("throw:", 0) == 0) {
            // The search starts after "throw:": "throw:OfxActionLoad:suite" finds the colon at 19,
            // giving the action OfxActionLoad and the kind suite.
            const auto colon = name.find(':', 6);
            g_throw_action = name.substr(6, colon - 6);
            // With no second colon, the action runs to the end of the name and the kind defaults
            // to runtime.
            g_throw_kind = colon == std::string::npos ? "runtime" : name.substr(colon + 1);
        }
        maybe_throw(kOfxActionLoad);
    }
    void unload() override { maybe_throw(kOfxActionUnload); }
    void describe(OFX::ImageEffectDescriptor& desc) override
    {
        maybe_throw(kOfxActionDescribe);
        desc.setLabel("Thrower");
        desc.addSupportedContext(OFX::eContextFilter);
        desc.addSupportedBitDepth(OFX::eBitDepthFloat);
        desc.setOverlayInteractDescriptor(new ThrowerOverlay);
    }
    void describeInContext(OFX::ImageEffectDescriptor& desc, OFX::ContextEnum) override
    {
        maybe_throw(kOfxImageEffectActionDescribeInContext);
        desc.defineClip(kOfxImageEffectSimpleSourceClipName)->addSupportedComponent(OFX::ePixelComponentRGBA);
        desc.defineClip(kOfxImageEffectOutputClipName)->addSupportedComponent(OFX::ePixelComponentRGBA);
        desc.defineDoubleParam("value")->setDefault(1.0);
    }
    OFX::ImageEffect* createInstance(OfxImageEffectHandle handle, OFX::ContextEnum) override
    {
        return new ThrowerEffect(handle);
    }
};

} // namespace

// The static factories last as long as the process; the gain is listed first and the thrower
// second.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    static GainFactory gain;
    static ThrowerFactory thrower;
    ids.push_back(&gain);
    ids.push_back(&thrower);
}
