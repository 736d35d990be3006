// Property sets, status exceptions, host suites and the host description.

#include "ofxsCore.h"

#include "celluvia/ofx/status_name.hpp"

#include <cstring>
#include <memory>

namespace OFX {

namespace Private {
// Suite tables the rest of the support code calls through. Each stays null until fetchSuites runs
// with a host, and the optional ones stay null when the host lacks them.
OfxHost* gHost = nullptr;
const OfxPropertySuiteV1* gPropSuite = nullptr;
const OfxImageEffectSuiteV1* gEffectSuite = nullptr;
const OfxParameterSuiteV1* gParamSuite = nullptr;
const OfxMemorySuiteV1* gMemorySuite = nullptr;
const OfxMultiThreadSuiteV1* gThreadSuite = nullptr;
const OfxMessageSuiteV1* gMessageSuite = nullptr;
const OfxMessageSuiteV2* gMessageSuiteV2 = nullptr;
const OfxInteractSuiteV1* gInteractSuite = nullptr;

namespace {
// Filled by readHostDescription and handed out read-only by getImageEffectHostDescription, which
// returns null until the load action has run once.
std::unique_ptr<ImageEffectHostDescription> gHostDescription;

// Returns null rather than throwing when there is no host or the host has no fetch function, so
// fetchSuites alone decides which missing suites are fatal.
const void* fetch(const char* name, int version)
{
    if (!gHost || !gHost->fetchSuite) return nullptr;
    return gHost->fetchSuite(gHost->host, name, version);
}
} // namespace

// Only stores the pointer. Suites are fetched separately, so a later fetchSuites sees this host.
void setHost(OfxHost* host) { gHost = host; }

void fetchSuites()
{
    // Every suite is fetched before any check, so the memory, thread, message and interact tables
    // are set even when a required one fails. Only the property, image effect and parameter suites
    // throw when absent.
    if (!gHost) throw Exception::HostInadequate("no host");
    gPropSuite = static_cast<const OfxPropertySuiteV1*>(fetch(kOfxPropertySuite, 1));
    gEffectSuite = static_cast<const OfxImageEffectSuiteV1*>(fetch(kOfxImageEffectSuite, 1));
    gParamSuite = static_cast<const OfxParameterSuiteV1*>(fetch(kOfxParameterSuite, 1));
    gMemorySuite = static_cast<const OfxMemorySuiteV1*>(fetch(kOfxMemorySuite, 1));
    gThreadSuite = static_cast<const OfxMultiThreadSuiteV1*>(fetch(kOfxMultiThreadSuite, 1));
    gMessageSuite = static_cast<const OfxMessageSuiteV1*>(fetch(kOfxMessageSuite, 1));
    // Version 2 of the message suite is held apart. The persistent message calls return
    // kOfxStatErrMissingHostFeature while it is null.
    gMessageSuiteV2 = static_cast<const OfxMessageSuiteV2*>(fetch(kOfxMessageSuite, 2));
    gInteractSuite = static_cast<const OfxInteractSuiteV1*>(fetch(kOfxInteractSuite, 1));
    if (!gPropSuite) throwHostMissingSuiteException(kOfxPropertySuite);
    if (!gEffectSuite) throwHostMissingSuiteException(kOfxImageEffectSuite);
    if (!gParamSuite) throwHostMissingSuiteException(kOfxParameterSuite);
}

void readHostDescription()
{
    // Built in full before it replaces gHostDescription, so a throw midway leaves the previous
    // description in place. Every read passes false, so a property the host lacks gives 0 or an
    // empty string instead of an exception.
    auto d = std::make_unique<ImageEffectHostDescription>();
    PropertySet host(gHost ? gHost->host : nullptr);
    d->hostName = host.propGetString(kOfxPropName, false);
    d->hostLabel = host.propGetString(kOfxPropLabel, false);
    d->versionLabel = host.propGetString(kOfxPropVersionLabel, false);
    // Version parts are read only up to the host's dimension. A host giving two values sets major
    // and minor and leaves micro at the struct's default.
    const int versions = host.propGetDimension(kOfxPropVersion, false);
    if (versions > 0) d->versionMajor = host.propGetInt(kOfxPropVersion, 0, false);
    if (versions > 1) d->versionMinor = host.propGetInt(kOfxPropVersion, 1, false);
    if (versions > 2) d->versionMicro = host.propGetInt(kOfxPropVersion, 2, false);
    d->hostIsBackground = host.propGetInt(kOfxImageEffectHostPropIsBackground, false) != 0;
    d->supportsOverlays = host.propGetInt(kOfxImageEffectPropSupportsOverlays, false) != 0;
    d->supportsMultiResolution = host.propGetInt(kOfxImageEffectPropSupportsMultiResolution, false) != 0;
    d->supportsTiles = host.propGetInt(kOfxImageEffectPropSupportsTiles, false) != 0;
    d->temporalClipAccess = host.propGetInt(kOfxImageEffectPropTemporalClipAccess, false) != 0;
    d->supportsMultipleClipDepths = host.propGetInt(kOfxImageEffectPropSupportsMultipleClipDepths, false) != 0;
    d->supportsMultipleClipPARs = host.propGetInt(kOfxImageEffectPropSupportsMultipleClipPARs, false) != 0;
    d->supportsSetableFrameRate = host.propGetInt(kOfxImageEffectPropSetableFrameRate, false) != 0;
    d->supportsSetableFielding = host.propGetInt(kOfxImageEffectPropSetableFielding, false) != 0;
    d->supportsStringAnimation = host.propGetInt(kOfxParamHostPropSupportsStringAnimation, false) != 0;
    d->supportsCustomInteract = host.propGetInt(kOfxParamHostPropSupportsCustomInteract, false) != 0;
    d->supportsChoiceAnimation = host.propGetInt(kOfxParamHostPropSupportsChoiceAnimation, false) != 0;
    d->supportsStrChoice = host.propGetInt(kOfxParamHostPropSupportsStrChoice, false) != 0;
    d->supportsBooleanAnimation = host.propGetInt(kOfxParamHostPropSupportsBooleanAnimation, false) != 0;
    d->supportsCustomAnimation = host.propGetInt(kOfxParamHostPropSupportsCustomAnimation, false) != 0;
    d->supportsParametricAnimation = host.propGetInt(kOfxParamHostPropSupportsParametricAnimation, false) != 0;
    // GPU support is a string property here, and only the exact text "true" counts. Any other
    // text, or a missing property, reads as false.
    d->supportsOpenCLRender = host.propGetString(kOfxImageEffectPropOpenCLRenderSupported, false) == "true";
    d->supportsCudaRender = host.propGetString(kOfxImageEffectPropCudaRenderSupported, false) == "true";
    d->supportsCudaStream = host.propGetString(kOfxImageEffectPropCudaStreamSupported, false) == "true";
    d->supportsMetalRender = host.propGetString(kOfxImageEffectPropMetalRenderSupported, false) == "true";
    // maxParameters keeps its default when the host does not define the property.
    if (host.propGetDimension(kOfxParamHostPropMaxParameters, false) > 0)
        d->maxParameters = host.propGetInt(kOfxParamHostPropMaxParameters, false);
    d->maxPages = host.propGetInt(kOfxParamHostPropMaxPages, false);
    // Rows and columns are taken together, and only when both values exist.
    if (host.propGetDimension(kOfxParamHostPropPageRowColumnCount, false) >= 2) {
        d->pageRowCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 0, false);
        d->pageColumnCount = host.propGetInt(kOfxParamHostPropPageRowColumnCount, 1, false);
    }
    // n is read once. Unknown context names map to eContextNone and are still appended, so the
    // list keeps one entry per host value.
    for (int i = 0, n = host.propGetDimension(kOfxImageEffectPropSupportedContexts, false); i < n; ++i)
        d->supportedContexts.push_back(
            mapContextStringToEnum(host.propGetString(kOfxImageEffectPropSupportedContexts, i, false)));
    // Unrecognised depth names become eBitDepthCustom and empty ones eBitDepthNone. Both are still
    // appended.
    for (int i = 0, n = host.propGetDimension(kOfxImageEffectPropSupportedPixelDepths, false); i < n; ++i)
        d->supportedPixelDepths.push_back(
            mapBitDepthStringToEnum(host.propGetString(kOfxImageEffectPropSupportedPixelDepths, i, false)));
    for (int i = 0, n = host.propGetDimension(kOfxImageEffectPropSupportedComponents, false); i < n; ++i)
        d->supportedComponents.push_back(
            mapPixelComponentStringToEnum(host.propGetString(kOfxImageEffectPropSupportedComponents, i, false)));
    // Ownership moves here, and any earlier description is destroyed.
    gHostDescription = std::move(d);
}

} // namespace Private

// Null until readHostDescription has finished once.
const ImageEffectHostDescription* getImageEffectHostDescription() { return Private::gHostDescription.get(); }

// ---- status texts and exceptions ----

const char* mapStatusToString(OfxStatus status)
{
    // Statuses with no name get a fixed fallback text, so the result is never null.
    const char* name = celluvia::ofx::status_name(status);
    return name ? name : "unknown OpenFX status";
}

// An empty message falls back to the status name, so the stored text is never empty.
Exception::Suite::Suite(OfxStatus status, const std::string& message)
    : status_(status), text_(message.empty() ? mapStatusToString(status) : message)
{
}

void throwSuiteStatusException(OfxStatus status)
{
    // Reply statuses count as success and return without throwing. A memory error becomes
    // BadAllocation, and every other status becomes a Suite exception carrying it.
    switch (status) {
    case kOfxStatOK:
    case kOfxStatReplyYes:
    case kOfxStatReplyNo:
    case kOfxStatReplyDefault: return;
    case kOfxStatErrMemory: throw BadAllocation();
    default: throw Exception::Suite(status);
    }
}

void throwHostMissingSuiteException(const std::string& name)
{
    throw Exception::HostInadequate("the host lacks the suite " + name);
}

// ---- string and enum maps ----

const char* mapMessageTypeEnumToString(MessageType type)
{
    // A value outside the enum falls through the switch and is sent as an error message.
    switch (type) {
    case eMessageFatal: return kOfxMessageFatal;
    case eMessageError: return kOfxMessageError;
    case eMessageWarning: return kOfxMessageWarning;
    case eMessageMessage: return kOfxMessageMessage;
    case eMessageLog: return kOfxMessageLog;
    case eMessageQuestion: return kOfxMessageQuestion;
    }
    return kOfxMessageError;
}

// Exact, case-sensitive comparisons. Any unknown or empty string gives eContextNone.
ContextEnum mapContextStringToEnum(const std::string& s)
{
    if (s == kOfxImageEffectContextGenerator) return eContextGenerator;
    if (s == kOfxImageEffectContextFilter) return eContextFilter;
    if (s == kOfxImageEffectContextTransition) return eContextTransition;
    if (s == kOfxImageEffectContextPaint) return eContextPaint;
    if (s == kOfxImageEffectContextGeneral) return eContextGeneral;
    if (s == kOfxImageEffectContextRetimer) return eContextRetimer;
    return eContextNone;
}

const char* mapContextEnumToString(ContextEnum context)
{
    switch (context) {
    case eContextGenerator: return kOfxImageEffectContextGenerator;
    case eContextFilter: return kOfxImageEffectContextFilter;
    case eContextTransition: return kOfxImageEffectContextTransition;
    case eContextPaint: return kOfxImageEffectContextPaint;
    case eContextGeneral: return kOfxImageEffectContextGeneral;
    case eContextRetimer: return kOfxImageEffectContextRetimer;
    case eContextNone: break;
    }
    // eContextNone and any value outside the enum throw TypeRequest, which mainEntryStr turns into
    // kOfxStatErrUnsupported.
    throw Exception::TypeRequest("unknown context");
}

BitDepthEnum mapBitDepthStringToEnum(const std::string& s)
{
    if (s == kOfxBitDepthByte) return eBitDepthUByte;
    if (s == kOfxBitDepthShort) return eBitDepthUShort;
    if (s == kOfxBitDepthHalf) return eBitDepthHalf;
    if (s == kOfxBitDepthFloat) return eBitDepthFloat;
    // Empty text and the standard none name both give eBitDepthNone. Any other unknown name is
    // kept as eBitDepthCustom rather than rejected.
    if (s.empty() || s == kOfxBitDepthNone) return eBitDepthNone;
    return eBitDepthCustom;
}

const char* mapBitDepthEnumToString(BitDepthEnum depth)
{
    switch (depth) {
    case eBitDepthUByte: return kOfxBitDepthByte;
    case eBitDepthUShort: return kOfxBitDepthShort;
    case eBitDepthHalf: return kOfxBitDepthHalf;
    case eBitDepthFloat: return kOfxBitDepthFloat;
    case eBitDepthNone:
    case eBitDepthCustom: break;
    }
    // Custom depths have no standard name, so they are written as none. A string-to-enum-to-string
    // round trip therefore loses them.
    return kOfxBitDepthNone;
}

PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s)
{
    if (s == kOfxImagePreMultiplied) return eImagePreMultiplied;
    if (s == kOfxImageUnPreMultiplied) return eImageUnPreMultiplied;
    // Anything not premultiplied or unpremultiplied, including an empty string, is treated as
    // opaque.
    return eImageOpaque;
}

const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum state)
{
    switch (state) {
    case eImagePreMultiplied: return kOfxImagePreMultiplied;
    case eImageUnPreMultiplied: return kOfxImageUnPreMultiplied;
    case eImageOpaque: break;
    }
    return kOfxImageOpaque;
}

PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s)
{
    if (s == kOfxImageComponentRGBA) return ePixelComponentRGBA;
    if (s == kOfxImageComponentRGB) return ePixelComponentRGB;
    if (s == kOfxImageComponentAlpha) return ePixelComponentAlpha;
    // As with depths, empty text and none give ePixelComponentNone, and any other unknown name
    // gives ePixelComponentCustom.
    if (s.empty() || s == kOfxImageComponentNone) return ePixelComponentNone;
    return ePixelComponentCustom;
}

const char* mapPixelComponentEnumToString(PixelComponentEnum components)
{
    switch (components) {
    case ePixelComponentRGBA: return kOfxImageComponentRGBA;
    case ePixelComponentRGB: return kOfxImageComponentRGB;
    case ePixelComponentAlpha: return kOfxImageComponentAlpha;
    case ePixelComponentNone:
    case ePixelComponentCustom: break;
    }
    return kOfxImageComponentNone;
}

FieldEnum mapFieldStringToEnum(const std::string& s)
{
    if (s == kOfxImageFieldBoth) return eFieldBoth;
    if (s == kOfxImageFieldLower) return eFieldLower;
    if (s == kOfxImageFieldUpper) return eFieldUpper;
    // Unknown or missing field strings give eFieldNone.
    return eFieldNone;
}

InstanceChangeReason mapInstanceChangedReasonStringToEnum(const std::string& s)
{
    if (s == kOfxChangePluginEdited) return eChangePluginEdit;
    if (s == kOfxChangeTime) return eChangeTime;
    // Any reason other than a plug-in edit or a time change, including an empty one, is taken as a
    // user edit.
    return eChangeUserEdit;
}

// ---- property sets ----

namespace {
// Throws HostInadequate when the suite is missing. The PropertySet methods skip this call when
// throwOnFailure is false, so only throwing calls reach this error.
const OfxPropertySuiteV1& props()
{
    if (!Private::gPropSuite) throw Exception::HostInadequate("the host's property suite is not fetched");
    return *Private::gPropSuite;
}

// A failing status, raised as the exception that names it.
void check(OfxStatus status, const char* property)
{
    if (status == kOfxStatOK) return;
    // Unknown and illegal-value statuses get property-specific exceptions. The rest go through
    // throwSuiteStatusException, where reply statuses return quietly.
    if (status == kOfxStatErrUnknown) throw Exception::PropertyUnknownToHost(property);
    if (status == kOfxStatErrValue) throw Exception::PropertyValueIllegalToHost(property);
    throwSuiteStatusException(status);
}
} // namespace

int PropertySet::propGetDimension(const char* property, bool throwOnFailure) const
{
    int n = 0;
    // Without a property suite, a non-throwing call reports dimension 0, which callers use to skip
    // reading values.
    if (!Private::gPropSuite && !throwOnFailure) return 0;
    const OfxStatus status = props().propGetDimension(handle_, property, &n);
    // Any non-OK status gives 0. It throws only when throwOnFailure is set and the status is not a
    // reply status.
    if (status != kOfxStatOK) {
        if (throwOnFailure) check(status, property);
        return 0;
    }
    return n;
}

// Always throws on failure; there is no quiet variant.
void PropertySet::propReset(const char* property) { check(props().propReset(handle_, property), property); }

void PropertySet::propSetPointer(const char* property, void* value, int idx, bool throwOnFailure)
{
    if (!Private::gPropSuite && !throwOnFailure) return;
    // When throwOnFailure is false the status is dropped entirely, so a quiet setter gives no sign
    // that the host refused the value.
    const OfxStatus status = props().propSetPointer(handle_, property, idx, value);
    if (throwOnFailure) check(status, property);
}

void PropertySet::propSetString(const char* property, const std::string& value, int idx, bool throwOnFailure)
{
    if (!Private::gPropSuite && !throwOnFailure) return;
    const OfxStatus status = props().propSetString(handle_, property, idx, value.c_str());
    if (throwOnFailure) check(status, property);
}

void PropertySet::propSetDouble(const char* property, double value, int idx, bool throwOnFailure)
{
    if (!Private::gPropSuite && !throwOnFailure) return;
    const OfxStatus status = props().propSetDouble(handle_, property, idx, value);
    if (throwOnFailure) check(status, property);
}

void PropertySet::propSetInt(const char* property, int value, int idx, bool throwOnFailure)
{
    if (!Private::gPropSuite && !throwOnFailure) return;
    const OfxStatus status = props().propSetInt(handle_, property, idx, value);
    if (throwOnFailure) check(status, property);
}

void* PropertySet::propGetPointer(const char* property, int idx, bool throwOnFailure) const
{
    if (!Private::gPropSuite && !throwOnFailure) return nullptr;
    void* value = nullptr;
    const OfxStatus status = props().propGetPointer(handle_, property, idx, &value);
    if (status != kOfxStatOK) {
        if (throwOnFailure) check(status, property);
        return nullptr;
    }
    return value;
}

std::string PropertySet::propGetString(const char* property, int idx, bool throwOnFailure) const
{
    if (!Private::gPropSuite && !throwOnFailure) return {};
    char* value = nullptr;
    // A null returned string becomes empty, as does any failure when not throwing.
    const OfxStatus status = props().propGetString(handle_, property, idx, &value);
    if (status != kOfxStatOK) {
        if (throwOnFailure) check(status, property);
        return {};
    }
    return value ? std::string(value) : std::string();
}

double PropertySet::propGetDouble(const char* property, int idx, bool throwOnFailure) const
{
    if (!Private::gPropSuite && !throwOnFailure) return 0;
    double value = 0;
    const OfxStatus status = props().propGetDouble(handle_, property, idx, &value);
    if (status != kOfxStatOK) {
        if (throwOnFailure) check(status, property);
        return 0;
    }
    return value;
}

int PropertySet::propGetInt(const char* property, int idx, bool throwOnFailure) const
{
    if (!Private::gPropSuite && !throwOnFailure) return 0;
    int value = 0;
    const OfxStatus status = props().propGetInt(handle_, property, idx, &value);
    if (status != kOfxStatOK) {
        if (throwOnFailure) check(status, property);
        return 0;
    }
    return value;
}

// ---- messages and memory ----

OfxStatus postMessage(void* handle, MessageType type, const std::string& id, const std::string& message)
{
    // Returns kOfxStatFailed instead of throwing when the host has no message suite, so callers
    // can post from error paths.
    if (!Private::gMessageSuite || !Private::gMessageSuite->message) return kOfxStatFailed;
    // The text is passed as the argument of a "%s" format, so a percent sign in message is printed
    // as is and not read as a format directive.
    return Private::gMessageSuite->message(handle, mapMessageTypeEnumToString(type), id.c_str(), "%s",
                                           message.c_str());
}

void* Memory::allocate(size_t nBytes, void* handle)
{
    // A missing memory suite throws HostInadequate. A failing status throws through
    // throwSuiteStatusException, and an OK status with a null pointer still throws BadAllocation,
    // so the result is never null.
    if (!Private::gMemorySuite) throwHostMissingSuiteException(kOfxMemorySuite);
    void* data = nullptr;
    throwSuiteStatusException(Private::gMemorySuite->memoryAlloc(handle, nBytes, &data));
    if (!data) throw BadAllocation();
    return data;
}

void Memory::free(void* ptr) noexcept
{
    // Null pointers and a missing suite are ignored, which keeps this noexcept.
    if (ptr && Private::gMemorySuite) Private::gMemorySuite->memoryFree(ptr);
}

} // namespace OFX
