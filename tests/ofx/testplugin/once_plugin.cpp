// A plug-in on the bare C interface that holds its host to what the standard promises: setHost, then
// one load before any other action; describe once and describe-in-context once per context until the
// unload. A repeated action fails. Each of them takes a while, so that threads started together meet in
// them. Its label is the name of the host it was given, read at describe. As the support layer, it reads
// at load whether its host has string choices, and its parameter "look" is one then, else a plain
// choice. It renders by filling the output with kFill. The action kCountsAction fills the four ints its
// handle points to with the load, unload, describe and describe-in-context actions it has had.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ofxImageEffect.h"

namespace {

const char* kCountsAction = "com.celluvia.test.once.counts";
const float kFill = 0.25f;

OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_props = nullptr;
const OfxImageEffectSuiteV1* g_effects = nullptr;
const OfxParameterSuiteV1* g_params = nullptr;
int g_string_choices = 0;

std::mutex g_mutex;
bool g_loaded = false;
bool g_described = false;
std::set<std::string> g_contexts;
int g_loads = 0;
int g_unloads = 0;
int g_describes = 0;
int g_context_describes = 0;

void set_host(OfxHost* host) { g_host = host; }

void take_a_while() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

std::string host_name()
{
    char* name = nullptr;
    if (g_props->propGetString(g_host->host, kOfxPropName, 0, &name) != kOfxStatOK || !name) return {};
    return name;
}

OfxStatus describe(OfxImageEffectHandle effect)
{
    OfxPropertySetHandle props = nullptr;
    if (g_effects->getPropertySet(effect, &props) != kOfxStatOK) return kOfxStatErrBadHandle;
    g_props->propSetString(props, kOfxPropLabel, 0, host_name().c_str());
    g_props->propSetString(props, kOfxImageEffectPropSupportedContexts, 0, kOfxImageEffectContextFilter);
    g_props->propSetString(props, kOfxImageEffectPropSupportedContexts, 1, kOfxImageEffectContextGeneral);
    g_props->propSetString(props, kOfxImageEffectPropSupportedPixelDepths, 0, kOfxBitDepthFloat);
    return kOfxStatOK;
}

OfxStatus describe_in_context(OfxImageEffectHandle effect)
{
    for (const char* name : {kOfxImageEffectSimpleSourceClipName, kOfxImageEffectOutputClipName}) {
        OfxPropertySetHandle clip = nullptr;
        if (g_effects->clipDefine(effect, name, &clip) != kOfxStatOK) return kOfxStatFailed;
        g_props->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    }
    OfxParamSetHandle params = nullptr;
    if (g_effects->getParamSet(effect, &params) != kOfxStatOK) return kOfxStatFailed;
    const char* type = g_string_choices ? kOfxParamTypeStrChoice : kOfxParamTypeChoice;
    if (g_params->paramDefine(params, type, "look", nullptr) != kOfxStatOK) return kOfxStatErrUnsupported;
    return kOfxStatOK;
}

OfxStatus render(OfxImageEffectHandle effect, OfxPropertySetHandle in)
{
    OfxTime time = 0;
    OfxImageClipHandle clip = nullptr;
    OfxPropertySetHandle image = nullptr;
    g_props->propGetDouble(in, kOfxPropTime, 0, &time);
    if (g_effects->clipGetHandle(effect, kOfxImageEffectOutputClipName, &clip, nullptr) != kOfxStatOK ||
        g_effects->clipGetImage(clip, time, nullptr, &image) != kOfxStatOK)
        return kOfxStatFailed;
    void* data = nullptr;
    int bounds[4] = {0, 0, 0, 0};
    int row_bytes = 0;
    g_props->propGetPointer(image, kOfxImagePropData, 0, &data);
    g_props->propGetIntN(image, kOfxImagePropBounds, 4, bounds);
    g_props->propGetInt(image, kOfxImagePropRowBytes, 0, &row_bytes);
    for (int y = bounds[1]; data && y < bounds[3]; ++y) {
        float* row = reinterpret_cast<float*>(static_cast<char*>(data) + std::ptrdiff_t(y - bounds[1]) * row_bytes);
        for (int i = 0; i < 4 * (bounds[2] - bounds[0]); ++i) row[i] = kFill;
    }
    g_effects->clipReleaseImage(image);
    return kOfxStatOK;
}

OfxStatus main_entry(const char* action, const void* handle, OfxPropertySetHandle in, OfxPropertySetHandle)
{
    const std::string a = action;
    const auto effect = static_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    std::lock_guard lock(g_mutex);
    if (a == kCountsAction) {
        int* counts = static_cast<int*>(const_cast<void*>(handle));
        counts[0] = g_loads;
        counts[1] = g_unloads;
        counts[2] = g_describes;
        counts[3] = g_context_describes;
        return kOfxStatOK;
    }
    if (a == kOfxActionLoad) {
        if (g_loaded || !g_host) return kOfxStatFailed;
        g_props = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1));
        g_effects = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1));
        g_params = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1));
        if (!g_props || !g_effects || !g_params) return kOfxStatErrMissingHostFeature;
        g_string_choices = 0;
        g_props->propGetInt(g_host->host, kOfxParamHostPropSupportsStrChoice, 0, &g_string_choices);
        take_a_while();
        g_loaded = true;
        ++g_loads;
        return kOfxStatOK;
    }
    if (!g_loaded) return kOfxStatFailed;
    if (a == kOfxActionUnload) {
        take_a_while();
        g_loaded = g_described = false;
        g_contexts.clear();
        ++g_unloads;
        return kOfxStatOK;
    }
    if (a == kOfxActionDescribe) {
        if (g_described) return kOfxStatFailed;
        take_a_while();
        g_described = true;
        ++g_describes;
        return describe(effect);
    }
    if (a == kOfxImageEffectActionDescribeInContext) {
        char* context = nullptr;
        if (!g_described || g_props->propGetString(in, kOfxImageEffectPropContext, 0, &context) != kOfxStatOK ||
            !g_contexts.insert(context).second)
            return kOfxStatFailed;
        take_a_while();
        ++g_context_describes;
        return describe_in_context(effect);
    }
    if (a == kOfxImageEffectActionRender) return render(effect, in);
    return kOfxStatReplyDefault;
}

OfxPlugin g_plugin = {kOfxImageEffectPluginApi, 1, "com.celluvia.test.once", 1, 0, &set_host, &main_entry};

} // namespace

OfxExport int OfxGetNumberOfPlugins(void) { return 1; }

OfxExport OfxPlugin* OfxGetPlugin(int nth) { return nth == 0 ? &g_plugin : nullptr; }
