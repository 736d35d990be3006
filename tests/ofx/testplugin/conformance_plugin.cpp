// Plug-ins on the bare C interface that lean on what the standard promises of a host:
// - probe: checks, in every action it gets, the properties the standard gives each object and each
//   action's arguments, and posts an error for each one missing or of the wrong type or size;
// - transition: two mandatory inputs, SourceFrom and SourceTo, mixed by "mix"; at mix 0 or 1 it calls
//   the frame an identity of one input and its render refuses to run;
// - dot: paints a disc at a position and with a radius whose defaults are normalised coordinates; its
//   shapes are listed only when an instance is made, and it fails inside its render when asked; it
//   declares no GPU render, so it renders on host memory only;
// - chatty: copies its source, and prints to standard output from its load on, as some plug-ins log;
// - depth: its output's pixel depth follows the choice "depth" (8-bit by default, its source stays
//   float), so that only a host that sets it before asking for the clip preferences can render it;
// - glonly: declares OpenGL render "needed" and refuses to render without it;
// - generator: no input clip; fills its output with the colour "colour";
// - opengl: OpenGL render "true" and CPU render "false", as the standard's OpenGL example; fails without
//   OpenGL;
// - clneeded (OpenCL render "needed") and clnocpu (OpenCL render "true", CPU render "false"): copy their
//   source on the host's OpenCL queue and fail on host memory;
// - nooutput: no clip at all, as a plug-in that only shows its properties;
// - nomode: CPU render "false" and no GPU render.

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxMessage.h"
#include "ofxParam.h"

namespace {

// Shared by every plug-in in this library: each table entry passes the same set_host, and each
// load refetches the suites, so the most recent host and load win.
OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_props = nullptr;
const OfxImageEffectSuiteV1* g_effects = nullptr;
const OfxParameterSuiteV1* g_params = nullptr;
const OfxMessageSuiteV2* g_messages = nullptr;

void set_host(OfxHost* host) { g_host = host; }

// Fails with kOfxStatErrMissingHostFeature if set_host was never called or any of the four suites
// is missing; the message suite is asked for at version 2 because the dot calls
// setPersistentMessage, which is not in version 1.
OfxStatus fetch_suites()
{
    if (!g_host) return kOfxStatErrMissingHostFeature;
    g_props = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1));
    g_effects = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1));
    g_params = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1));
    g_messages = static_cast<const OfxMessageSuiteV2*>(g_host->fetchSuite(g_host->host, kOfxMessageSuite, 2));
    return g_props && g_effects && g_params && g_messages ? kOfxStatOK : kOfxStatErrMissingHostFeature;
}

// The text always goes as the argument of "%s", so a "%" in a property name or a number is never
// read as a format; the message is posted with no effect handle.
void complain(const std::string& text) { g_messages->message(nullptr, kOfxMessageError, "probe", "%s", text.c_str()); }

// ---- the probe's lists ----

enum Type { Int, Double, String, Pointer };
struct Need {
    const char* name;
    Type type;
    // Compared with the count the host reports; a need of 0 accepts any count, including none.
    int dimension; // 0: any
};
using Needs = std::vector<Need>;

// For each need, reads the dimension first: a property the host cannot report is complained about
// and skipped, a wrong count is complained about but still type-checked, and a count of 0 or less
// skips the type read because index 0 does not exist.
void check(OfxPropertySetHandle h, const std::string& where, const Needs& needs)
{
    for (const Need& n : needs) {
        // Starts at -1 so a host that returns OK without writing the count still takes the count
        // <= 0 path.
        int count = -1;
        if (g_props->propGetDimension(h, n.name, &count) != kOfxStatOK) {
            complain(where + ": " + n.name + " is missing");
            continue;
        }
        // For example kOfxPropIcon needs 2 values; a host giving it one posts "has 1 values, not
        // 2" and then checks the first value's type.
        if (n.dimension && count != n.dimension)
            complain(where + ": " + n.name + " has " + std::to_string(count) + " values, not " +
                     std::to_string(n.dimension));
        if (count <= 0) continue;
        int i = 0;
        double d = 0;
        char* s = nullptr;
        void* p = nullptr;
        // Reads index 0 with the getter of the expected type; a host that holds the property under
        // another type should refuse that getter, which is how a type mismatch shows up.
        const OfxStatus st = n.type == Int      ? g_props->propGetInt(h, n.name, 0, &i)
                             : n.type == Double ? g_props->propGetDouble(h, n.name, 0, &d)
                             : n.type == String ? g_props->propGetString(h, n.name, 0, &s)
                                                : g_props->propGetPointer(h, n.name, 0, &p);
        if (st != kOfxStatOK) complain(where + ": " + n.name + " is not of the standard's type");
    }
}

// Checked once per load against the host's own property set, g_host->host.
const Needs kHost = {
    {kOfxPropType, String, 1}, {kOfxPropName, String, 1}, {kOfxPropLabel, String, 1}, {kOfxPropVersion, Int, 0},
    {kOfxPropVersionLabel, String, 1}, {kOfxPropAPIVersion, Int, 0}, {kOfxImageEffectHostPropIsBackground, Int, 1},
    {kOfxImageEffectPropSupportsOverlays, Int, 1}, {kOfxImageEffectPropSupportsMultiResolution, Int, 1},
    {kOfxImageEffectPropSupportsTiles, Int, 1}, {kOfxImageEffectPropTemporalClipAccess, Int, 1},
    {kOfxImageEffectPropSupportedComponents, String, 0}, {kOfxImageEffectPropSupportedContexts, String, 0},
    {kOfxImageEffectPropSupportedPixelDepths, String, 0}, {kOfxImageEffectPropSupportsMultipleClipDepths, Int, 1},
    {kOfxImageEffectPropSupportsMultipleClipPARs, Int, 1}, {kOfxImageEffectPropSetableFrameRate, Int, 1},
    {kOfxImageEffectPropSetableFielding, Int, 1}, {kOfxParamHostPropSupportsCustomInteract, Int, 1},
    {kOfxParamHostPropSupportsStringAnimation, Int, 1}, {kOfxParamHostPropSupportsChoiceAnimation, Int, 1},
    {kOfxParamHostPropSupportsBooleanAnimation, Int, 1}, {kOfxParamHostPropSupportsCustomAnimation, Int, 1},
    {kOfxParamHostPropMaxParameters, Int, 1}, {kOfxParamHostPropMaxPages, Int, 1},
    {kOfxParamHostPropPageRowColumnCount, Int, 2}, {kOfxPropHostOSHandle, Pointer, 1},
    {kOfxParamHostPropSupportsParametricAnimation, Int, 1}, {kOfxImageEffectInstancePropSequentialRender, Int, 1},
    {kOfxImageEffectPropOpenGLRenderSupported, String, 1}, {kOfxImageEffectPropRenderQualityDraft, Int, 1},
    {kOfxImageEffectHostPropNativeOrigin, String, 1},
};

// Checked on the effect descriptor during kOfxActionDescribe, before the probe writes its own
// label and contexts.
const Needs kDescriptor = {
    {kOfxPropType, String, 1}, {kOfxPropLabel, String, 1}, {kOfxPropShortLabel, String, 1},
    {kOfxPropLongLabel, String, 1}, {kOfxPropVersion, Int, 0}, {kOfxPropVersionLabel, String, 1},
    {kOfxPropPluginDescription, String, 1}, {kOfxImageEffectPropSupportedContexts, String, 0},
    {kOfxImageEffectPluginPropGrouping, String, 1}, {kOfxImageEffectPluginPropSingleInstance, Int, 1},
    {kOfxImageEffectPluginRenderThreadSafety, String, 1}, {kOfxImageEffectPluginPropHostFrameThreading, Int, 1},
    {kOfxImageEffectPluginPropOverlayInteractV1, Pointer, 1}, {kOfxImageEffectPropSupportsMultiResolution, Int, 1},
    {kOfxImageEffectPropSupportsTiles, Int, 1}, {kOfxImageEffectPropTemporalClipAccess, Int, 1},
    {kOfxImageEffectPropSupportedPixelDepths, String, 0}, {kOfxImageEffectPluginPropFieldRenderTwiceAlways, Int, 1},
    {kOfxImageEffectPropSupportsMultipleClipDepths, Int, 1}, {kOfxImageEffectPropSupportsMultipleClipPARs, Int, 1},
    {kOfxImageEffectPropClipPreferencesSlaveParam, String, 0}, {kOfxImageEffectPropOpenGLRenderSupported, String, 1},
    {kOfxPluginPropFilePath, String, 1},
};

// Checked on the instance's property set during kOfxActionCreateInstance.
const Needs kInstance = {
    {kOfxPropType, String, 1}, {kOfxImageEffectPropContext, String, 1}, {kOfxPropInstanceData, Pointer, 1},
    {kOfxImageEffectPropProjectSize, Double, 2}, {kOfxImageEffectPropProjectOffset, Double, 2},
    {kOfxImageEffectPropProjectExtent, Double, 2}, {kOfxImageEffectPropProjectPixelAspectRatio, Double, 1},
    {kOfxImageEffectInstancePropEffectDuration, Double, 1}, {kOfxImageEffectInstancePropSequentialRender, Int, 1},
    {kOfxImageEffectPropSupportsTiles, Int, 1}, {kOfxImageEffectPropOpenGLRenderSupported, String, 1},
    {kOfxImageEffectPropFrameRate, Double, 1}, {kOfxPropIsInteractive, Int, 1},
};

const Needs kClipDescriptor = {
    {kOfxPropType, String, 1}, {kOfxPropName, String, 1}, {kOfxPropLabel, String, 1},
    {kOfxPropShortLabel, String, 1}, {kOfxPropLongLabel, String, 1},
    {kOfxImageEffectPropSupportedComponents, String, 0}, {kOfxImageEffectPropTemporalClipAccess, Int, 1},
    {kOfxImageClipPropOptional, Int, 1}, {kOfxImageClipPropFieldExtraction, String, 1},
    {kOfxImageClipPropIsMask, Int, 1}, {kOfxImageEffectPropSupportsTiles, Int, 1},
};

// Only for clip instances, in addition to the descriptor list, which instances must also carry.
const Needs kClipInstance = {
    {kOfxImageEffectPropPixelDepth, String, 1}, {kOfxImageEffectPropComponents, String, 1},
    {kOfxImageClipPropUnmappedPixelDepth, String, 1}, {kOfxImageClipPropUnmappedComponents, String, 1},
    {kOfxImageEffectPropPreMultiplication, String, 1}, {kOfxImagePropPixelAspectRatio, Double, 1},
    {kOfxImageEffectPropFrameRate, Double, 1}, {kOfxImageEffectPropFrameRange, Double, 2},
    {kOfxImageClipPropFieldOrder, String, 1}, {kOfxImageClipPropConnected, Int, 1},
    {kOfxImageEffectPropUnmappedFrameRange, Double, 2}, {kOfxImageEffectPropUnmappedFrameRate, Double, 1},
    {kOfxImageClipPropContinuousSamples, Int, 1},
};

// Checked on each image fetched inside a render, before the image is released.
const Needs kImage = {
    {kOfxPropType, String, 1}, {kOfxImageEffectPropPixelDepth, String, 1}, {kOfxImageEffectPropComponents, String, 1},
    {kOfxImageEffectPropPreMultiplication, String, 1}, {kOfxImageEffectPropRenderScale, Double, 2},
    {kOfxImagePropPixelAspectRatio, Double, 1}, {kOfxImagePropData, Pointer, 1}, {kOfxImagePropBounds, Int, 4},
    {kOfxImagePropRegionOfDefinition, Int, 4}, {kOfxImagePropRowBytes, Int, 1}, {kOfxImagePropField, String, 1},
    {kOfxImagePropUniqueIdentifier, String, 1},
};

const Needs kRenderArgs = {
    {kOfxPropTime, Double, 1}, {kOfxImageEffectPropFieldToRender, String, 1},
    {kOfxImageEffectPropRenderWindow, Int, 4}, {kOfxImageEffectPropRenderScale, Double, 2},
    {kOfxImageEffectPropSequentialRenderStatus, Int, 1}, {kOfxImageEffectPropInteractiveRenderStatus, Int, 1},
    {kOfxImageEffectPropRenderQualityDraft, Int, 1}, {kOfxImageEffectPropOpenGLEnabled, Int, 1},
    {kOfxImageEffectPropOpenCLEnabled, Int, 1}, {kOfxImageEffectPropOpenCLCommandQueue, Pointer, 1},
};

const Needs kSequenceArgs = {
    {kOfxImageEffectPropFrameRange, Double, 2}, {kOfxImageEffectPropFrameStep, Double, 1},
    {kOfxPropIsInteractive, Int, 1}, {kOfxImageEffectPropRenderScale, Double, 2},
    {kOfxImageEffectPropSequentialRenderStatus, Int, 1}, {kOfxImageEffectPropInteractiveRenderStatus, Int, 1},
    {kOfxImageEffectPropRenderQualityDraft, Int, 1}, {kOfxImageEffectPropOpenGLEnabled, Int, 1},
    {kOfxImageEffectPropOpenCLEnabled, Int, 1},
};

const Needs kIdentityArgs = {
    {kOfxPropTime, Double, 1}, {kOfxImageEffectPropFieldToRender, String, 1},
    {kOfxImageEffectPropRenderWindow, Int, 4}, {kOfxImageEffectPropRenderScale, Double, 2},
};
// The is-identity out arguments the host must already hold when the action is called, before the
// plug-in writes its reply.
const Needs kIdentityReply = {{kOfxPropName, String, 1}, {kOfxPropTime, Double, 1}};

const Needs kChangedArgs = {
    {kOfxPropType, String, 1}, {kOfxPropName, String, 1}, {kOfxPropChangeReason, String, 1},
    {kOfxPropTime, Double, 1}, {kOfxImageEffectPropRenderScale, Double, 2},
};
const Needs kChangeBlockArgs = {{kOfxPropChangeReason, String, 1}};

// The "_Source" suffix names the probe's input clip, Source; the output clip's own per-clip
// entries are not in the list.
const Needs kClipPreferences = {
    {"OfxImageClipPropComponents_Source", String, 1}, {"OfxImageClipPropDepth_Source", String, 1},
    {"OfxImageClipPropPAR_Source", Double, 1}, {kOfxImageEffectPropFrameRate, Double, 1},
    {kOfxImageClipPropFieldOrder, String, 1}, {kOfxImageEffectPropPreMultiplication, String, 1},
    {kOfxImageClipPropContinuousSamples, Int, 1}, {kOfxImageEffectFrameVarying, Int, 1},
};

// One parameter of each kind, with what the standard gives it beyond the common properties.
struct Kind {
    // The parameter type constant the host must accept in paramDefine.
    const char* type;
    // The name the parameter is defined under and later looked up by, on both the descriptor and
    // the instance.
    const char* name;
    // Properties particular to this type, checked after the lists common to every parameter.
    Needs own;
};

// The five bounds every numeric parameter carries, each with one value per dimension: a 3D int
// gets five entries of three ints each.
Needs numeric(Type t, int n)
{
    return {{kOfxParamPropDefault, t, n}, {kOfxParamPropMin, t, n}, {kOfxParamPropMax, t, n},
            {kOfxParamPropDisplayMin, t, n}, {kOfxParamPropDisplayMax, t, n}};
}

// Takes a by value and appends b to it, so nested calls build a list without touching the shared
// constants.
Needs joined(Needs a, const Needs& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Needs kDoubles = {{kOfxParamPropIncrement, Double, 1}, {kOfxParamPropDigits, Int, 1}};

// Built on first use as a function-local static, so the helper calls above run once; the order
// here is the order parameters are defined and then read back.
const std::vector<Kind>& kinds()
{
    // Each name must be unique, since check_params looks parameters up by name.
    static const std::vector<Kind> all = {
        {kOfxParamTypeInteger, "int1", numeric(Int, 1)},
        {kOfxParamTypeInteger2D, "int2", joined(numeric(Int, 2), {{kOfxParamPropDimensionLabel, String, 2}})},
        {kOfxParamTypeInteger3D, "int3", joined(numeric(Int, 3), {{kOfxParamPropDimensionLabel, String, 3}})},
        {kOfxParamTypeDouble, "double1",
         joined(joined(numeric(Double, 1), kDoubles),
                {{kOfxParamPropShowTimeMarker, Int, 1}, {kOfxParamPropDoubleType, String, 1},
                 {kOfxParamPropDefaultCoordinateSystem, String, 1}})},
        {kOfxParamTypeDouble2D, "double2",
         joined(joined(numeric(Double, 2), kDoubles),
                {{kOfxParamPropDoubleType, String, 1}, {kOfxParamPropDefaultCoordinateSystem, String, 1},
                 {kOfxParamPropDimensionLabel, String, 2}})},
        {kOfxParamTypeDouble3D, "double3",
         joined(joined(numeric(Double, 3), kDoubles),
                {{kOfxParamPropDoubleType, String, 1}, {kOfxParamPropDimensionLabel, String, 3}})},
        {kOfxParamTypeRGB, "rgb", joined(numeric(Double, 3), {{kOfxParamPropDimensionLabel, String, 3}})},
        {kOfxParamTypeRGBA, "rgba", joined(numeric(Double, 4), {{kOfxParamPropDimensionLabel, String, 4}})},
        {kOfxParamTypeBoolean, "boolean", {{kOfxParamPropDefault, Int, 1}}},
        {kOfxParamTypeChoice, "choice", {{kOfxParamPropDefault, Int, 1}, {kOfxParamPropChoiceOption, String, 0}}},
        {kOfxParamTypeString, "string",
         {{kOfxParamPropDefault, String, 1}, {kOfxParamPropStringMode, String, 1},
          {kOfxParamPropStringFilePathExists, Int, 1}}},
        {kOfxParamTypeCustom, "custom",
         {{kOfxParamPropDefault, String, 1}, {kOfxParamPropCustomInterpCallbackV1, Pointer, 1}}},
        {kOfxParamTypeGroup, "group", {{kOfxParamPropGroupOpen, Int, 1}}},
        {kOfxParamTypePushButton, "button", {}},
        {kOfxParamTypePage, "page", {{kOfxParamPropPageChild, String, 0}}},
    };
    return all;
}

// Checked for every parameter type, including group, page and push button.
const Needs kEveryParam = {
    {kOfxPropType, String, 1}, {kOfxPropName, String, 1}, {kOfxPropLabel, String, 1},
    {kOfxPropShortLabel, String, 1}, {kOfxPropLongLabel, String, 1}, {kOfxParamPropType, String, 1},
    {kOfxParamPropSecret, Int, 1}, {kOfxParamPropHint, String, 1}, {kOfxParamPropScriptName, String, 1},
    {kOfxParamPropParent, String, 1}, {kOfxParamPropEnabled, Int, 1}, {kOfxParamPropDataPtr, Pointer, 1},
    {kOfxPropIcon, String, 2},
};

// Properties of parameters that hold a value; check_param leaves them out for groups, pages and
// push buttons.
const Needs kValueParam = {
    {kOfxParamPropInteractV1, Pointer, 1}, {kOfxParamPropInteractSize, Double, 2},
    {kOfxParamPropInteractSizeAspect, Double, 1}, {kOfxParamPropInteractMinimumSize, Double, 2},
    {kOfxParamPropInteractPreferedSize, Int, 2}, {kOfxParamPropAnimates, Int, 1},
    {kOfxParamPropIsAnimating, Int, 1}, {kOfxParamPropIsAutoKeying, Int, 1}, {kOfxParamPropPersistant, Int, 1},
    {kOfxParamPropEvaluateOnChange, Int, 1}, {kOfxParamPropPluginMayWrite, Int, 1},
    {kOfxParamPropCanUndo, Int, 1}, {kOfxParamPropCacheInvalidation, String, 1},
};

void check_param(OfxPropertySetHandle h, const Kind& k, const std::string& when)
{
    const std::string where = when + " parameter " + k.type;
    check(h, where, kEveryParam);
    const std::string t = k.type;
    // Group, page and push button hold no value, so the interact, animation and persistence
    // properties are not demanded of them.
    if (t != kOfxParamTypeGroup && t != kOfxParamTypePage && t != kOfxParamTypePushButton) check(h, where, kValueParam);
    check(h, where, k.own);
}

// Looks up the Source and Output clips by name and checks them; at instance time both the
// descriptor list and the instance list are applied.
void check_clips(OfxImageEffectHandle effect, const std::string& when, bool instance)
{
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxImageClipHandle clip = nullptr;
        OfxPropertySetHandle p = nullptr;
        // A clip the host cannot return is complained about and skipped, so the other clip is
        // still checked.
        if (g_effects->clipGetHandle(effect, name, &clip, &p) != kOfxStatOK) {
            complain(when + ": no clip " + name);
            continue;
        }
        check(p, when + " clip " + name, kClipDescriptor);
        if (instance) check(p, when + " clip " + name, kClipInstance);
    }
}

const Needs kParamSet = {{kOfxPluginPropParamPageOrder, String, 0}};

// Checks the parameter set's page order, then fetches each kind's parameter by its name and checks
// it under the label given by when.
void check_params(OfxImageEffectHandle effect, const std::string& when)
{
    OfxParamSetHandle set = nullptr;
    // Statuses of these two calls are not checked; a failure leaves a null handle that the next
    // calls are handed.
    g_effects->getParamSet(effect, &set);
    OfxPropertySetHandle set_props = nullptr;
    g_params->paramSetGetPropertySet(set, &set_props);
    check(set_props, when + " parameter set", kParamSet);
    for (const Kind& k : kinds()) {
        OfxParamHandle param = nullptr;
        OfxPropertySetHandle p = nullptr;
        if (g_params->paramGetHandle(set, k.name, &param, &p) != kOfxStatOK) {
            complain(when + ": no parameter " + k.name);
            continue;
        }
        check_param(p, k, when);
    }
}

// -1 until a begin-sequence action records the OpenCL flag; render and end-sequence compare their
// own flag with it.
int g_sequence_opencl = -1;

// Gives -1 when the host leaves the value unwritten, which the comparisons then treat as a value
// of its own, different from 0 and 1.
int opencl_flag(OfxPropertySetHandle args)
{
    int on = -1;
    g_props->propGetInt(args, kOfxImageEffectPropOpenCLEnabled, 0, &on);
    return on;
}

// Checks the render arguments, checks that the OpenCL flag matches the one from begin-sequence,
// then fetches, checks and releases the image on each of the two clips; it always returns
// kOfxStatOK, so problems show up only as posted messages.
OfxStatus probe_render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    check(in, "render arguments", kRenderArgs);
    if (opencl_flag(in) != g_sequence_opencl)
        complain("render has OpenCL " + std::to_string(opencl_flag(in)) + ", its sequence " +
                 std::to_string(g_sequence_opencl));
    double time = 0;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    // Images are fetched at the render time read above, which stays 0 if the host did not supply
    // it.
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxImageClipHandle clip = nullptr;
        OfxPropertySetHandle image = nullptr;
        if (g_effects->clipGetHandle(effect, name, &clip, nullptr) != kOfxStatOK ||
            g_effects->clipGetImage(clip, time, nullptr, &image) != kOfxStatOK) {
            complain(std::string("render: no image on ") + name);
            continue;
        }
        check(image, std::string("image of ") + name, kImage);
        g_effects->clipReleaseImage(image);
    }
    return kOfxStatOK;
}

// One entry for every action the host sends the probe; actions it does not know get
// kOfxStatReplyDefault.
OfxStatus probe_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    // The handle comes in as const void*; const is cast away because the suite functions take a
    // non-const effect handle.
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    // On load the suites are fetched and the host's own properties checked; the load's status is
    // whatever fetch_suites returned.
    if (a == kOfxActionLoad) {
        const OfxStatus s = fetch_suites();
        if (s == kOfxStatOK) check(g_host->host, "host", kHost);
        return s;
    }
    // g_props stays null until a load has fetched the property suite, so any action before that is
    // refused.
    if (!g_props) return kOfxStatErrMissingHostFeature;
    OfxPropertySetHandle effect_props = nullptr;
    // Actions without an effect handle leave effect_props null.
    if (effect) g_effects->getPropertySet(effect, &effect_props);
    if (a == kOfxActionDescribe) {
        check(effect_props, "descriptor", kDescriptor);
        // Written only after the check, so the check sees the host's defaults rather than the
        // probe's values.
        g_props->propSetString(effect_props, kOfxPropLabel, 0, "Probe");
        g_props->propSetString(effect_props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
        g_props->propSetString(effect_props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
        // Declaring OpenCL support lets a host turn on OpenCL for the probe's render, which is
        // where the OpenCL flag and queue in the render arguments come into play.
        g_props->propSetString(effect_props, kOfxImageEffectPropOpenCLRenderSupported, 0, "true");
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        check(in, "describe in context arguments", {{kOfxImageEffectPropContext, String, 1}});
        // Source and Output are defined and each new clip descriptor is checked right away, before
        // RGBA is set on it.
        for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
            OfxPropertySetHandle p = nullptr;
            g_effects->clipDefine(effect, name, &p);
            check(p, std::string("clip descriptor ") + name, kClipDescriptor);
            g_props->propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
        }
        for (const Kind& k : kinds()) {
            OfxPropertySetHandle p = nullptr;
            OfxParamSetHandle set = nullptr;
            // The set is fetched again for each kind; the result is the same effect's parameter
            // set each time.
            g_effects->getParamSet(effect, &set);
            if (g_params->paramDefine(set, k.type, k.name, &p) != kOfxStatOK) {
                complain(std::string("cannot define a parameter ") + k.type);
                continue;
            }
            check_param(p, k, "descriptor");
        }
        // After all kinds are defined they are fetched back by name from the set, which also
        // checks that the host keeps them under those names.
        check_params(effect, "descriptor");
        return kOfxStatOK;
    }
    // At instance creation the effect, both clips and every parameter are checked against their
    // instance lists.
    if (a == kOfxActionCreateInstance) {
        check(effect_props, "instance", kInstance);
        check_clips(effect, "instance", true);
        check_params(effect, "instance");
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionGetClipPreferences) {
        // The standard passes no in arguments to this action, so a non-null pointer is reported.
        if (in) complain("clip preferences: inArgs is not null");
        check(out, "clip preferences", kClipPreferences);
        // The probe changes nothing, so the host keeps its own clip preferences.
        return kOfxStatReplyDefault;
    }
    if (a == kOfxImageEffectActionIsIdentity) {
        check(in, "is identity arguments", kIdentityArgs);
        check(out, "is identity reply", kIdentityReply);
        // Reply default tells the host the frame is not an identity, so it goes on to render.
        return kOfxStatReplyDefault;
    }
    if (a == kOfxImageEffectActionBeginSequenceRender || a == kOfxImageEffectActionEndSequenceRender) {
        check(in, a + " arguments", kSequenceArgs);
        // Begin records the OpenCL flag; end must carry the same value, and each render in between
        // is compared with it in probe_render.
        if (a == kOfxImageEffectActionBeginSequenceRender) g_sequence_opencl = opencl_flag(in);
        else if (opencl_flag(in) != g_sequence_opencl) complain("the sequence ends with another OpenCL flag");
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionRender) return probe_render(effect, in);
    if (a == kOfxActionInstanceChanged) {
        check(in, "instance changed arguments", kChangedArgs);
        return kOfxStatOK;
    }
    if (a == kOfxActionBeginInstanceChanged || a == kOfxActionEndInstanceChanged) {
        check(in, a + " arguments", kChangeBlockArgs);
        return kOfxStatOK;
    }
    if (a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// ---- shared by the transition and the dot ----

struct Frame {
    // The image's property set; non-null as soon as clipGetImage succeeded, even if its data was
    // null, and it must then be released.
    OfxPropertySetHandle handle = nullptr;
    float* data = nullptr;
    // Filled straight from kOfxImagePropBounds; x2 and y2 are exclusive.
    OfxRectI bounds{0, 0, 0, 0};
    // Bytes from one row to the next; it can differ from width times 16 when the host pads rows.
    int row_bytes = 0;
    // Finds pixel (x, y) by stepping whole rows in bytes from bounds.y1, then 4 floats per pixel
    // from bounds.x1. With bounds starting at (10, 20) and 1600 row bytes, at(12, 22) is 2 rows
    // times 1600 bytes plus 2 pixels times 16 bytes, 3232 bytes past data.
    float* at(int x, int y) const
    {
        // The row offset is computed as ptrdiff_t so large images do not overflow int.
        return reinterpret_cast<float*>(reinterpret_cast<char*>(data) + ptrdiff_t(y - bounds.y1) * row_bytes) +
               (x - bounds.x1) * 4;
    }
};

// Returns false if the clip or its image is missing or the image has no data; in the last case
// f.handle is already set, so callers release by handle rather than by the return value.
bool fetch(OfxImageEffectHandle effect, const char* clip, double time, Frame& f)
{
    OfxImageClipHandle c = nullptr;
    void* data = nullptr;
    if (g_effects->clipGetHandle(effect, clip, &c, nullptr) != kOfxStatOK) return false;
    if (g_effects->clipGetImage(c, time, nullptr, &f.handle) != kOfxStatOK) return false;
    g_props->propGetPointer(f.handle, kOfxImagePropData, 0, &data);
    f.data = static_cast<float*>(data);
    // Writes four ints starting at bounds.x1, relying on OfxRectI holding x1, y1, x2 and y2 one
    // after the other.
    g_props->propGetIntN(f.handle, kOfxImagePropBounds, 4, &f.bounds.x1);
    g_props->propGetInt(f.handle, kOfxImagePropRowBytes, 0, &f.row_bytes);
    return f.data != nullptr;
}

// Returns null if the name is not in the set; callers pass the result on to the suite without
// checking it.
OfxParamHandle param(OfxImageEffectHandle effect, const char* name)
{
    OfxParamSetHandle set = nullptr;
    OfxParamHandle p = nullptr;
    g_effects->getParamSet(effect, &set);
    g_params->paramGetHandle(set, name, &p, nullptr);
    return p;
}

// Returns the new parameter's property set, null if paramDefine refused the definition.
OfxPropertySetHandle define_param(OfxImageEffectHandle effect, const char* type, const char* name)
{
    OfxParamSetHandle set = nullptr;
    OfxPropertySetHandle p = nullptr;
    g_effects->getParamSet(effect, &set);
    g_params->paramDefine(set, type, name, &p);
    return p;
}

// Shared describe for the transition, dot and later plug-ins: label, one context and float as the
// only pixel depth; it always returns kOfxStatOK.
OfxStatus describe(OfxImageEffectHandle effect, const char* label, const char* context)
{
    OfxPropertySetHandle p = nullptr;
    g_effects->getPropertySet(effect, &p);
    g_props->propSetString(p, kOfxPropLabel, 0, label);
    g_props->propSetString(p, kOfxImageEffectPropSupportedContexts, 0, context);
    g_props->propSetString(p, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    return kOfxStatOK;
}

// Every clip of these plug-ins accepts RGBA only, which the four-floats-per-pixel layout in
// Frame::at relies on.
void define_clip(OfxImageEffectHandle effect, const char* name)
{
    OfxPropertySetHandle p = nullptr;
    g_effects->clipDefine(effect, name, &p);
    g_props->propSetString(p, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
}

// ---- transition ----

const char* kFrom = "SourceFrom";
// The transition's second input; isIdentity names it when mix is 1 or above.
const char* kTo = "SourceTo";

// Blends from and to by mix over the render window. With mix 0.25, a from value of 0.8 and a to
// value of 0.4 give 0.8 × 0.75 + 0.4 × 0.25 = 0.7.
OfxStatus transition_render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    double time = 0, mix = 0;
    OfxRectI w;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &w.x1);
    g_params->paramGetValueAtTime(param(effect, "mix"), time, &mix);
    // At 0 or 1 the isIdentity action has already named one input, so a host that calls render for
    // such a frame gets an error message and kOfxStatFailed.
    if (mix <= 0 || mix >= 1) {
        g_messages->message(effect, kOfxMessageError, "transition", "render ran for a frame that is one input");
        return kOfxStatFailed;
    }
    Frame from, to, dst;
    // The fetches short-circuit: if the first fails, the later frames keep null handles and are
    // not released below.
    const bool ok = fetch(effect, kFrom, time, from) && fetch(effect, kTo, time, to) &&
                    fetch(effect, kOfxImageEffectOutputClipName, time, dst);
    if (ok)
        for (int y = w.y1; y < w.y2; ++y)
            for (int x = w.x1; x < w.x2; ++x)
                for (int c = 0; c < 4; ++c)
                    dst.at(x, y)[c] = float(from.at(x, y)[c] * (1 - mix) + to.at(x, y)[c] * mix);
    // Releases every image that was fetched, also when the blend was skipped, so a failed render
    // does not hold images.
    for (const Frame* f : {&from, &to, &dst})
        if (f->handle) g_effects->clipReleaseImage(f->handle);
    return ok ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus transition_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    // The general context, because a filter context would offer only the Source input and not the
    // two named ones.
    if (a == kOfxActionDescribe) return describe(effect, "Transition", kOfxImageEffectContextGeneral);
    if (a == kOfxImageEffectActionDescribeInContext) {
        for (const char* name : {kFrom, kTo, kOfxImageEffectOutputClipName}) define_clip(effect, name);
        OfxPropertySetHandle mix = define_param(effect, kOfxParamTypeDouble, "mix");
        // Default 0.5 lies inside (0, 1), so a new instance renders a real mix instead of an
        // identity.
        g_props->propSetDouble(mix, kOfxParamPropDefault, 0, 0.5);
        g_props->propSetDouble(mix, kOfxParamPropMin, 0, 0.0);
        g_props->propSetDouble(mix, kOfxParamPropMax, 0, 1.0);
        return kOfxStatOK;
    }
    // Reads mix at the frame's time; inside (0, 1) it replies default so the host renders,
    // otherwise it names one input at the same time and returns kOfxStatOK.
    if (a == kOfxImageEffectActionIsIdentity) {
        double time = 0, mix = 0;
        g_props->propGetDouble(in, kOfxPropTime, 0, &time);
        g_params->paramGetValueAtTime(param(effect, "mix"), time, &mix);
        if (mix > 0 && mix < 1) return kOfxStatReplyDefault;
        // Mix 0 or below names SourceFrom, 1 or above names SourceTo.
        g_props->propSetString(out, kOfxPropName, 0, mix <= 0 ? kFrom : kTo);
        g_props->propSetDouble(out, kOfxPropTime, 0, time);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionRender) return transition_render(effect, in);
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// ---- dot ----

// "fail": 0 renders; 1 posts an error and hands the source back, as a filter whose work failed; 2 posts an
// error and leaves the output as it was; 3 posts an error and renders all the same.
OfxStatus dot_render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    // Everything below stays 0 if the host does not supply it, so a missing radius paints nothing.
    double time = 0, x0 = 0, y0 = 0, radius = 0;
    int failing = 0;
    OfxRectI w;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &w.x1);
    // The position and radius are compared directly with pixel centres in the render window's
    // coordinates; no render scale is applied to them.
    g_params->paramGetValueAtTime(param(effect, "position"), time, &x0, &y0);
    g_params->paramGetValueAtTime(param(effect, "radius"), time, &radius);
    // Reads the choice index of "fail", whose options are defined in the order 0 to 3 described
    // above.
    g_params->paramGetValueAtTime(param(effect, "fail"), time, &failing);
    // Any nonzero choice posts the persistent error before the render carries on or stops.
    if (failing) g_messages->setPersistentMessage(effect, kOfxMessageError, "dot", "asked to fail");
    // Choice 2 returns before fetching any image, so the output is never written.
    if (failing == 2) return kOfxStatOK;
    Frame src, dst;
    const bool ok = fetch(effect, kOfxImageEffectSimpleSourceClipName, time, src) &&
                    fetch(effect, kOfxImageEffectOutputClipName, time, dst);
    if (ok)
        for (int y = w.y1; y < w.y2; ++y)
            for (int x = w.x1; x < w.x2; ++x) {
                // Choice 1 makes no pixel inside, so the source is copied through. Centre (100,
                // 50) with radius 10: pixel (105, 57) has its centre 5.5 and 7.5 away, hypot ≈
                // 9.30, so it is painted.
                const bool inside = failing != 1 && std::hypot(x + 0.5 - x0, y + 0.5 - y0) <= radius;
                // Inside pixels get 1 in all four channels; the others take the source's value.
                for (int c = 0; c < 4; ++c) dst.at(x, y)[c] = inside ? 1.f : src.at(x, y)[c];
            }
    for (const Frame* f : {&src, &dst})
        if (f->handle) g_effects->clipReleaseImage(f->handle);
    return ok ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus dot_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    // Filter context, so the clips are the standard Source and Output.
    if (a == kOfxActionDescribe) return describe(effect, "Dot", kOfxImageEffectContextFilter);
    if (a == kOfxImageEffectActionDescribeInContext) {
        define_clip(effect, kOfxImageEffectSimpleSourceClipName);
        define_clip(effect, kOfxImageEffectOutputClipName);
        // A quarter in from the left, three quarters up, an eighth of the width wide, in the project.
        OfxPropertySetHandle position = define_param(effect, kOfxParamTypeDouble2D, "position");
        // An absolute XY position whose default, minimum and maximum are given normalised, so the
        // host is to turn 0.25 and 0.75 into project coordinates.
        g_props->propSetString(position, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeXYAbsolute);
        g_props->propSetString(position, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised);
        const double at[2] = {0.25, 0.75}, low[2] = {0, 0}, high[2] = {1, 1};
        g_props->propSetDoubleN(position, kOfxParamPropDefault, 2, at);
        g_props->propSetDoubleN(position, kOfxParamPropMin, 2, low);
        g_props->propSetDoubleN(position, kOfxParamPropMax, 2, high);
        OfxPropertySetHandle radius = define_param(effect, kOfxParamTypeDouble, "radius");
        // A size along x, so the host scales its normalised values by the project's width rather
        // than its height.
        g_props->propSetString(radius, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypeX);
        g_props->propSetString(radius, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised);
        g_props->propSetDouble(radius, kOfxParamPropDefault, 0, 0.125);
        g_props->propSetDouble(radius, kOfxParamPropMin, 0, 0.0);
        g_props->propSetDouble(radius, kOfxParamPropMax, 0, 0.5);
        // A plain double is no coordinate, whatever its coordinate system says.
        OfxPropertySetHandle plain = define_param(effect, kOfxParamTypeDouble, "plain");
        g_props->propSetString(plain, kOfxParamPropDefaultCoordinateSystem, 0, kOfxParamCoordinatesNormalised);
        g_props->propSetDouble(plain, kOfxParamPropDefault, 0, 0.5);
        // Defined with no options; they are written only when an instance is created.
        define_param(effect, kOfxParamTypeChoice, "shape");
        OfxPropertySetHandle failing = define_param(effect, kOfxParamTypeChoice, "fail");
        const char* const ways[4] = {"no", "pass", "blank", "draw"};
        // The order gives the indices dot_render tests: no 0, pass 1, blank 2, draw 3.
        g_props->propSetStringN(failing, kOfxParamPropChoiceOption, 4, ways);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionRender) return dot_render(effect, in);
    if (a == kOfxActionCreateInstance) {
        // As a plug-in that lists what it finds installed only when it runs.
        OfxPropertySetHandle shape = nullptr;
        // Reaches the instance's parameter through the same lookup by name the render uses.
        g_params->paramGetPropertySet(param(effect, "shape"), &shape);
        const char* const shapes[2] = {"Disc", "Square"};
        g_props->propSetStringN(shape, kOfxParamPropChoiceOption, 2, shapes);
        return kOfxStatOK;
    }
    if (a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// ---- plug-ins a user of the renderer meets ----

// The source, unchanged, in the render window; float RGBA only.
OfxStatus copy_render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    // Copies only the render window, pixel by pixel.
    double time = 0;
    OfxRectI w;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &w.x1);
    Frame src, dst;
    bool ok = fetch(effect, kOfxImageEffectSimpleSourceClipName, time, src) &&
              fetch(effect, kOfxImageEffectOutputClipName, time, dst);
    char* depth = nullptr;
    // The output's depth is read only when both images were fetched; depth stays null otherwise.
    if (ok) g_props->propGetString(dst.handle, kOfxImageEffectPropPixelDepth, 0, &depth);
    // The copy moves four floats per pixel, so any output depth but float is refused with
    // kOfxStatErrImageFormat, which is what the depth plug-in gets at 8-bit.
    ok = ok && depth && std::strcmp(depth, kOfxBitDepthFloat) == 0;
    if (ok)
        for (int y = w.y1; y < w.y2; ++y)
            for (int x = w.x1; x < w.x2; ++x) std::memcpy(dst.at(x, y), src.at(x, y), 4 * sizeof(float));
    for (const Frame* f : {&src, &dst})
        if (f->handle) g_effects->clipReleaseImage(f->handle);
    return ok ? kOfxStatOK : kOfxStatErrImageFormat;
}

// Source and Output for the plug-ins that run as filters; always kOfxStatOK.
OfxStatus define_filter_clips(OfxImageEffectHandle effect)
{
    define_clip(effect, kOfxImageEffectSimpleSourceClipName);
    define_clip(effect, kOfxImageEffectOutputClipName);
    return kOfxStatOK;
}

// Each line flushed at once, but for the description's, which stays in the buffer until the process ends.
void say(const char* text, bool flush = true)
{
    // Goes to the process's standard output, where the host's own output also goes.
    std::printf("chatty: %s\n", text);
    if (flush) std::fflush(stdout);
}

// Load prints before fetching the suites, so "loaded" appears even when the suites are missing.
OfxStatus chatty_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) {
        say("loaded");
        return fetch_suites();
    }
    if (!g_props) return kOfxStatErrMissingHostFeature;
    if (a == kOfxActionDescribe) {
        // Not flushed, so this line reaches the output only when the buffer is next flushed or the
        // process ends.
        say("described", false);
        return describe(effect, "Chatty", kOfxImageEffectContextFilter);
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        say("clips defined");
        return define_filter_clips(effect);
    }
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) {
        say(a == kOfxActionCreateInstance ? "instance made" : "instance gone");
        return kOfxStatOK;
    }
    // Unload prints and then falls through to kOfxStatReplyDefault.
    if (a == kOfxActionUnload) say("unloaded");
    if (a == kOfxImageEffectActionRender) return copy_render(effect, in);
    return kOfxStatReplyDefault;
}

OfxStatus depth_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle out)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    if (a == kOfxActionDescribe) {
        describe(effect, "Depth", kOfxImageEffectContextFilter);
        OfxPropertySetHandle p = nullptr;
        g_effects->getPropertySet(effect, &p);
        // Both depths are declared, so a host may give the output 8-bit while the source stays
        // float.
        const char* const depths[2] = {kOfxBitDepthByte, kOfxBitDepthFloat};
        g_props->propSetStringN(p, kOfxImageEffectPropSupportedPixelDepths, 2, depths);
        // Naming "depth" tells the host that changing it changes the clip preferences, so they
        // must be asked for again.
        g_props->propSetString(p, kOfxImageEffectPropClipPreferencesSlaveParam, 0, "depth");
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        define_filter_clips(effect);
        OfxPropertySetHandle depth = define_param(effect, kOfxParamTypeChoice, "depth");
        // Index 0 is 8-bit, the default a new instance starts with.
        const char* const options[2] = {"8-bit", "float"};
        g_props->propSetStringN(depth, kOfxParamPropChoiceOption, 2, options);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionGetClipPreferences) {
        int depth = 0;
        // Read without a time; index 0 picks 8-bit, any other index float.
        g_params->paramGetValue(param(effect, "depth"), &depth);
        // Only the output's depth is set; the source's preference is left as the host has it,
        // float.
        g_props->propSetString(out, "OfxImageClipPropDepth_Output", 0, depth == 0 ? kOfxBitDepthByte : kOfxBitDepthFloat);
        return kOfxStatOK;
    }
    // copy_render refuses a non-float output, so at the default 8-bit this renders only if the
    // host applied the clip preferences.
    if (a == kOfxImageEffectActionRender) return copy_render(effect, in);
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// ---- plug-ins that declare their render modes ----

struct Declared {
    const char* label;
    // A null leaves the property unset, so the host keeps its own default for it.
    const char* cpu; // null: left at the host's default
    const char* opengl;
    const char* opencl;
};

// Indexed by the template argument of declared_entry, so the order must match the
// declared_entry<N> entries in the plug-in table.
const Declared kDeclared[] = {
    {"GL only", nullptr, "needed", nullptr},
    {"OpenGL", "false", "true", nullptr},
    {"CL needed", nullptr, nullptr, "needed"},
    {"CL, no CPU", "false", nullptr, "true"},
    {"No mode", "false", nullptr, nullptr},
};

// The source copied on the host's queue, buffer to buffer.
OfxStatus opencl_copy(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    // Both images must be OpenCL buffers on the host's queue; their data pointers are used as
    // cl_mem handles.
    double time = 0;
    void* queue = nullptr;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetPointer(in, kOfxImageEffectPropOpenCLCommandQueue, 0, &queue);
    Frame src, dst;
    // Without a queue in the render arguments nothing is fetched and the render fails.
    bool ok = queue && fetch(effect, kOfxImageEffectSimpleSourceClipName, time, src) &&
              fetch(effect, kOfxImageEffectOutputClipName, time, dst);
    // A single flat copy is only correct when both images have the same bounds and the same row
    // bytes.
    ok = ok && src.row_bytes == dst.row_bytes && std::memcmp(&src.bounds, &dst.bounds, sizeof src.bounds) == 0;
    // The whole image, not just the render window: 1080 rows of 30720 bytes give 33,177,600 bytes.
    const size_t bytes = ok ? size_t(dst.row_bytes) * size_t(dst.bounds.y2 - dst.bounds.y1) : 0;
    // The copy is only enqueued; the function neither waits for it nor asks for an event.
    ok = ok && clEnqueueCopyBuffer(static_cast<cl_command_queue>(queue), reinterpret_cast<cl_mem>(src.data),
                                   reinterpret_cast<cl_mem>(dst.data), 0, 0, bytes, 0, nullptr, nullptr) == CL_SUCCESS;
    for (const Frame* f : {&src, &dst})
        if (f->handle) g_effects->clipReleaseImage(f->handle);
    return ok ? kOfxStatOK : kOfxStatFailed;
}

// Renders only with a GPU mode the host turned on, as the plug-ins that declare so: OpenGL (no test
// host has it) or an OpenCL copy; on host memory it fails.
template <int N>
OfxStatus declared_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    // This plug-in's row in kDeclared, fixed at compile time by N.
    const Declared& d = kDeclared[N];
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    if (a == kOfxActionDescribe) {
        describe(effect, d.label, kOfxImageEffectContextFilter);
        OfxPropertySetHandle p = nullptr;
        g_effects->getPropertySet(effect, &p);
        // Only modes the row names are written; for the rest the host keeps its default.
        if (d.cpu) g_props->propSetString(p, kOfxImageEffectPropCPURenderSupported, 0, d.cpu);
        if (d.opengl) g_props->propSetString(p, kOfxImageEffectPropOpenGLRenderSupported, 0, d.opengl);
        if (d.opencl) g_props->propSetString(p, kOfxImageEffectPropOpenCLRenderSupported, 0, d.opencl);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionDescribeInContext) return define_filter_clips(effect);
    if (a == kOfxImageEffectActionRender) {
        // Both stay 0 if the host leaves the flags out, which is treated as a render on host
        // memory.
        int gl = 0, cl = 0;
        g_props->propGetInt(in, kOfxImageEffectPropOpenGLEnabled, 0, &gl);
        g_props->propGetInt(in, kOfxImageEffectPropOpenCLEnabled, 0, &cl);
        // OpenCL is used only by rows that declared it; for the others an OpenCL flag is ignored.
        if (cl && d.opencl) return opencl_copy(effect, in);
        // With OpenGL on it returns kOfxStatOK without drawing anything; on host memory it fails
        // with kOfxStatErrImageFormat.
        return gl ? kOfxStatOK : kOfxStatErrImageFormat;
    }
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// Fills the render window of the output with the RGBA value of "colour" at the frame's time.
OfxStatus generator_render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    double time = 0, colour[4] = {0, 0, 0, 0};
    OfxRectI w;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    g_props->propGetIntN(in, kOfxImageEffectPropRenderWindow, 4, &w.x1);
    // One value per channel, in the order red, green, blue, alpha.
    g_params->paramGetValueAtTime(param(effect, "colour"), time, &colour[0], &colour[1], &colour[2], &colour[3]);
    Frame dst;
    const bool ok = fetch(effect, kOfxImageEffectOutputClipName, time, dst);
    if (ok)
        for (int y = w.y1; y < w.y2; ++y)
            for (int x = w.x1; x < w.x2; ++x)
                for (int c = 0; c < 4; ++c) dst.at(x, y)[c] = float(colour[c]);
    // Released whenever an image was fetched, also when its data was null.
    if (dst.handle) g_effects->clipReleaseImage(dst.handle);
    return ok ? kOfxStatOK : kOfxStatFailed;
}

OfxStatus generator_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    // General context, since a generator has no Source clip and a filter context requires one.
    if (a == kOfxActionDescribe) return describe(effect, "Generator", kOfxImageEffectContextGeneral);
    if (a == kOfxImageEffectActionDescribeInContext) {
        define_clip(effect, kOfxImageEffectOutputClipName);
        OfxPropertySetHandle colour = define_param(effect, kOfxParamTypeRGBA, "colour");
        // A colour whose four channels all differ, so each channel's value can be checked on its
        // own.
        const double value[4] = {0.25, 0.5, 0.75, 1};
        g_props->propSetDoubleN(colour, kOfxParamPropDefault, 4, value);
        return kOfxStatOK;
    }
    if (a == kOfxImageEffectActionRender) return generator_render(effect, in);
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

OfxStatus nooutput_entry(const char* action, const void* handle, OfxPropertySetHandle, OfxPropertySetHandle)
{
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    const std::string a = action;
    if (a == kOfxActionLoad) return fetch_suites();
    if (!g_props) return kOfxStatErrMissingHostFeature;
    if (a == kOfxActionDescribe) return describe(effect, "No output", kOfxImageEffectContextGeneral);
    // Defines neither clips nor parameters, so its instances have no output at all.
    if (a == kOfxImageEffectActionDescribeInContext) return kOfxStatOK;
    if (a == kOfxImageEffectActionRender) {
        // A host should never ask this plug-in to render; if it does, an error is posted and the
        // render fails.
        g_messages->message(effect, kOfxMessageError, "nooutput", "render ran without an output clip");
        return kOfxStatFailed;
    }
    if (a == kOfxActionCreateInstance || a == kOfxActionDestroyInstance) return kOfxStatOK;
    return kOfxStatReplyDefault;
}

// Each entry is an image effect at API version 1 and plug-in version 1.0; their order is the index
// OfxGetPlugin takes, and the declared_entry indices tie each of those plug-ins to its row in
// kDeclared.
OfxPlugin g_plugins[] = {
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.probe", 1, 0, set_host, probe_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.transition", 1, 0, set_host, transition_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.dot", 1, 0, set_host, dot_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.chatty", 1, 0, set_host, chatty_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.depth", 1, 0, set_host, depth_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.glonly", 1, 0, set_host, declared_entry<0>},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.generator", 1, 0, set_host, generator_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.opengl", 1, 0, set_host, declared_entry<1>},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.clneeded", 1, 0, set_host, declared_entry<2>},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.clnocpu", 1, 0, set_host, declared_entry<3>},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.nooutput", 1, 0, set_host, nooutput_entry},
    {kOfxImageEffectPluginApi, 1, "com.celluvia.test.nomode", 1, 0, set_host, declared_entry<4>},
};

// Derived from the table, so adding an entry changes the count with it.
constexpr int kPluginCount = int(sizeof g_plugins / sizeof g_plugins[0]);

} // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return kPluginCount; }

// Any index outside 0 to kPluginCount - 1 gives null.
OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth >= 0 && nth < kPluginCount ? &g_plugins[nth] : nullptr; }
