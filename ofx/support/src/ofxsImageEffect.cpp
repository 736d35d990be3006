// Effect descriptors, clips, images, instances, the action dispatcher and the binary's entry points.

#include "ofxsImageEffect.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

namespace OFX {

namespace {
// Throws HostInadequate when the suite is missing, so each host call below fails as an exception
// rather than through a null table.
const OfxImageEffectSuiteV1& effectSuite()
{
    if (!Private::gEffectSuite) throw Exception::HostInadequate("the host's image effect suite is not fetched");
    return *Private::gEffectSuite;
}
// Every error status goes through throwSuiteStatusException with no property-specific mapping.
// Reply statuses pass without a throw.
void check(OfxStatus status) { throwSuiteStatusException(status); }
} // namespace

// ---- descriptors ----

ClipDescriptor::ClipDescriptor(const std::string& name, OfxPropertySetHandle props) : name_(name), props_(props) {}

// Only the main label throws on failure. The short and long labels are quietly skipped if the host
// refuses them.
void ClipDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}
void ClipDescriptor::addSupportedComponent(PixelComponentEnum v)
{
    // Appends by writing at index n, the current dimension. For example, with RGBA and Alpha
    // already present, the next call writes index 2. Adding the same value twice stores it twice.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedComponents);
    props_.propSetString(kOfxImageEffectPropSupportedComponents, mapPixelComponentEnumToString(v), n);
}
// These boolean setters write 0 or 1 and ignore a host refusal.
void ClipDescriptor::setTemporalClipAccess(bool v) { props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v, false); }
void ClipDescriptor::setSupportsTiles(bool v) { props_.propSetInt(kOfxImageEffectPropSupportsTiles, v, false); }
void ClipDescriptor::setIsMask(bool v) { props_.propSetInt(kOfxImageClipPropIsMask, v, false); }
void ClipDescriptor::setOptional(bool v) { props_.propSetInt(kOfxImageClipPropOptional, v, false); }
void ClipDescriptor::setFieldExtraction(const std::string& v)
{
    props_.propSetString(kOfxImageClipPropFieldExtraction, v, false);
}

// Throws if the host cannot give either the property set or the parameter set, so a descriptor is
// never bound to one without the other.
ImageEffectDescriptor::ImageEffectDescriptor(OfxImageEffectHandle handle) : handle_(handle)
{
    OfxPropertySetHandle props = nullptr;
    check(effectSuite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    check(effectSuite().getParamSet(handle, &params));
    setParamSetHandle(params);
}

ImageEffectDescriptor::~ImageEffectDescriptor() = default;

void ImageEffectDescriptor::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
void ImageEffectDescriptor::setShortLabel(const std::string& label)
{
    props_.propSetString(kOfxPropShortLabel, label, false);
}
void ImageEffectDescriptor::setLongLabel(const std::string& label) { props_.propSetString(kOfxPropLongLabel, label, false); }
void ImageEffectDescriptor::setLabels(const std::string& label, const std::string& shortLabel,
                                      const std::string& longLabel)
{
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}
void ImageEffectDescriptor::setVersion(int major, int minor, int micro, int build, const std::string& versionLabel)
{
    // The four version parts go to indices 0 to 3 of one property. Each write is quiet, so a
    // failing index is dropped without affecting the others.
    props_.propSetInt(kOfxPropVersion, major, 0, false);
    props_.propSetInt(kOfxPropVersion, minor, 1, false);
    props_.propSetInt(kOfxPropVersion, micro, 2, false);
    props_.propSetInt(kOfxPropVersion, build, 3, false);
    props_.propSetString(kOfxPropVersionLabel, versionLabel, false);
}
void ImageEffectDescriptor::setPluginGrouping(const std::string& group)
{
    // Grouping uses a throwing write, so a refusal fails the describe action.
    props_.propSetString(kOfxImageEffectPluginPropGrouping, group);
}
void ImageEffectDescriptor::setPluginDescription(const std::string& description)
{
    props_.propSetString(kOfxPropPluginDescription, description, false);
}
void ImageEffectDescriptor::addSupportedContext(ContextEnum v)
{
    // Appends at the current dimension, as with clip components.
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedContexts);
    props_.propSetString(kOfxImageEffectPropSupportedContexts, mapContextEnumToString(v), n);
}
void ImageEffectDescriptor::addSupportedBitDepth(BitDepthEnum v)
{
    const int n = props_.propGetDimension(kOfxImageEffectPropSupportedPixelDepths);
    props_.propSetString(kOfxImageEffectPropSupportedPixelDepths, mapBitDepthEnumToString(v), n);
}
void ImageEffectDescriptor::setSingleInstance(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropSingleInstance, v, false);
}
void ImageEffectDescriptor::setHostFrameThreading(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropHostFrameThreading, v, false);
}
void ImageEffectDescriptor::setSupportsMultiResolution(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultiResolution, v, false);
}
void ImageEffectDescriptor::setSupportsTiles(bool v) { props_.propSetInt(kOfxImageEffectPropSupportsTiles, v, false); }
void ImageEffectDescriptor::setTemporalClipAccess(bool v)
{
    props_.propSetInt(kOfxImageEffectPropTemporalClipAccess, v, false);
}
void ImageEffectDescriptor::setRenderTwiceAlways(bool v)
{
    props_.propSetInt(kOfxImageEffectPluginPropFieldRenderTwiceAlways, v, false);
}
void ImageEffectDescriptor::setSupportsMultipleClipDepths(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipDepths, v, false);
}
void ImageEffectDescriptor::setSupportsMultipleClipPARs(bool v)
{
    props_.propSetInt(kOfxImageEffectPropSupportsMultipleClipPARs, v, false);
}
void ImageEffectDescriptor::setRenderThreadSafety(RenderSafetyEnum v)
{
    // Any value other than fully safe or instance safe, including values outside the enum, is
    // written as unsafe.
    const char* s = v == eRenderFullySafe      ? kOfxImageEffectRenderFullySafe
                    : v == eRenderInstanceSafe ? kOfxImageEffectRenderInstanceSafe
                                               : kOfxImageEffectRenderUnsafe;
    props_.propSetString(kOfxImageEffectPluginRenderThreadSafety, s);
}
// A host without the property only never asks again; the effect still loads.
void ImageEffectDescriptor::addClipPreferencesSlaveParam(const ParamDescriptor& param)
{
    const int n = props_.propGetDimension(kOfxImageEffectPropClipPreferencesSlaveParam, false);
    props_.propSetString(kOfxImageEffectPropClipPreferencesSlaveParam, param.getName(), n, false);
}
void ImageEffectDescriptor::setOverlayInteractDescriptor(EffectOverlayDescriptor* desc)
{
    // Takes ownership of desc and deletes any earlier overlay. The host gets the overlay's main
    // entry as a pointer property only when desc is not null.
    overlay_.reset(desc);
    if (desc)
        props_.propSetPointer(kOfxImageEffectPluginPropOverlayInteractV1,
                              reinterpret_cast<void*>(desc->getMainEntry()), false);
}

ClipDescriptor* ImageEffectDescriptor::defineClip(const std::string& name)
{
    // A name already defined returns the same descriptor without asking the host again, so
    // repeated definitions do not call clipDefine twice.
    if (auto it = clips_.find(name); it != clips_.end()) return it->second.get();
    OfxPropertySetHandle props = nullptr;
    check(effectSuite().clipDefine(handle_, name.c_str(), &props));
    auto clip = std::make_unique<ClipDescriptor>(name, props);
    ClipDescriptor* result = clip.get();
    clips_.emplace(name, std::move(clip));
    return result;
}

// ---- images ----

Image::Image(OfxPropertySetHandle props) : props_(props)
{
    // All reads are quiet, so an image missing a property keeps zero or its member default rather
    // than failing construction.
    pixelData_ = props_.propGetPointer(kOfxImagePropData, false);
    for (int i = 0; i < 4; ++i) {
        // Treats each rect as four consecutive ints, so index i lands in x1, y1, x2, y2 in that
        // order, matching the order of the host's four values.
        int* b = &bounds_.x1 + i;
        *b = props_.propGetInt(kOfxImagePropBounds, i, false);
        int* r = &rod_.x1 + i;
        *r = props_.propGetInt(kOfxImagePropRegionOfDefinition, i, false);
    }
    rowBytes_ = props_.propGetInt(kOfxImagePropRowBytes, false);
    depth_ = mapBitDepthStringToEnum(props_.propGetString(kOfxImageEffectPropPixelDepth, false));
    components_ = mapPixelComponentStringToEnum(props_.propGetString(kOfxImageEffectPropComponents, false));
    // Aspect ratio and render scale keep their member defaults unless the host supplies enough
    // values.
    if (props_.propGetDimension(kOfxImagePropPixelAspectRatio, false) > 0)
        pixelAspectRatio_ = props_.propGetDouble(kOfxImagePropPixelAspectRatio, false);
    if (props_.propGetDimension(kOfxImageEffectPropRenderScale, false) >= 2) {
        renderScale_.x = props_.propGetDouble(kOfxImageEffectPropRenderScale, 0, false);
        renderScale_.y = props_.propGetDouble(kOfxImageEffectPropRenderScale, 1, false);
    }
    field_ = mapFieldStringToEnum(props_.propGetString(kOfxImagePropField, false));
    preMultiplication_ =
        mapPreMultiplicationStringToEnum(props_.propGetString(kOfxImageEffectPropPreMultiplication, false));
}

Image::~Image()
{
    // The Image owns the host's image. Deleting it hands the property set back to the host, so an
    // address from getPixelAddress must not outlive it.
    if (Private::gEffectSuite) Private::gEffectSuite->clipReleaseImage(props_.propSetHandle());
}

int Image::getPixelComponentCount() const
{
    // Custom and none give 0 components.
    switch (components_) {
    case ePixelComponentRGBA: return 4;
    case ePixelComponentRGB: return 3;
    case ePixelComponentAlpha: return 1;
    default: return 0;
    }
}

std::string Image::getUniqueIdentifier() const { return props_.propGetString(kOfxImagePropUniqueIdentifier, false); }

void* Image::getPixelAddress(int x, int y)
{
    // Bounds are half-open: x2 and y2 lie outside, so x equal to bounds_.x2 gives null, as does an
    // image with no data.
    if (!pixelData_ || x < bounds_.x1 || x >= bounds_.x2 || y < bounds_.y1 || y >= bounds_.y2) return nullptr;
    int bytesPerComponent = 0;
    switch (depth_) {
    case eBitDepthUByte: bytesPerComponent = 1; break;
    case eBitDepthUShort:
    case eBitDepthHalf: bytesPerComponent = 2; break;
    case eBitDepthFloat: bytesPerComponent = 4; break;
    // Custom and unknown depths have no component size, so no address is given.
    default: return nullptr;
    }
    // Signed arithmetic lets a negative rowBytes_ step backwards. Example: bounds start at (10,
    // 20), rowBytes_ is 4096, the image is RGBA float, and the pixel is (12, 22). The offset is 2
    // * 4096 + 2 * 4 * 4 = 8224 bytes.
    const ptrdiff_t offset = static_cast<ptrdiff_t>(y - bounds_.y1) * rowBytes_ +
                             static_cast<ptrdiff_t>(x - bounds_.x1) * getPixelComponentCount() * bytesPerComponent;
    return static_cast<char*>(pixelData_) + offset;
}

// ---- clip preferences ----

void ClipPreferencesSetter::setOutputPremultiplication(PreMultiplicationEnum v)
{
    // Setting changed_ makes the clip preferences action reply OK instead of default. The
    // premultiplication write throws if the host refuses it.
    out_.propSetString(kOfxImageEffectPropPreMultiplication, mapPreMultiplicationEnumToString(v));
    changed_ = true;
}

void ClipPreferencesSetter::setOutputFrameVarying(bool v)
{
    // A host that does not take it keeps the rest of the preferences.
    out_.propSetInt(kOfxImageEffectFrameVarying, v ? 1 : 0, false);
    changed_ = true;
}

// ---- clips ----

Clip::Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props)
    : effect_(effect), name_(name), handle_(handle), props_(props)
{
}

// Clip getters read live properties on each call, so they follow the host's current state rather
// than a copy taken at construction.
BitDepthEnum Clip::getPixelDepth() const
{
    return mapBitDepthStringToEnum(props_.propGetString(kOfxImageEffectPropPixelDepth, false));
}
PixelComponentEnum Clip::getPixelComponents() const
{
    return mapPixelComponentStringToEnum(props_.propGetString(kOfxImageEffectPropComponents, false));
}
BitDepthEnum Clip::getUnmappedPixelDepth() const
{
    return mapBitDepthStringToEnum(props_.propGetString(kOfxImageClipPropUnmappedPixelDepth, false));
}
PixelComponentEnum Clip::getUnmappedPixelComponents() const
{
    return mapPixelComponentStringToEnum(props_.propGetString(kOfxImageClipPropUnmappedComponents, false));
}
PreMultiplicationEnum Clip::getPreMultiplication() const
{
    return mapPreMultiplicationStringToEnum(props_.propGetString(kOfxImageEffectPropPreMultiplication, false));
}
// Quiet reads: a missing property gives 0.
double Clip::getPixelAspectRatio() const { return props_.propGetDouble(kOfxImagePropPixelAspectRatio, false); }
double Clip::getFrameRate() const { return props_.propGetDouble(kOfxImageEffectPropFrameRate, false); }
OfxRangeD Clip::getFrameRange() const
{
    return {props_.propGetDouble(kOfxImageEffectPropFrameRange, 0, false),
            props_.propGetDouble(kOfxImageEffectPropFrameRange, 1, false)};
}
// A missing property reads as disconnected.
bool Clip::isConnected() const { return props_.propGetInt(kOfxImageClipPropConnected, false) != 0; }
OfxRectD Clip::getRegionOfDefinition(double t) const
{
    OfxRectD rod{0, 0, 0, 0};
    // Unlike the getters above, this throws on any error status.
    check(effectSuite().clipGetRegionOfDefinition(handle_, t, &rod));
    return rod;
}

Image* Clip::fetchImage(double t)
{
    OfxPropertySetHandle image = nullptr;
    // Null bounds asks for the whole image at time t.
    const OfxStatus status = effectSuite().clipGetImage(handle_, t, nullptr, &image);
    // kOfxStatFailed or no image means nothing is available at t and gives null; other errors
    // throw. The caller owns the result and deletes it to release the image.
    if (status == kOfxStatFailed || !image) return nullptr;
    check(status);
    return new Image(image);
}

Image* Clip::fetchImage(double t, const OfxRectD& bounds)
{
    OfxPropertySetHandle image = nullptr;
    // Same contract as the whole-image fetch, limited to bounds.
    const OfxStatus status = effectSuite().clipGetImage(handle_, t, &bounds, &image);
    if (status == kOfxStatFailed || !image) return nullptr;
    check(status);
    return new Image(image);
}

// ---- the instance ----

ImageEffect::ImageEffect(OfxImageEffectHandle handle) : handle_(handle)
{
    OfxPropertySetHandle props = nullptr;
    check(effectSuite().getPropertySet(handle, &props));
    props_.propSetHandle(props);
    OfxParamSetHandle params = nullptr;
    check(effectSuite().getParamSet(handle, &params));
    setParamSetHandle(params);
    // An unknown context string leaves context_ as eContextNone.
    context_ = mapContextStringToEnum(props_.propGetString(kOfxImageEffectPropContext, false));
    // Uses a throwing set because fromHandle, and through it every instance action, finds the
    // object only through this pointer. Construction fails if the host will not store it.
    props_.propSetPointer(kOfxPropInstanceData, this);
}

ImageEffect::~ImageEffect()
{
    // The host may keep the handle a little longer: it must not lead back to a deleted object.
    props_.propSetPointer(kOfxPropInstanceData, nullptr, false);
}

ImageEffect* ImageEffect::fromHandle(OfxImageEffectHandle handle)
{
    // Returns null for a null handle, a missing suite, a failing property lookup or no stored
    // instance pointer, so callers need one check.
    if (!handle || !Private::gEffectSuite) return nullptr;
    OfxPropertySetHandle props = nullptr;
    if (Private::gEffectSuite->getPropertySet(handle, &props) != kOfxStatOK) return nullptr;
    return static_cast<ImageEffect*>(PropertySet(props).propGetPointer(kOfxPropInstanceData, false));
}

Clip* ImageEffect::fetchClip(const std::string& name)
{
    // Clips are cached by name and owned by the effect, so repeat fetches return the same Clip.
    if (auto it = clips_.find(name); it != clips_.end()) return it->second.get();
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle props = nullptr;
    check(effectSuite().clipGetHandle(handle_, name.c_str(), &clip, &props));
    auto c = std::make_unique<Clip>(this, name, clip, props);
    Clip* result = c.get();
    clips_.emplace(name, std::move(c));
    return result;
}

OfxPointD ImageEffect::getProjectSize() const
{
    // Project size uses throwing reads, unlike offset and extent, which give 0 when absent.
    return {props_.propGetDouble(kOfxImageEffectPropProjectSize, 0), props_.propGetDouble(kOfxImageEffectPropProjectSize, 1)};
}
OfxPointD ImageEffect::getProjectOffset() const
{
    return {props_.propGetDouble(kOfxImageEffectPropProjectOffset, 0, false),
            props_.propGetDouble(kOfxImageEffectPropProjectOffset, 1, false)};
}
OfxPointD ImageEffect::getProjectExtent() const
{
    return {props_.propGetDouble(kOfxImageEffectPropProjectExtent, 0, false),
            props_.propGetDouble(kOfxImageEffectPropProjectExtent, 1, false)};
}
double ImageEffect::getProjectPixelAspectRatio() const
{
    return props_.propGetDouble(kOfxImageEffectPropProjectPixelAspectRatio, false);
}
double ImageEffect::getEffectDuration() const
{
    return props_.propGetDouble(kOfxImageEffectInstancePropEffectDuration, false);
}
double ImageEffect::getFrameRate() const { return props_.propGetDouble(kOfxImageEffectPropFrameRate, false); }
bool ImageEffect::isInteractive() const { return props_.propGetInt(kOfxPropIsInteractive, false) != 0; }
// False when the suite is missing. Any non-zero host reply counts as an abort.
bool ImageEffect::abort() const { return Private::gEffectSuite && Private::gEffectSuite->abort(handle_) != 0; }

OfxStatus ImageEffect::sendMessage(MessageType type, const std::string& id, const std::string& msg)
{
    return postMessage(handle_, type, id, msg);
}

OfxStatus ImageEffect::setPersistentMessage(MessageType type, const std::string& id, const std::string& msg)
{
    // Persistent messages need version 2 of the message suite. Without it, the missing-feature
    // status is returned rather than thrown.
    if (!Private::gMessageSuiteV2) return kOfxStatErrMissingHostFeature;
    return Private::gMessageSuiteV2->setPersistentMessage(handle_, mapMessageTypeEnumToString(type), id.c_str(), "%s",
                                                          msg.c_str());
}

OfxStatus ImageEffect::clearPersistentMessage()
{
    if (!Private::gMessageSuiteV2) return kOfxStatErrMissingHostFeature;
    return Private::gMessageSuiteV2->clearPersistentMessage(handle_);
}

// ---- registration and dispatch ----

namespace {

struct Registry {
    // Guards made, factories and descriptors. records is written only under it, inside
    // makeRegistry.
    std::mutex mutex;
    // Set before registration runs, so a failed registration is not retried and leaves zero
    // plug-ins.
    bool made = false;
    PluginFactoryArray factories;
    std::vector<OfxPlugin> records;
    // Descriptors live as long as the library: the host may call their overlay entries later.
    std::vector<std::unique_ptr<ImageEffectDescriptor>> descriptors;
};

Registry& registry()
{
    static Registry* r = new Registry; // never destroyed: hosts may call in while the process exits
    return *r;
}

void setHostEntry(OfxHost* host) noexcept
{
    // Suites are fetched here, but any failure is swallowed because this entry is noexcept. The
    // load action calls fetchSuites again, and its exception is reported there.
    Private::setHost(host);
    try {
        Private::fetchSuites();
    } catch (...) {
        // A missing suite is reported by the load action.
    }
}

void makeRegistry() noexcept
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.made) return;
    r.made = true;
    try {
        // The factories fill the array. Each record then takes its factory's identity and main
        // entry and shares setHostEntry as its host callback.
        OFX::Plugin::getPluginIDs(r.factories);
        for (PluginFactory* f : r.factories) {
            OfxPlugin p{};
            p.pluginApi = kOfxImageEffectPluginApi;
            p.apiVersion = kOfxImageEffectPluginApiVersion;
            p.pluginIdentifier = f->getID().c_str();
            p.pluginVersionMajor = f->getMajorVersion();
            p.pluginVersionMinor = f->getMinorVersion();
            p.setHost = &setHostEntry;
            p.mainEntry = f->getMainEntry();
            r.records.push_back(p);
        }
    } catch (...) {
        // A registration that fails reports no plug-in rather than taking the host down.
        r.records.clear();
    }
}

PluginFactory* findFactory(const std::string& uid)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    // Linear search by UID. The first match wins if two factories share one.
    for (PluginFactory* f : r.factories)
        if (f->getUID() == uid) return f;
    return nullptr;
}

ImageEffectDescriptor& keepDescriptor(OfxImageEffectHandle handle)
{
    // Built before the lock is taken, since construction calls the host and may throw. The
    // reference stays valid because the vector owns heap objects that do not move when it grows.
    auto d = std::make_unique<ImageEffectDescriptor>(handle);
    ImageEffectDescriptor& result = *d;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.descriptors.push_back(std::move(d));
    return result;
}

OfxPointD readPoint(const PropertySet& p, const char* name, OfxPointD fallback)
{
    // Fewer than two values gives the fallback. Every caller here passes {1, 1} for render scale.
    if (p.propGetDimension(name, false) < 2) return fallback;
    return {p.propGetDouble(name, 0, false), p.propGetDouble(name, 1, false)};
}

OfxRectI readRectI(const PropertySet& p, const char* name)
{
    // Quiet reads, so a missing window gives an all-zero rect. Indices 0 to 3 are x1, y1, x2, y2.
    return {p.propGetInt(name, 0, false), p.propGetInt(name, 1, false), p.propGetInt(name, 2, false),
            p.propGetInt(name, 3, false)};
}

RenderArguments readRenderArguments(const PropertySet& in)
{
    RenderArguments a;
    a.time = in.propGetDouble(kOfxPropTime, false);
    a.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
    a.renderWindow = readRectI(in, kOfxImageEffectPropRenderWindow);
    a.fieldToRender = mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, false));
    a.sequentialRenderStatus = in.propGetInt(kOfxImageEffectPropSequentialRenderStatus, false) != 0;
    a.interactiveRenderStatus = in.propGetInt(kOfxImageEffectPropInteractiveRenderStatus, false) != 0;
    a.renderQualityDraft = in.propGetInt(kOfxImageEffectPropRenderQualityDraft, false) != 0;
    a.isEnabledOpenGLRender = in.propGetInt(kOfxImageEffectPropOpenGLEnabled, false) != 0;
    a.isEnabledCudaRender = in.propGetInt(kOfxImageEffectPropCudaEnabled, false) != 0;
    a.isEnabledOpenCLRender = in.propGetInt(kOfxImageEffectPropOpenCLEnabled, false) != 0;
    a.isEnabledMetalRender = in.propGetInt(kOfxImageEffectPropMetalEnabled, false) != 0;
    // The stream and queue pointers are read only for enabled modes. A disabled mode keeps the
    // struct's default.
    if (a.isEnabledCudaRender) a.pCudaStream = in.propGetPointer(kOfxImageEffectPropCudaStream, false);
    if (a.isEnabledOpenCLRender) a.pOpenCLCmdQ = in.propGetPointer(kOfxImageEffectPropOpenCLCommandQueue, false);
    if (a.isEnabledMetalRender) a.pMetalCmdQ = in.propGetPointer(kOfxImageEffectPropMetalCommandQueue, false);
    return a;
}

ImageEffect& instanceOf(const void* handle)
{
    ImageEffect* effect = ImageEffect::fromHandle(static_cast<OfxImageEffectHandle>(const_cast<void*>(handle)));
    // A destroyed or unknown instance has no instance pointer and becomes kOfxStatErrBadHandle,
    // which mainEntryStr reports to the host.
    if (!effect) throw Exception::Suite(kOfxStatErrBadHandle);
    return *effect;
}

OfxStatus dispatch(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs, PluginFactory& factory)
{
    // A null action becomes empty and matches nothing, so it falls through to the default reply.
    const std::string a = action ? action : "";
    auto effectHandle = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    PropertySet in(inArgs);
    PropertySet out(outArgs);

    // Suites must be fetched before the host description, which reads properties through them, and
    // both must come before the factory's load. A missing required suite throws and fails the
    // load.
    if (a == kOfxActionLoad) {
        Private::fetchSuites();
        Private::readHostDescription();
        factory.load();
        return kOfxStatOK;
    }
    if (a == kOfxActionUnload) {
        factory.unload();
        return kOfxStatOK;
    }
    if (a == kOfxActionDescribe) {
        // The descriptor is kept in the registry, so pointers it hands the host stay valid after
        // the action returns.
        factory.describe(keepDescriptor(effectHandle));
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        const std::string contextName = in.propGetString(kOfxImageEffectPropContext);
        const ContextEnum context = mapContextStringToEnum(contextName);
        // A context that maps to none is refused with kOfxStatErrUnsupported before the factory
        // sees it.
        if (context == eContextNone) return kOfxStatErrUnsupported;
        // The scope is keyed by the UID and the context name joined by a slash, and lasts while
        // describeInContext runs.
        Private::ParamScope scope(factory.getUID() + "/" + contextName);
        factory.describeInContext(keepDescriptor(effectHandle), context);
        return kOfxStatOK;
    }
    if (a == kOfxActionCreateInstance) {
        PropertySet props;
        OfxPropertySetHandle h = nullptr;
        // The instance's context comes from the effect's own properties, not from inArgs.
        check(effectSuite().getPropertySet(effectHandle, &h));
        props.propSetHandle(h);
        const std::string contextName = props.propGetString(kOfxImageEffectPropContext, false);
        const ContextEnum context = mapContextStringToEnum(contextName);
        Private::ParamScope scope(factory.getUID() + "/" + contextName);
        ImageEffect* effect = factory.createInstance(effectHandle, context);
        // A factory that returns null makes the create action fail with no message.
        if (!effect) return kOfxStatFailed;
        // The base constructor registered it; make sure even when a subclass built it differently.
        props.propSetPointer(kOfxPropInstanceData, effect);
        return kOfxStatOK;
    }
    if (a == kOfxActionDestroyInstance) {
        // Deleting runs the destructor, which clears the instance pointer. A later action on this
        // handle then gets BadHandle.
        delete &instanceOf(handle);
        return kOfxStatOK;
    }

    // Every other action we answer is an instance's; the rest get the default reply whatever the
    // handle, as the standard asks, and never an error the host would show.
    static const char* const instanceActions[] = {
        kOfxImageEffectActionRender,           kOfxActionInstanceChanged,
        kOfxActionBeginInstanceChanged,        kOfxActionEndInstanceChanged,
        kOfxImageEffectActionIsIdentity,       kOfxImageEffectActionGetRegionOfDefinition,
        kOfxImageEffectActionBeginSequenceRender, kOfxImageEffectActionEndSequenceRender,
        kOfxActionPurgeCaches,                 kOfxActionSyncPrivateData,
        kOfxActionBeginInstanceEdit,           kOfxActionEndInstanceEdit,
        kOfxImageEffectActionGetClipPreferences,
    };
    // Actions missing from the list return the default reply before the instance is looked up, so
    // they never fail on a missing instance.
    if (std::none_of(std::begin(instanceActions), std::end(instanceActions), [&](const char* x) { return a == x; }))
        return kOfxStatReplyDefault;

    ImageEffect& effect = instanceOf(handle);
    if (a == kOfxImageEffectActionRender) {
        effect.render(readRenderArguments(in));
        return kOfxStatOK;
    }
    if (a == kOfxActionInstanceChanged) {
        InstanceChangedArgs args;
        args.reason = mapInstanceChangedReasonStringToEnum(in.propGetString(kOfxPropChangeReason, false));
        args.time = in.propGetDouble(kOfxPropTime, false);
        args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
        const std::string type = in.propGetString(kOfxPropType, false);
        const std::string name = in.propGetString(kOfxPropName, false);
        // Changes of any other type are ignored but still answered OK.
        if (type == kOfxTypeParameter) effect.changedParam(args, name);
        else if (type == kOfxTypeClip) effect.changedClip(args, name);
        return kOfxStatOK;
    }
    if (a == kOfxActionBeginInstanceChanged || a == kOfxActionEndInstanceChanged) {
        const InstanceChangeReason reason =
            mapInstanceChangedReasonStringToEnum(in.propGetString(kOfxPropChangeReason, false));
        if (a == kOfxActionBeginInstanceChanged) effect.beginChanged(reason);
        else effect.endChanged(reason);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionIsIdentity) {
        IsIdentityArguments args;
        args.time = in.propGetDouble(kOfxPropTime, false);
        args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
        args.renderWindow = readRectI(in, kOfxImageEffectPropRenderWindow);
        args.fieldToRender = mapFieldStringToEnum(in.propGetString(kOfxImageEffectPropFieldToRender, false));
        Clip* clip = nullptr;
        double time = args.time;
        // time starts as the requested time, so an effect that names a clip without setting time
        // passes on the same frame. A false result or no clip gives the default reply.
        if (!effect.isIdentity(args, clip, time) || !clip) return kOfxStatReplyDefault;
        out.propSetString(kOfxPropName, clip->name());
        out.propSetDouble(kOfxPropTime, time);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionGetRegionOfDefinition) {
        RegionOfDefinitionArguments args;
        args.time = in.propGetDouble(kOfxPropTime, false);
        args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
        OfxRectD rod{0, 0, 0, 0};
        // Returning false lets the host use its own region. Otherwise the four values go to
        // indices 0 to 3 as x1, y1, x2, y2, each with a throwing write.
        if (!effect.getRegionOfDefinition(args, rod)) return kOfxStatReplyDefault;
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x1, 0);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y1, 1);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.x2, 2);
        out.propSetDouble(kOfxImageEffectPropRegionOfDefinition, rod.y2, 3);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionBeginSequenceRender) {
        BeginSequenceRenderArguments args;
        args.frameRange = {in.propGetDouble(kOfxImageEffectPropFrameRange, 0, false),
                           in.propGetDouble(kOfxImageEffectPropFrameRange, 1, false)};
        // A missing frame step reads as 0.
        args.frameStep = in.propGetDouble(kOfxImageEffectPropFrameStep, false);
        args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive, false) != 0;
        effect.beginSequenceRender(args);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionEndSequenceRender) {
        EndSequenceRenderArguments args;
        args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
        args.isInteractive = in.propGetInt(kOfxPropIsInteractive, false) != 0;
        effect.endSequenceRender(args);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionGetClipPreferences) {
        // The setter writes straight into outArgs, and changed() tells whether the effect wrote
        // any preference.
        ClipPreferencesSetter preferences(out);
        effect.getClipPreferences(preferences);
        // Default reply unless at least one setter marked the preferences changed.
        return preferences.changed() ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (a == kOfxActionPurgeCaches) {
        effect.purgeCaches();
        return kOfxStatOK;
    }
    if (a == kOfxActionSyncPrivateData) {
        effect.syncPrivateData();
        return kOfxStatOK;
    }
    if (a == kOfxActionBeginInstanceEdit) {
        effect.beginEdit();
        return kOfxStatOK;
    }
    if (a == kOfxActionEndInstanceEdit) {
        effect.endEdit();
        return kOfxStatOK;
    }
    return kOfxStatReplyDefault;
}

// Tells the host what went wrong; never throws.
void report(const void* handle, const char* action, const char* text) noexcept
{
    try {
        // Building the strings can throw, and the catch-all absorbs that so error reporting never
        // raises a second exception.
        postMessage(const_cast<void*>(handle), eMessageError, action ? action : "", text ? text : "");
    } catch (...) {
    }
}

bool isReply(OfxStatus s)
{
    // These statuses are answers, not failures, so a Suite exception carrying one is returned
    // without a message.
    return s == kOfxStatOK || s == kOfxStatReplyDefault || s == kOfxStatReplyYes || s == kOfxStatReplyNo;
}

} // namespace

OfxStatus Private::mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                OfxPropertySetHandle outArgs, const std::string& uid)
{
    try {
        PluginFactory* factory = findFactory(uid);
        // An unknown UID returns kOfxStatErrBadHandle without posting a message.
        if (!factory) return kOfxStatErrBadHandle;
        return dispatch(action, handle, inArgs, outArgs, *factory);
    } catch (const Exception::Silent& e) {
        return e.status();
    } catch (const Exception::Suite& e) {
        if (isReply(e.status())) return e.status();
        // Error statuses are posted to the host against the instance handle, with the action name
        // as the message id, and then returned.
        report(handle, action, e.what());
        return e.status();
    } catch (const Exception::HostInadequate& e) {
        // A missing suite or host feature becomes kOfxStatErrMissingHostFeature.
        report(handle, action, e.what());
        return kOfxStatErrMissingHostFeature;
    } catch (const Exception::PropertyUnknownToHost& e) {
        report(handle, action, e.what());
        return kOfxStatErrUnknown;
    } catch (const Exception::PropertyValueIllegalToHost& e) {
        report(handle, action, e.what());
        return kOfxStatErrValue;
    } catch (const Exception::TypeRequest& e) {
        report(handle, action, e.what());
        return kOfxStatErrUnsupported;
    } catch (const std::bad_alloc& e) {
        report(handle, action, e.what());
        return kOfxStatErrMemory;
    } catch (const std::exception& e) {
        report(handle, action, e.what());
        return kOfxStatFailed;
    } catch (...) {
        report(handle, action, "Unknown error");
        return kOfxStatErrUnknown;
    }
}

} // namespace OFX

// The two entry points of the binary. Registration runs once, on the first call.
OfxExport int OfxGetNumberOfPlugins(void)
{
    // Registration runs under the registry lock at most once; later calls only read the count.
    OFX::makeRegistry();
    return static_cast<int>(OFX::registry().records.size());
}

OfxExport OfxPlugin* OfxGetPlugin(int nth)
{
    OFX::makeRegistry();
    auto& records = OFX::registry().records;
    // Negative or too-large indices give null. The returned pointer stays valid because records is
    // filled once inside makeRegistry and the registry is never destroyed.
    if (nth < 0 || static_cast<size_t>(nth) >= records.size()) return nullptr;
    return &records[static_cast<size_t>(nth)];
}
