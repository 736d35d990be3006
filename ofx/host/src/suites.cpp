// The suites the host hands to plug-ins. No function here lets an exception out.

#include "suites.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "ofxGPURender.h"

namespace celluvia::ofxhost {

namespace {

// `t_current` is the host set by CurrentHost for calls on this thread. `g_last_host` is the last
// host made current on any thread.
thread_local Host* t_current = nullptr;
std::atomic<Host*> g_last_host{nullptr};

// Threads with no current host, such as ones a plug-in starts itself, report messages to the last
// host made current.
Host* message_host() { return t_current ? t_current : g_last_host.load(); }

// ---- image effect suite ----

Effect* effect(OfxImageEffectHandle h) { return reinterpret_cast<Effect*>(h); }
// Handles are the host objects' addresses reinterpreted; the suite functions check only for null.
Clip* clip(OfxImageClipHandle h) { return reinterpret_cast<Clip*>(h); }

// `g_images` owns every image property set that clipGetImage has handed out and not yet released.
// Release looks the handle up here, so unknown or already released handles are refused rather than
// deleted.
std::mutex g_images_mutex;
std::set<PropertySet*> g_images;

OfxStatus getPropertySet(OfxImageEffectHandle h, OfxPropertySetHandle* props)
{
    if (!h || !props) return kOfxStatErrBadHandle;
    *props = effect(h)->props.handle();
    return kOfxStatOK;
}

OfxStatus getParamSet(OfxImageEffectHandle h, OfxParamSetHandle* params)
{
    if (!h || !params) return kOfxStatErrBadHandle;
    *params = reinterpret_cast<OfxParamSetHandle>(&effect(h)->params);
    return kOfxStatOK;
}

// Only allowed while describing, before the effect has an instance. Defining a name that already
// exists returns its current properties without resetting them. `clip_order` records names in the
// order they were first defined.
OfxStatus clipDefine(OfxImageEffectHandle h, const char* name, OfxPropertySetHandle* props)
{
    if (!h || !name) return kOfxStatErrBadHandle;
    try {
        Effect& e = *effect(h);
        if (e.instance) return kOfxStatErrUnsupported;
        // `operator[]` inserts an empty slot for a new name; the block below fills it.
        auto& slot = e.clips[name];
        if (!slot) {
            slot = std::make_unique<Clip>();
            slot->name = name;
            auto& p = slot->props;
            p.define_string(kOfxPropType, kOfxTypeClip);
            p.define_string(kOfxPropName, name);
            p.define_string(kOfxPropLabel, name);
            p.define_string(kOfxPropShortLabel, name);
            p.define_string(kOfxPropLongLabel, name);
            p.define_strings(kOfxImageEffectPropSupportedComponents, {});
            p.define_int(kOfxImageEffectPropTemporalClipAccess, 0);
            p.define_int(kOfxImageClipPropOptional, 0);
            p.define_string(kOfxImageClipPropFieldExtraction, kOfxImageFieldDoubled);
            p.define_int(kOfxImageClipPropIsMask, 0);
            p.define_int(kOfxImageEffectPropSupportsTiles, 1);
            e.clip_order.push_back(name);
        }
        if (props) *props = slot->props.handle();
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus clipGetHandle(OfxImageEffectHandle h, const char* name, OfxImageClipHandle* c, OfxPropertySetHandle* props)
{
    if (!h || !name || !c) return kOfxStatErrBadHandle;
    auto it = effect(h)->clips.find(name);
    if (it == effect(h)->clips.end()) return kOfxStatErrUnknown;
    *c = reinterpret_cast<OfxImageClipHandle>(it->second.get());
    if (props) *props = it->second->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetPropertySet(OfxImageClipHandle c, OfxPropertySetHandle* props)
{
    if (!c || !props) return kOfxStatErrBadHandle;
    *props = clip(c)->props.handle();
    return kOfxStatOK;
}

OfxStatus clipGetImage(OfxImageClipHandle c, OfxTime time, const OfxRectD* region, OfxPropertySetHandle* image)
{
    if (!c || !image) return kOfxStatErrBadHandle;
    Clip& cl = *clip(c);
    // A clip with no buffer attached cannot give an image.
    if (!cl.data) return kOfxStatFailed;
    try {
        auto img = std::make_unique<PropertySet>();
        img->define_string(kOfxPropType, kOfxTypeImage);
        img->define_string(kOfxImageEffectPropPixelDepth, cl.props.get_string(kOfxImageEffectPropPixelDepth));
        img->define_string(kOfxImageEffectPropComponents, cl.props.get_string(kOfxImageEffectPropComponents));
        img->define_string(kOfxImageEffectPropPreMultiplication,
                           cl.props.get_string(kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied));
        img->define_doubles(kOfxImageEffectPropRenderScale, {cl.render_scale.x, cl.render_scale.y});
        img->define_double(kOfxImagePropPixelAspectRatio, cl.props.get_double(kOfxImagePropPixelAspectRatio, 0, 1));
        img->define_pointer(kOfxImagePropData, cl.data);
        img->define_ints(kOfxImagePropBounds, {cl.bounds.x1, cl.bounds.y1, cl.bounds.x2, cl.bounds.y2});
        img->define_ints(kOfxImagePropRegionOfDefinition, {cl.bounds.x1, cl.bounds.y1, cl.bounds.x2, cl.bounds.y2});
        img->define_int(kOfxImagePropRowBytes, cl.row_bytes);
        img->define_string(kOfxImagePropField, kOfxImageFieldNone);
        img->define_string(kOfxImagePropUniqueIdentifier, cl.name + "@" + std::to_string(time));
        // The handle is read before `release()` so that ownership passes straight to `g_images`.
        // If the insert throws, the object is not freed here, and the status becomes
        // kOfxStatErrMemory.
        std::lock_guard lock(g_images_mutex);
        *image = img->handle();
        g_images.insert(img.release());
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// Frees only sets found in `g_images`, so releasing the same handle twice returns
// kOfxStatErrBadHandle the second time.
OfxStatus clipReleaseImage(OfxPropertySetHandle image)
{
    std::lock_guard lock(g_images_mutex);
    auto it = g_images.find(PropertySet::from(image));
    if (it == g_images.end()) return kOfxStatErrBadHandle;
    delete *it;
    g_images.erase(it);
    return kOfxStatOK;
}

// The time is ignored; the region is always the clip's current integer bounds, widened to double.
OfxStatus clipGetRegionOfDefinition(OfxImageClipHandle c, OfxTime, OfxRectD* bounds)
{
    if (!c || !bounds) return kOfxStatErrBadHandle;
    const OfxRectI& b = clip(c)->bounds;
    *bounds = {double(b.x1), double(b.y1), double(b.x2), double(b.y2)};
    return kOfxStatOK;
}

// Returns 1 only for an instance whose answer_abort() is true. Descriptors and null handles give
// 0.
int abortRender(OfxImageEffectHandle h)
{
    Effect* e = h ? effect(h) : nullptr;
    return e && e->instance && e->instance->answer_abort() ? 1 : 0;
}

// The block lives in a vector owned by this wrapper, and the handle is the wrapper's address.
struct ImageMemory {
    std::vector<char> bytes;
};

// The effect handle is not used; the memory belongs to the caller until imageMemoryFree.
OfxStatus imageMemoryAlloc(OfxImageEffectHandle, size_t n, OfxImageMemoryHandle* memory)
{
    if (!memory) return kOfxStatErrBadHandle;
    try {
        auto m = std::make_unique<ImageMemory>();
        m->bytes.resize(n);
        *memory = reinterpret_cast<OfxImageMemoryHandle>(m.release());
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus imageMemoryFree(OfxImageMemoryHandle memory)
{
    if (!memory) return kOfxStatErrBadHandle;
    delete reinterpret_cast<ImageMemory*>(memory);
    return kOfxStatOK;
}

// The vector is never resized after allocation, so every lock returns the same address.
OfxStatus imageMemoryLock(OfxImageMemoryHandle memory, void** ptr)
{
    if (!memory || !ptr) return kOfxStatErrBadHandle;
    *ptr = reinterpret_cast<ImageMemory*>(memory)->bytes.data();
    return kOfxStatOK;
}

// Locking does not pin anything, so unlocking only checks the handle.
OfxStatus imageMemoryUnlock(OfxImageMemoryHandle memory) { return memory ? kOfxStatOK : kOfxStatErrBadHandle; }

// Positional initialiser; its order must follow OfxImageEffectSuiteV1.
const OfxImageEffectSuiteV1 kEffectSuite = {
    getPropertySet,  getParamSet,     clipDefine,       clipGetHandle,   clipGetPropertySet,
    clipGetImage,    clipReleaseImage, clipGetRegionOfDefinition, abortRender, imageMemoryAlloc,
    imageMemoryFree, imageMemoryLock, imageMemoryUnlock,
};

// ---- parameter suite ----

ParamSet* pset(OfxParamSetHandle h) { return reinterpret_cast<ParamSet*>(h); }
Param* param(OfxParamHandle h) { return reinterpret_cast<Param*>(h); }

// Accepts only the listed standard parameter types, compared by string content.
bool known_type(const std::string& t)
{
    static const char* types[] = {kOfxParamTypeInteger,   kOfxParamTypeDouble,     kOfxParamTypeBoolean,
                                  kOfxParamTypeChoice,    kOfxParamTypeStrChoice,  kOfxParamTypeRGBA,
                                  kOfxParamTypeRGB,       kOfxParamTypeDouble2D,   kOfxParamTypeInteger2D,
                                  kOfxParamTypeDouble3D,  kOfxParamTypeInteger3D,  kOfxParamTypeString,
                                  kOfxParamTypeCustom,    kOfxParamTypeGroup,      kOfxParamTypePage,
                                  kOfxParamTypePushButton};
    return std::any_of(std::begin(types), std::end(types), [&](const char* s) { return t == s; });
}

// These types pass values through the varargs as int, and all others as double.
bool int_valued(const Param& p)
{
    const std::string& t = p.type();
    return t == kOfxParamTypeInteger || t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D ||
           t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice;
}

// A parameter with no owner is a descriptor and is read at time 0.
double param_time(const Param& p) { return p.owner() ? p.owner()->time() : 0.0; }

// Reads the value arguments of a set call.
Value read_args(const Param& p, va_list ap)
{
    // Text parameters read one const char*, with null stored as empty. Numeric ones read
    // dimension() arguments, so an Integer2D reads two ints and stores them as doubles.
    Value v;
    if (p.is_text()) {
        const char* s = va_arg(ap, const char*);
        v.text = s ? s : "";
        return v;
    }
    for (int i = 0; i < p.dimension(); ++i)
        v.numbers.push_back(int_valued(p) ? double(va_arg(ap, int)) : va_arg(ap, double));
    return v;
}

// Writes a value through the pointer arguments of a get call.
void write_args(Param& p, const Value& v, va_list ap)
{
    // The text is copied into `returned_text` on the Param, so the char* handed out stays valid
    // until the next text get on that parameter.
    if (p.is_text()) {
        p.returned_text = v.text;
        char** out = va_arg(ap, char**);
        if (out) *out = const_cast<char*>(p.returned_text.c_str());
        return;
    }
    for (int i = 0; i < p.dimension(); ++i) {
        // Components the value lacks are written as 0.
        const double x = size_t(i) < v.numbers.size() ? v.numbers[size_t(i)] : 0.0;
        if (int_valued(p)) {
            int* out = va_arg(ap, int*);
            // lround rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
            if (out) *out = int(std::lround(x));
        } else {
            double* out = va_arg(ap, double*);
            if (out) *out = x;
        }
    }
}

// Only descriptor sets, which have no owner, accept definitions. Checks run in this order:
// duplicate (Exists), unknown type (Unknown), then host options. The options come from
// `t_current`, so with no current host none apply and StrChoice is accepted.
OfxStatus paramDefine(OfxParamSetHandle h, const char* type, const char* name, OfxPropertySetHandle* props)
{
    if (!h || !type || !name) return kOfxStatErrBadHandle;
    try {
        ParamSet& s = *pset(h);
        if (s.owner()) return kOfxStatErrUnsupported;
        if (s.find(name)) return kOfxStatErrExists;
        if (!known_type(type)) return kOfxStatErrUnknown;
        if (t_current && !t_current->options().string_choices && std::string(type) == kOfxParamTypeStrChoice)
            return kOfxStatErrUnsupported;
        Param& p = s.add(std::make_unique<Param>(nullptr, name, type));
        if (t_current && t_current->options().overlay_handles && p.type() == kOfxParamTypeDouble2D)
            p.props().define_int(kOfxParamPropHasHostOverlayHandle, 1);
        if (t_current && t_current->options().booleans_animate && p.type() == kOfxParamTypeBoolean)
            p.props().define_int(kOfxParamPropAnimates, 1);
        if (props) *props = p.props().handle();
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus paramGetHandle(OfxParamSetHandle h, const char* name, OfxParamHandle* out, OfxPropertySetHandle* props)
{
    if (!h || !name || !out) return kOfxStatErrBadHandle;
    Param* p = pset(h)->find(name);
    if (!p) return kOfxStatErrUnknown;
    *out = reinterpret_cast<OfxParamHandle>(p);
    if (props) *props = p->props().handle();
    return kOfxStatOK;
}

OfxStatus paramSetGetPropertySet(OfxParamSetHandle h, OfxPropertySetHandle* props)
{
    if (!h || !props) return kOfxStatErrBadHandle;
    *props = pset(h)->props().handle();
    return kOfxStatOK;
}

OfxStatus paramGetPropertySet(OfxParamHandle h, OfxPropertySetHandle* props)
{
    if (!h || !props) return kOfxStatErrBadHandle;
    *props = param(h)->props().handle();
    return kOfxStatOK;
}

OfxStatus paramGetValue(OfxParamHandle h, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!p.is_value()) return kOfxStatErrUnsupported;
    // When fails() reports value queries for this parameter, the call returns kOfxStatFailed
    // without touching the outputs.
    if (p.fails(Param::value_queries)) return kOfxStatFailed;
    try {
        va_list ap;
        va_start(ap, h);
        // Reads at the owner's current time.
        write_args(p, p.value_at(param_time(p)), ap);
        va_end(ap);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus paramGetValueAtTime(OfxParamHandle h, OfxTime time, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!p.is_value()) return kOfxStatErrUnsupported;
    if (p.fails(Param::value_queries)) return kOfxStatFailed;
    try {
        va_list ap;
        va_start(ap, time);
        write_args(p, p.value_at(time), ap);
        va_end(ap);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

bool is_double_valued(const Param& p) { return p.is_value() && !p.is_text() && !int_valued(p); }

// Central difference with dt = 0.001: (v(t+dt) − v(t−dt)) / 0.002 for each component. A parameter
// that rises as 2t gives 2. Integer, boolean and text parameters are refused.
OfxStatus paramGetDerivative(OfxParamHandle h, OfxTime time, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!is_double_valued(p)) return kOfxStatErrUnsupported;
    const double dt = 1e-3;
    const Value a = p.value_at(time - dt), b = p.value_at(time + dt);
    Value d;
    for (size_t i = 0; i < a.numbers.size(); ++i) d.numbers.push_back((b.numbers[i] - a.numbers[i]) / (2 * dt));
    va_list ap;
    va_start(ap, time);
    write_args(p, d, ap);
    va_end(ap);
    return kOfxStatOK;
}

// Trapezoid rule over 256 equal steps, evaluating both ends of each step, so 512 value_at calls.
// Swapping t1 and t2 flips the sign of the result.
OfxStatus paramGetIntegral(OfxParamHandle h, OfxTime t1, OfxTime t2, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!is_double_valued(p)) return kOfxStatErrUnsupported;
    const int steps = 256;
    Value sum;
    sum.numbers.assign(size_t(p.dimension()), 0.0);
    for (int s = 0; s < steps; ++s) {
        const double a = t1 + (t2 - t1) * s / steps, b = t1 + (t2 - t1) * (s + 1) / steps;
        const Value va = p.value_at(a), vb = p.value_at(b);
        for (size_t i = 0; i < sum.numbers.size(); ++i) sum.numbers[i] += (va.numbers[i] + vb.numbers[i]) * 0.5 * (b - a);
    }
    va_list ap;
    va_start(ap, t2);
    write_args(p, sum, ap);
    va_end(ap);
    return kOfxStatOK;
}

OfxStatus paramSetValue(OfxParamHandle h, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!p.is_value()) return kOfxStatErrUnsupported;
    try {
        va_list ap;
        va_start(ap, h);
        const Value v = read_args(p, ap);
        va_end(ap);
        // Sets at the owner's current time, then lets the owner react to a plug-in-side change.
        p.set(v, param_time(p));
        if (p.owner()) p.owner()->on_plugin_set(p);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus paramSetValueAtTime(OfxParamHandle h, OfxTime time, ...)
{
    if (!h) return kOfxStatErrBadHandle;
    Param& p = *param(h);
    if (!p.is_value()) return kOfxStatErrUnsupported;
    try {
        va_list ap;
        va_start(ap, time);
        const Value v = read_args(p, ap);
        va_end(ap);
        // Unlike paramSetValue, this writes a key at the given time rather than the value at the
        // current time.
        p.set_key(time, v);
        if (p.owner()) p.owner()->on_plugin_set(p);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

OfxStatus paramGetNumKeys(OfxParamHandle h, unsigned int* n)
{
    if (!h || !n) return kOfxStatErrBadHandle;
    // Same failure switch as the value queries, but for key queries.
    if (param(h)->fails(Param::key_queries)) return kOfxStatFailed;
    *n = static_cast<unsigned int>(param(h)->keys().size());
    return kOfxStatOK;
}

OfxStatus paramGetKeyTime(OfxParamHandle h, unsigned int nth, OfxTime* time)
{
    if (!h || !time) return kOfxStatErrBadHandle;
    if (param(h)->fails(Param::key_queries)) return kOfxStatFailed;
    const auto& keys = param(h)->keys();
    if (nth >= keys.size()) return kOfxStatErrBadIndex;
    *time = std::next(keys.begin(), long(nth))->first;
    return kOfxStatOK;
}

// Direction 0 finds an exact time. Negative gives the last key before `time`, and positive gives
// the first key after it. With keys at 1, 3, 5 and time 3: direction -1 gives 0, direction 0 gives
// 1, direction +1 gives 2. No match returns kOfxStatFailed.
OfxStatus paramGetKeyIndex(OfxParamHandle h, OfxTime time, int direction, int* index)
{
    if (!h || !index) return kOfxStatErrBadHandle;
    const auto& keys = param(h)->keys();
    int i = 0;
    int found = -1;
    for (const auto& [t, v] : keys) {
        if (direction == 0 && t == time) found = i;
        if (direction < 0 && t < time) found = i;
        if (direction > 0 && t > time && found < 0) found = i;
        ++i;
    }
    if (found < 0) return kOfxStatFailed;
    *index = found;
    return kOfxStatOK;
}

// Descriptors always allow key deletion; instances follow the host's `key_deletion` option.
bool deletes_keys(const Param& p) { return !p.owner() || p.owner()->host().options().key_deletion; }

OfxStatus paramDeleteKey(OfxParamHandle h, OfxTime time)
{
    if (!h) return kOfxStatErrBadHandle;
    if (!deletes_keys(*param(h))) return kOfxStatErrMissingHostFeature;
    // A false result from delete_key is reported as kOfxStatErrBadIndex.
    return param(h)->delete_key(time) ? kOfxStatOK : kOfxStatErrBadIndex;
}

OfxStatus paramDeleteAllKeys(OfxParamHandle h)
{
    if (!h) return kOfxStatErrBadHandle;
    if (!deletes_keys(*param(h))) return kOfxStatErrMissingHostFeature;
    param(h)->delete_all_keys(param_time(*param(h)));
    return kOfxStatOK;
}

// Both parameters must have the same type. Without source keys, the constant is copied at the
// destination's current time. Otherwise, keys inside the inclusive range are copied shifted by
// `offset`: keys at 0 and 10 with range [0, 5] and offset 2 give one key at 2.
OfxStatus paramCopy(OfxParamHandle to, OfxParamHandle from, OfxTime offset, const OfxRangeD* range)
{
    if (!to || !from) return kOfxStatErrBadHandle;
    Param& d = *param(to);
    const Param& s = *param(from);
    if (d.type() != s.type() || !d.is_value()) return kOfxStatErrValue;
    try {
        if (s.keys().empty()) {
            d.set(s.constant(), param_time(d));
        } else {
            for (const auto& [t, v] : s.keys())
                if (!range || (t >= range->min && t <= range->max)) d.set_key(t + offset, v);
        }
        if (d.owner()) d.owner()->on_plugin_set(d);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// Blocks nest as a stack, and a null name is pushed as "". The owner is told each time a block
// opens.
OfxStatus paramEditBegin(OfxParamSetHandle h, const char* name)
{
    if (!h) return kOfxStatErrBadHandle;
    try {
        ParamSet& s = *pset(h);
        s.open_blocks.push_back(name ? name : "");
        if (s.owner()) s.owner()->on_edit(true, s.open_blocks.back());
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// An end with no open block fails. The owner is told the name of the innermost block, which this
// call closes.
OfxStatus paramEditEnd(OfxParamSetHandle h)
{
    if (!h) return kOfxStatErrBadHandle;
    try {
        ParamSet& s = *pset(h);
        if (s.open_blocks.empty()) return kOfxStatFailed;
        const std::string name = s.open_blocks.back();
        s.open_blocks.pop_back();
        if (s.owner()) s.owner()->on_edit(false, name);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// Positional initialiser; its order must follow OfxParameterSuiteV1.
const OfxParameterSuiteV1 kParamSuite = {
    paramDefine,     paramGetHandle,      paramSetGetPropertySet, paramGetPropertySet, paramGetValue,
    paramGetValueAtTime, paramGetDerivative, paramGetIntegral,    paramSetValue,       paramSetValueAtTime,
    paramGetNumKeys, paramGetKeyTime,     paramGetKeyIndex,       paramDeleteKey,      paramDeleteAllKeys,
    paramCopy,       paramEditBegin,      paramEditEnd,
};

// ---- memory suite ----

OfxStatus memoryAlloc(void*, size_t n, void** data)
{
    // A zero-byte request asks malloc for 1 byte, so that it does not legitimately return null and
    // get reported as out of memory.
    if (!data) return kOfxStatErrBadHandle;
    *data = std::malloc(n ? n : 1);
    return *data ? kOfxStatOK : kOfxStatErrMemory;
}

OfxStatus memoryFree(void* data)
{
    // free(nullptr) does nothing, so null is accepted.
    std::free(data);
    return kOfxStatOK;
}

const OfxMemorySuiteV1 kMemorySuite = {memoryAlloc, memoryFree};

// ---- multi-thread suite ----

thread_local unsigned int t_thread_index = 0;
// `t_thread_index` and `t_spawned` are set only on threads started by multiThread. Every other
// thread sees index 0 and "not spawned".
thread_local bool t_spawned = false;

// A count of 0 or 1 runs `func` on the calling thread as index 0 of 1. Otherwise it starts one
// std::thread per index and joins them all before returning.
OfxStatus multiThread(OfxThreadFunctionV1 func, unsigned int n, void* arg)
{
    if (!func) return kOfxStatErrBadHandle;
    if (n <= 1) {
        func(0, 1, arg);
        return kOfxStatOK;
    }
    try {
        std::vector<std::thread> threads;
        // `t_current` is thread_local and new threads start with null, so the caller's host is
        // captured here and installed in each thread.
        Host* current = t_current;
        for (unsigned int i = 0; i < n; ++i)
            threads.emplace_back([=] {
                t_thread_index = i;
                t_spawned = true;
                t_current = current;
                func(i, n, arg);
            });
        for (auto& t : threads) t.join();
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatFailed;
    }
}

OfxStatus multiThreadNumCPUs(unsigned int* n)
{
    if (!n) return kOfxStatErrBadHandle;
    *n = std::max(1u, std::thread::hardware_concurrency());
    return kOfxStatOK;
}

OfxStatus multiThreadIndex(unsigned int* index)
{
    if (!index) return kOfxStatErrBadHandle;
    *index = t_thread_index;
    return kOfxStatOK;
}

int multiThreadIsSpawnedThread() { return t_spawned ? 1 : 0; }

// The mutex is recursive and starts with `lockCount` locks held by the creating thread, which must
// unlock it that many times.
OfxStatus mutexCreate(OfxMutexHandle* mutex, int lockCount)
{
    if (!mutex) return kOfxStatErrBadHandle;
    try {
        auto* m = new std::recursive_mutex;
        for (int i = 0; i < lockCount; ++i) m->lock();
        *mutex = reinterpret_cast<OfxMutexHandle>(m);
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

std::recursive_mutex* mtx(OfxMutexHandle m) { return reinterpret_cast<std::recursive_mutex*>(m); }

OfxStatus mutexDestroy(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    delete mtx(m);
    return kOfxStatOK;
}

OfxStatus mutexLock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    mtx(m)->lock();
    return kOfxStatOK;
}

OfxStatus mutexUnLock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    mtx(m)->unlock();
    return kOfxStatOK;
}

OfxStatus mutexTryLock(const OfxMutexHandle m)
{
    if (!m) return kOfxStatErrBadHandle;
    // A mutex held by another thread gives kOfxStatFailed rather than blocking.
    return mtx(m)->try_lock() ? kOfxStatOK : kOfxStatFailed;
}

// Positional initialiser; its order must follow OfxMultiThreadSuiteV1.
const OfxMultiThreadSuiteV1 kThreadSuite = {
    multiThread, multiThreadNumCPUs, multiThreadIndex, multiThreadIsSpawnedThread,
    mutexCreate, mutexDestroy,       mutexLock,        mutexUnLock,
    mutexTryLock,
};

// ---- message suite ----

std::string format_text(const char* format, va_list ap)
{
    // Two passes: the first vsnprintf measures on a copy, because a va_list can be consumed only
    // once. With "%d frames" and 12, n is 9, the buffer holds 10 bytes with the terminator, and it
    // is trimmed back to 9.
    if (!format) return {};
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n <= 0) return {};
    std::string text(size_t(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, ap);
    text.resize(size_t(n));
    return text;
}

// Questions get kOfxStatReplyYes without asking anyone. With no host to take the message, the text
// is dropped but the status is still returned.
OfxStatus record(const char* type, const char* id, const char* format, va_list ap, bool persistent)
{
    try {
        Message m;
        m.type = type ? type : "";
        m.id = id ? id : "";
        m.text = format_text(format, ap);
        m.persistent = persistent;
        const bool question = m.type == kOfxMessageQuestion;
        if (Host* h = message_host()) h->add_message(std::move(m));
        return question ? kOfxStatReplyYes : kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// The handle argument is not used; messages go to message_host().
OfxStatus message(void*, const char* type, const char* id, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const OfxStatus s = record(type, id, format, ap, false);
    va_end(ap);
    return s;
}

OfxStatus setPersistentMessage(void*, const char* type, const char* id, const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    const OfxStatus s = record(type, id, format, ap, true);
    va_end(ap);
    return s;
}

// Clears on message_host(), whichever effect the handle names.
OfxStatus clearPersistentMessage(void*)
{
    if (Host* h = message_host()) h->clear_persistent_message();
    return kOfxStatOK;
}

const OfxMessageSuiteV2 kMessageSuite = {message, setPersistentMessage, clearPersistentMessage};

// ---- interact suite ----

InteractObject* interact(OfxInteractHandle h) { return reinterpret_cast<InteractObject*>(h); }

// Nothing is drawn here, so swapping only validates the handle.
OfxStatus interactSwapBuffers(OfxInteractHandle h) { return h ? kOfxStatOK : kOfxStatErrBadHandle; }

OfxStatus interactRedraw(OfxInteractHandle h)
{
    if (!h) return kOfxStatErrBadHandle;
    // Only counts redraw requests on the interact object.
    ++interact(h)->redraws;
    return kOfxStatOK;
}

OfxStatus interactGetPropertySet(OfxInteractHandle h, OfxPropertySetHandle* props)
{
    if (!h || !props) return kOfxStatErrBadHandle;
    *props = interact(h)->props.handle();
    return kOfxStatOK;
}

// Positional initialiser; its order must follow OfxInteractSuiteV1.
const OfxInteractSuiteV1 kInteractSuite = {interactSwapBuffers, interactRedraw, interactGetPropertySet};

} // namespace

// Only version 1 is served, except for the message suite, where versions 1 and 2 both get the V2
// table. The host handle is ignored, and an unknown name or version gives nullptr.
const void* fetch_suite(OfxPropertySetHandle host, const char* name, int version)
{
    if (!name) return nullptr;
    const std::string n = name;
    if (n == kOfxPropertySuite && version == 1) return property_suite();
    if (n == kOfxImageEffectSuite && version == 1) return &kEffectSuite;
    if (n == kOfxParameterSuite && version == 1) return &kParamSuite;
    if (n == kOfxMemorySuite && version == 1) return &kMemorySuite;
    if (n == kOfxMultiThreadSuite && version == 1) return &kThreadSuite;
    if (n == kOfxMessageSuite && (version == 1 || version == 2)) return &kMessageSuite;
    if (n == kOfxInteractSuite && version == 1) return &kInteractSuite;
    return nullptr;
}

// Saves the thread's previous host so that nested scopes restore it. `g_last_host` is not restored
// on exit.
CurrentHost::CurrentHost(Host* h) : previous_(t_current)
{
    t_current = h;
    g_last_host = h;
}

CurrentHost::~CurrentHost() { t_current = previous_; }

// The compare-exchange clears `g_last_host` only if it still points at `h`, so a newer host stays.
// `t_current` is cleared only on the calling thread.
void forget_host(Host* h)
{
    Host* expected = h;
    g_last_host.compare_exchange_strong(expected, nullptr);
    if (t_current == h) t_current = nullptr;
}

} // namespace celluvia::ofxhost
