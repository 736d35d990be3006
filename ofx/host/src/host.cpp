// The host: binaries, plug-ins, instances, renders and overlays.

#include "celluvia/ofxhost/host.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "celluvia/ofx/status_name.hpp"
#include "celluvia/ofxhost/opencl.hpp"
#include "clip_format.hpp"
#include "ofxGPURender.h"
#include "setup_lock.hpp"
#include "suites.hpp"

namespace celluvia::ofxhost {

namespace {

// Maps each live Host's own property-set handle to the Host, so a suite call that gets that handle
// can find it. The constructor registers a Host and the destructor removes it, both under
// g_hosts_mutex.
std::mutex g_hosts_mutex;
std::map<OfxPropertySetHandle, Host*> g_hosts;

// An error is never built with a success status: kOfxStatOK becomes kOfxStatFailed.
celluvia::unexpected fail(OfxStatus status, const std::string& text)
{
    return celluvia::unexpected(celluvia::make_error(status == kOfxStatOK ? kOfxStatFailed : status, text));
}

bool listed(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// For actions, "reply default" counts as success too.
bool succeeded(OfxStatus s) { return s == kOfxStatOK || s == kOfxStatReplyDefault; }

} // namespace

// A plug-in of a binary that Plugins of one or more hosts hold loaded: it gets setHost and load
// when the first takes it and unload after the last lets it go. Its host is a copy of the loading
// host's description, kept here as long as it is loaded: that host may go before the others do.
// It describes itself once per load, so its descriptors are kept here for every holder.
struct LoadedPlugin {
    // The count of Plugin objects whose load took this record; Plugin::unload sends the unload
    // action when it drops to zero.
    int holders = 0;
    PropertySet props;
    // Handed to setHost. Its host field points at props above rather than at the loading Host, so
    // the handle the plug-in keeps stays valid after that Host is gone.
    OfxHost host{};
    // What else of the loading host shapes the descriptors.
    bool overlay_handles = false;
    bool booleans_animate = false;
    // Points into the set kept by lasting, so it stays valid for as long as the process runs.
    const std::set<std::string>* unknown_properties = nullptr;
    // Made once per load by Plugin::describe and handed to every holder.
    std::shared_ptr<Effect> descriptor;
    // Descriptors by context, filled by Plugin::describe_in_context and shared by all holders.
    std::map<std::string, std::shared_ptr<Effect>> contexts;
};

namespace {

// Under the set-up lock; never destroyed: hosts may unload at exit.
std::map<OfxPlugin*, std::unique_ptr<LoadedPlugin>>& loaded_records()
{
    // Allocated and never deleted, so no destructor runs at exit while a Host destructor may still
    // be unloading plug-ins.
    static auto* records = new std::map<OfxPlugin*, std::unique_ptr<LoadedPlugin>>;
    return *records;
}

// The effect properties a host lacks, kept for the process: descriptors and the instances copied
// from them refuse these names and may outlive the host. Under the set-up lock.
const std::set<std::string>* lasting(const std::set<std::string>& names)
{
    // Equal name sets are stored once, and insert returns the element already there, so hosts that
    // lack the same names share one pointer. The addresses of std::set elements stay stable, and
    // the set is never freed.
    static auto* kept = new std::set<std::set<std::string>>;
    return &*kept->insert(names).first;
}

// All four value vectors are compared, not only the one for the type, so leftovers from an earlier
// type also count as a difference.
bool same(const PropertySet::Property& a, const PropertySet::Property& b)
{
    return a.type == b.type && a.ints == b.ints && a.doubles == b.doubles && a.strings == b.strings &&
           a.pointers == b.pointers;
}

// The first property in which a host describes itself otherwise than the one a plug-in was loaded
// with; empty when alike. Besides its properties, the overlay handles it offers and the effect
// properties it lacks, and whether its booleans animate, shape the descriptors the holders share.
std::string differing_property(Host& host, const LoadedPlugin& loaded)
{
    // Both maps are sorted by name, so one merge-like walk finds the first name that is in only
    // one of them or whose values differ.
    const auto& mine = host.props().all();
    const auto& theirs = loaded.props.all();
    for (auto i = mine.begin(), j = theirs.begin(); i != mine.end() || j != theirs.end();) {
        // A name this host has and the loaded copy lacks is returned. For example, with mine {a,
        // b} and theirs {a, c}, the walk passes a and stops at b, since b < c.
        if (j == theirs.end() || (i != mine.end() && i->first < j->first)) return i->first;
        // A name only the loaded copy has. It is also reached once the host's names run out while
        // the loaded copy's do not.
        if (i == mine.end() || j->first < i->first) return j->first;
        if (!same(i->second, j->second)) return i->first;
        ++i, ++j;
    }
    // These options have no property of their own, so the nearest standard property name labels
    // the difference in the error text.
    if (host.options().overlay_handles != loaded.overlay_handles) return kOfxParamPropHasHostOverlayHandle;
    if (host.options().booleans_animate != loaded.booleans_animate) return kOfxParamPropAnimates;
    const auto& lacks = host.options().unknown_properties;
    // The lacking-names sets are compared both ways, so a name present on either side only is
    // reported.
    for (const auto& name : lacks)
        if (!loaded.unknown_properties->count(name)) return name;
    for (const auto& name : *loaded.unknown_properties)
        if (!lacks.count(name)) return name;
    return {};
}

std::string action_failure(const char* action, OfxStatus status)
{
    return std::string(action) + " failed: " + status_text(status);
}

} // namespace

// Falls back to the number when the status has no name, for example "status 42".
std::string status_text(OfxStatus status)
{
    const char* name = celluvia::ofx::status_name(status);
    return name ? name : "status " + std::to_string(status);
}

// ---- host ----

Host::Host(HostOptions options) : options_(std::move(options))
{
    // These properties are what setHost and the suites show to plug-ins. Plugin::load compares
    // them field by field with those of a host that already loaded the same plug-in.
    auto& p = props_;
    p.define_string(kOfxPropType, kOfxTypeImageEffectHost);
    p.define_string(kOfxPropName, options_.name);
    p.define_string(kOfxPropLabel, options_.label);
    p.define_ints(kOfxPropVersion, options_.version);
    std::string label;
    // Joins the version numbers with dots, so {1, 2, 3} gives "1.2.3" and an empty version gives
    // an empty label.
    for (size_t i = 0; i < options_.version.size(); ++i) {
        if (i) label += '.';
        label += std::to_string(options_.version[i]);
    }
    p.define_string(kOfxPropVersionLabel, label);
    p.define_ints(kOfxPropAPIVersion, {1, 4});
    p.define_int(kOfxImageEffectHostPropIsBackground, 0);
    p.define_int(kOfxImageEffectPropSupportsOverlays, 1);
    p.define_int(kOfxImageEffectPropSupportsMultiResolution, 0);
    p.define_int(kOfxImageEffectPropSupportsTiles, 0);
    p.define_int(kOfxImageEffectPropTemporalClipAccess, 0);
    // The same lists that choose_clip_formats accepts, so what is advertised and what is taken
    // agree.
    p.define_strings(kOfxImageEffectPropSupportedComponents, host_components());
    p.define_strings(kOfxImageEffectPropSupportedContexts,
                     {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral});
    p.define_strings(kOfxImageEffectPropSupportedPixelDepths, host_pixel_depths());
    p.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.define_int(kOfxImageEffectPropSetableFrameRate, 0);
    p.define_int(kOfxImageEffectPropSetableFielding, 0);
    p.define_int(kOfxParamHostPropSupportsCustomInteract, 0);
    p.define_int(kOfxParamHostPropSupportsStringAnimation, 1);
    p.define_int(kOfxParamHostPropSupportsChoiceAnimation, 1);
    p.define_int(kOfxParamHostPropSupportsBooleanAnimation, 1);
    p.define_int(kOfxParamHostPropSupportsCustomAnimation, 0);
    p.define_int(kOfxParamHostPropSupportsStrChoice, options_.string_choices ? 1 : 0);
    p.define_int(kOfxParamHostPropSupportsStrChoiceAnimation, 0);
    p.define_int(kOfxParamHostPropSupportsParametricAnimation, 0);
    p.define_int(kOfxParamHostPropMaxParameters, -1);
    p.define_int(kOfxParamHostPropMaxPages, 0);
    p.define_ints(kOfxParamHostPropPageRowColumnCount, {0, 0});
    p.define_pointer(kOfxPropHostOSHandle, nullptr);
    // Bottom-left origin matches the images' bottom-row-first layout, so rows are handed over
    // without flipping.
    p.define_string(kOfxImageEffectHostPropNativeOrigin, kOfxHostNativeOriginBottomLeft);
    p.define_int(kOfxImageEffectPropRenderQualityDraft, 0);
    p.define_int(kOfxImageEffectInstancePropSequentialRender, 0);
    p.define_string(kOfxImageEffectPropOpenGLRenderSupported, "false");
    p.define_string(kOfxImageEffectPropOpenCLRenderSupported, "true");
    // OpenCL buffers only: the images we hand out are cl_mem buffers, never OpenCL image objects.
    p.define_string(kOfxImageEffectPropOpenCLSupported, "false");
    p.define_string(kOfxImageEffectPropCudaRenderSupported, "false");
    p.define_string(kOfxImageEffectPropCudaStreamSupported, "false");
    p.define_string(kOfxImageEffectPropMetalRenderSupported, "false");
    // Registered last, once the properties are complete. The key is the address of props_, which
    // stays the same for the Host's life.
    host_.host = props_.handle();
    host_.fetchSuite = &fetch_suite;
    std::lock_guard lock(g_hosts_mutex);
    g_hosts[props_.handle()] = this;
}

// Each plug-in is unloaded before the Host's state goes. Exceptions are swallowed, since a
// destructor must not throw, and one failing plug-in would otherwise keep the others loaded.
Host::~Host()
{
    // This host's hold on its plug-ins goes before the host (the last one out sends unload); the
    // binary stays mapped: code of it (thread-local destructors, atexit handlers) may still run at
    // process exit.
    for (auto& p : plugins_) {
        try {
            p->unload();
        } catch (...) {
        }
    }
    plugins_.clear();
    forget_host(this);
    std::lock_guard lock(g_hosts_mutex);
    g_hosts.erase(props_.handle());
}

// Returns nullptr for any handle that no live Host's constructor registered.
Host* Host::from_host_props(OfxPropertySetHandle h)
{
    std::lock_guard lock(g_hosts_mutex);
    auto it = g_hosts.find(h);
    return it == g_hosts.end() ? nullptr : it->second;
}

// A Host opens one binary in its life. A directory is treated as a bundle. For example,
// "/p/Blur.ofx.bundle/" loses its empty trailing name, keeps "/p/Blur.ofx.bundle" as the bundle
// path and loads "/p/Blur.ofx.bundle/Contents/Linux-x86-64/Blur.ofx". A file path is used as it
// stands, for both the binary and the bundle path.
celluvia::expected<void> Host::open(const std::string& path)
{
    namespace fs = std::filesystem;
    if (library_) return fail(kOfxStatErrExists, "a plug-in binary is already open");
    std::string binary = path;
    std::string bundle_path = path;
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        fs::path bundle(path);
        if (bundle.filename().empty()) bundle = bundle.parent_path();
        bundle_path = bundle.string();
        std::string stem = bundle.filename().string();
        const std::string suffix = ".ofx.bundle";
        // The suffix is stripped only when something precedes it, so a directory named just
        // ".ofx.bundle" keeps its whole name as the stem.
        if (stem.size() > suffix.size() && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
            stem.resize(stem.size() - suffix.size());
        binary = (bundle / "Contents" / "Linux-x86-64" / (stem + ".ofx")).string();
    }
    if (!fs::is_regular_file(binary, ec)) return fail(kOfxStatErrUnknown, "no plug-in binary at " + binary);
    // RTLD_NOW resolves every symbol at once, so an unresolved one fails here rather than
    // mid-render. RTLD_LOCAL keeps this binary's symbols from binding in later loaded ones.
    void* lib = dlopen(binary.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char* e = dlerror();
        return fail(kOfxStatErrFormat, "cannot load " + binary + ": " + (e ? e : "unknown error"));
    }
    using CountFn = int (*)();
    using GetFn = OfxPlugin* (*)(int);
    auto count = reinterpret_cast<CountFn>(dlsym(lib, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<GetFn>(dlsym(lib, "OfxGetPlugin"));
    // library_ is set only after both entry points are found, so a failed open leaves the Host
    // able to try another path.
    if (!count || !get) return fail(kOfxStatErrFormat, binary + " does not export the OpenFX entry points");
    library_ = lib;
    path_ = binary;
    bundle_ = bundle_path;
    CurrentHost current(this);
    int n = 0;
    try {
        // The entry points are C functions, so an escaping exception is caught and reported rather
        // than let through.
        n = count();
    } catch (...) {
        return fail(kOfxStatErrUnknown, "OfxGetNumberOfPlugins let an exception escape");
    }
    // Null records are skipped, so plug-in indices can differ from the binary's. For example, with
    // 3 records and get(1) returning null, indices 0 and 1 are records 0 and 2.
    for (int i = 0; i < n; ++i) {
        OfxPlugin* record = nullptr;
        try {
            record = get(i);
        } catch (...) {
            record = nullptr;
        }
        // Exceptions from OfxGetPlugin are caught above, and the record they would have given is
        // skipped like a null one.
        if (record) plugins_.push_back(std::make_unique<Plugin>(this, record));
    }
    return {};
}

Plugin* Host::plugin(int index)
{
    // Negative and too-large indices give nullptr rather than an out-of-range access.
    if (index < 0 || index >= plugin_count()) return nullptr;
    return plugins_[size_t(index)].get();
}

Plugin* Host::plugin(const std::string& id)
{
    // With duplicate identifiers in one binary, the first match wins.
    for (auto& p : plugins_)
        if (p->id() == id) return p.get();
    return nullptr;
}

std::vector<Message> Host::messages() const
{
    // A copy is returned, so the caller reads it without holding the lock while plug-in threads
    // add messages.
    std::lock_guard lock(messages_mutex_);
    return messages_;
}

void Host::clear_messages()
{
    std::lock_guard lock(messages_mutex_);
    messages_.clear();
}

void Host::add_message(Message m)
{
    std::lock_guard lock(messages_mutex_);
    // A persistent message is both kept as the current one, replacing any earlier one, and
    // appended to the list.
    if (m.persistent) persistent_message_ = m;
    messages_.push_back(std::move(m));
}

std::optional<Message> Host::persistent_message() const
{
    std::lock_guard lock(messages_mutex_);
    return persistent_message_;
}

void Host::clear_persistent_message()
{
    std::lock_guard lock(messages_mutex_);
    persistent_message_.reset();
}

// Made on first use with the device kinds device_kinds reads. A failure is not stored, so the next
// call tries again.
celluvia::expected<OpenCLRuntime*> Host::opencl()
{
    // The first renders of several threads ask at once: one runtime for them all, not one each that
    // the next assignment destroys under another thread's render.
    std::lock_guard lock(opencl_mutex_);
    if (!opencl_) {
        auto runtime = OpenCLRuntime::create(device_kinds());
        if (!runtime) return celluvia::unexpected(runtime.error());
        opencl_ = std::move(*runtime);
    }
    return opencl_.get();
}

// Pointers that opencl() returned earlier dangle after this call.
void Host::release_opencl()
{
    std::lock_guard lock(opencl_mutex_);
    opencl_.reset();
}

// ---- plug-in ----

Plugin::Plugin(Host* host, OfxPlugin* record)
    : host_(host), record_(record), id_(record->pluginIdentifier ? record->pluginIdentifier : ""),
      api_(record->pluginApi ? record->pluginApi : "")
{
}

Plugin::~Plugin() = default;

OfxStatus Plugin::call(const char* action, const void* handle, PropertySet* in, PropertySet* out)
{
    // A record without an entry point answers every action with kOfxStatErrBadHandle instead of
    // being called.
    if (!record_->mainEntry) return kOfxStatErrBadHandle;
    // Set-up actions sent directly run one at a time too, as through load and describe.
    std::unique_lock lock(setup_mutex(), std::defer_lock);
    // The lock is taken only for the set-up actions; other actions, renders among them, run
    // without it. A hook, when set, is called with the action before the lock is taken.
    for (const char* setup : {kOfxActionLoad, kOfxActionUnload, kOfxActionDescribe, kOfxImageEffectActionDescribeInContext})
        if (action && std::strcmp(action, setup) == 0) {
            if (const auto hook = setup_action_hook().load()) hook(action);
            lock.lock();
        }
    CurrentHost current(host_);
    try {
        // A missing argument set is passed as a null handle.
        return record_->mainEntry(action, handle, in ? in->handle() : nullptr, out ? out->handle() : nullptr);
    } catch (...) {
        // A plug-in must not throw across the C interface; a host survives one that does.
        host_->add_message({kOfxMessageError, action, "the plug-in let an exception escape " + std::string(action)});
        return kOfxStatErrUnknown;
    }
}

// A Plugin that already holds the record does nothing. A record another host loaded is shared only
// when both hosts describe themselves alike, since the plug-in keeps what it read from the first
// one.
celluvia::expected<void> Plugin::load()
{
    std::lock_guard lock(setup_mutex());
    if (loaded_) return {};
    if (api_ != kOfxImageEffectPluginApi || record_->apiVersion < 1)
        return fail(kOfxStatErrUnsupported, "plug-in " + id_ + " uses the unsupported API " + api_);
    auto& records = loaded_records();
    auto it = records.find(record_);
    if (it != records.end()) {
        // The plug-in keeps what it read of the loading host until its unload.
        if (const std::string differs = differing_property(*host_, *it->second); !differs.empty())
            return fail(kOfxStatFailed, "plug-in " + id_ + " is loaded by another host whose description differs from "
                                        "this host's in " + differs + "; that host must unload it first");
    } else {
        // setHost and the load action run only for the first holder, against a copy of this host's
        // description that outlives this Host.
        auto made = std::make_unique<LoadedPlugin>();
        made->props = host_->props();
        made->host = *host_->ofx_host();
        // The host handle is redirected to the copy, so the plug-in never keeps this Host's own
        // property set.
        made->host.host = made->props.handle();
        made->overlay_handles = host_->options().overlay_handles;
        made->booleans_animate = host_->options().booleans_animate;
        made->unknown_properties = lasting(host_->options().unknown_properties);
        if (record_->setHost) {
            CurrentHost current(host_);
            try {
                record_->setHost(&made->host);
            } catch (...) {
                return fail(kOfxStatErrUnknown, "setHost of " + id_ + " let an exception escape");
            }
        }
        // The record is stored only after load succeeds, so a failed load leaves nothing behind,
        // and a later try calls setHost and load again.
        const OfxStatus s = call(kOfxActionLoad, nullptr, nullptr, nullptr);
        if (!succeeded(s)) return fail(s, action_failure(kOfxActionLoad, s));
        it = records.emplace(record_, std::move(made)).first;
    }
    // Each successful load of a distinct Plugin adds one holder; the early return above keeps one
    // Plugin from counting twice.
    ++it->second->holders;
    loaded_ = it->second.get();
    return {};
}

// The shared context descriptors are dropped from this Plugin, but its descriptor stays. Only the
// last holder sends unload.
celluvia::expected<void> Plugin::unload()
{
    std::lock_guard lock(setup_mutex());
    if (!loaded_) return {};
    contexts_.clear();
    LoadedPlugin* loaded = std::exchange(loaded_, nullptr);
    if (--loaded->holders > 0) return {};
    const OfxStatus s = call(kOfxActionUnload, nullptr, nullptr, nullptr);
    // The record is erased even when unload fails, so the next load starts over with setHost and
    // load.
    loaded_records().erase(record_);
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionUnload, s));
    return {};
}

celluvia::expected<void> Plugin::describe()
{
    std::lock_guard lock(setup_mutex());
    // Loads first; loading again is a no-op for a Plugin that already holds the record.
    if (auto l = load(); !l) return l;
    // Described once per load and shared by all holders. On failure the shared descriptor stays
    // empty, so the next call describes again.
    if (!loaded_->descriptor) {
        auto d = std::make_shared<Effect>(host_);
        if (auto made = describe_into(*d); !made) return made;
        loaded_->descriptor = std::move(d);
    }
    // After an unload and a new load, the shared descriptor differs from the one held here.
    if (descriptor_ != loaded_->descriptor) {
        // Readers that take no lock may still hold the one of an earlier load.
        if (descriptor_) earlier_descriptors_.push_back(std::move(descriptor_));
        descriptor_ = loaded_->descriptor;
        described_ = descriptor_.get();
    }
    return {};
}

// Defaults are defined before the describe action so the plug-in finds every property it may read
// and overwrites what it declares. CPU rendering is on and every GPU mode is off unless the
// plug-in says otherwise.
celluvia::expected<void> Plugin::describe_into(Effect& d)
{
    auto& p = d.props;
    p.define_string(kOfxPropType, kOfxTypeImageEffect);
    p.define_string(kOfxPropLabel, "");
    p.define_string(kOfxPropShortLabel, "");
    p.define_string(kOfxPropLongLabel, "");
    p.define_ints(kOfxPropVersion, {0});
    p.define_string(kOfxPropVersionLabel, "");
    p.define_string(kOfxPropPluginDescription, "");
    p.define_strings(kOfxImageEffectPropSupportedContexts, {});
    p.define_string(kOfxImageEffectPluginPropGrouping, "");
    p.define_int(kOfxImageEffectPluginPropSingleInstance, 0);
    p.define_string(kOfxImageEffectPluginRenderThreadSafety, kOfxImageEffectRenderInstanceSafe);
    p.define_int(kOfxImageEffectPluginPropHostFrameThreading, 1);
    p.define_pointer(kOfxImageEffectPluginPropOverlayInteractV1, nullptr);
    p.define_int(kOfxImageEffectPropSupportsMultiResolution, 1);
    p.define_int(kOfxImageEffectPropSupportsTiles, 1);
    p.define_int(kOfxImageEffectPropTemporalClipAccess, 0);
    p.define_strings(kOfxImageEffectPropSupportedPixelDepths, {});
    p.define_strings(kOfxImageEffectPropClipPreferencesSlaveParam, {});
    p.define_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways, 1);
    p.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, 0);
    p.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, 0);
    p.define_string(kOfxPluginPropFilePath, host_->bundle_path());
    p.define_string(kOfxImageEffectPropCPURenderSupported, "true");
    p.define_string(kOfxImageEffectPropOpenGLRenderSupported, "false");
    p.define_string(kOfxImageEffectPropOpenCLRenderSupported, "false");
    p.define_string(kOfxImageEffectPropOpenCLSupported, "false");
    p.define_string(kOfxImageEffectPropCudaRenderSupported, "false");
    p.define_string(kOfxImageEffectPropCudaStreamSupported, "false");
    p.define_string(kOfxImageEffectPropMetalRenderSupported, "false");
    p.define_string(kOfxImageEffectPropNoSpatialAwareness, "false");
    // Names the host lacks are removed from the defaults and refused afterwards, so the plug-in's
    // attempts to set them fail with kOfxStatErrUnknown, as on a host without them.
    for (const auto& name : *loaded_->unknown_properties) p.erase(name);
    p.refuse(loaded_->unknown_properties);
    const OfxStatus s = call(kOfxActionDescribe, d.handle(), nullptr, nullptr);
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionDescribe, s));
    return {};
}

// Reads described_ without the lock, so it is empty before the first describe.
std::vector<std::string> Plugin::supported_contexts() const
{
    const Effect* d = described_;
    return d ? d->props.get_strings(kOfxImageEffectPropSupportedContexts) : std::vector<std::string>{};
}

bool Plugin::supports_opencl() const
{
    // The buffer render; a plug-in that only takes OpenCL images cannot be served by this host.
    return listed(render_modes(), "OpenCL");
}

bool Plugin::renders_on_host_memory() const
{
    return listed(render_modes(), "CPU");
}

// A mode marked "needed" excludes all others. For example, CPU "true" and OpenCL "needed" give
// {"OpenCL"}, so renders_on_host_memory is false. CPU left out and OpenCL "true" give {"CPU",
// "OpenCL"}, since CPU counts as offered unless it is "false".
std::vector<std::string> Plugin::render_modes() const
{
    std::vector<std::string> needed, offered;
    const Effect* described = described_;
    if (!described) return offered;
    const PropertySet& d = described->props;
    if (d.get_string(kOfxImageEffectPropCPURenderSupported, 0, "true") != "false") offered.push_back("CPU");
    static const std::pair<const char*, const char*> modes[] = {
        {kOfxImageEffectPropOpenGLRenderSupported, "OpenGL"},
        {kOfxImageEffectPropOpenCLRenderSupported, "OpenCL"},
        {kOfxImageEffectPropCudaRenderSupported, "CUDA"},
        {kOfxImageEffectPropMetalRenderSupported, "Metal"},
    };
    for (const auto& [property, name] : modes) {
        // A GPU mode left out counts as "false"; any value other than "needed" or "true" offers
        // nothing.
        const std::string value = d.get_string(property, 0, "false");
        if (value == "needed") needed.push_back(name);
        else if (value == "true") offered.push_back(name);
    }
    return needed.empty() ? offered : needed;
}

// nullptr until describe_in_context has succeeded for this context on this Plugin.
Effect* Plugin::context_descriptor(const std::string& context)
{
    std::lock_guard lock(setup_mutex());
    auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : it->second.get();
}

// Each context is described once per load and shared by its holders. The context must be one the
// plug-in listed, or the action is never sent.
celluvia::expected<void> Plugin::describe_in_context(const std::string& context)
{
    std::lock_guard lock(setup_mutex());
    if (auto d = describe(); !d) return d;
    if (contexts_.count(context)) return {};
    auto& shared = loaded_->contexts;
    auto it = shared.find(context);
    if (it == shared.end()) {
        const auto supported = supported_contexts();
        if (std::find(supported.begin(), supported.end(), context) == supported.end())
            return fail(kOfxStatErrUnsupported, "plug-in " + id_ + " does not support the context " + context);
        auto d = std::make_shared<Effect>(host_);
        // Starts from the base descriptor's properties, so the context descriptor inherits what
        // describe set.
        d->props = descriptor_->props;
        PropertySet in;
        in.define_string(kOfxImageEffectPropContext, context);
        const OfxStatus s = call(kOfxImageEffectActionDescribeInContext, d->handle(), &in, nullptr);
        if (!succeeded(s)) return fail(s, action_failure(kOfxImageEffectActionDescribeInContext, s));
        it = shared.emplace(context, std::move(d)).first;
    }
    contexts_[context] = it->second;
    return {};
}

// Builds the instance from the context descriptor, applies saved values, and only then sends
// create-instance, so the plug-in first sees its parameters already holding their saved values.
celluvia::expected<std::unique_ptr<Instance>> Plugin::create_instance(const std::string& context,
                                                                      const Project& project,
                                                                      const std::map<std::string, Value>& saved,
                                                                      bool clip_preferences)
{
    const OfxPointD project_size = project.size;
    if (auto d = describe_in_context(context); !d) return celluvia::unexpected(d.error());
    // Non-null here because describe_in_context succeeded just above.
    Effect& desc = *context_descriptor(context);
    std::unique_ptr<Instance> instance(new Instance(host_, this, context));
    Effect& e = instance->effect();
    e.props = desc.props;
    auto& p = e.props;
    p.define_string(kOfxPropType, kOfxTypeImageEffectInstance);
    p.define_string(kOfxImageEffectPropContext, context);
    p.define_pointer(kOfxPropInstanceData, nullptr);
    // Points at the descriptor this Plugin holds, which earlier_descriptors_ keeps alive across
    // reloads.
    p.define_pointer(kOfxImageEffectPropPluginHandle, descriptor_->handle());
    p.define_doubles(kOfxImageEffectPropProjectSize, {project_size.x, project_size.y});
    p.define_doubles(kOfxImageEffectPropProjectOffset, {project.offset.x, project.offset.y});
    // The extent spans the offset on both sides. For example, size 1920x1080 with offset (10, 20)
    // gives 1940x1120.
    p.define_doubles(kOfxImageEffectPropProjectExtent,
                     {project_size.x + 2 * project.offset.x, project_size.y + 2 * project.offset.y});
    p.define_double(kOfxImageEffectPropProjectPixelAspectRatio, project.pixel_aspect);
    p.define_double(kOfxImageEffectInstancePropEffectDuration, 1);
    p.define_int(kOfxImageEffectInstancePropSequentialRender, 0);
    p.define_double(kOfxImageEffectPropFrameRate, 24);
    p.define_int(kOfxPropIsInteractive, 0);
    e.params.props() = desc.params.props();
    // Each descriptor parameter is copied into the instance and passed through to_canonical with
    // the project size and offset.
    for (const auto& dp : desc.params.params())
        e.params.add(std::make_unique<Param>(instance.get(), *dp)).to_canonical(project_size, project.offset);
    // Any unknown, valueless or non-persistent name fails the whole creation before the plug-in
    // hears of the instance. Saved values are set at time 0.
    for (const auto& [name, value] : saved) {
        Param* param = e.params.find(name);
        if (!param || !param->is_value() || param->props().get_int(kOfxParamPropPersistant) == 0)
            return fail(kOfxStatErrValue, "\"" + name + "\" is no persistent parameter");
        param->set(value, 0);
    }
    // Clips follow the descriptor's order and start as connected, unpremultiplied float RGBA;
    // choose_clip_formats may change their format later.
    for (const auto& name : desc.clip_order) {
        auto c = std::make_unique<Clip>();
        c->name = name;
        c->owner = instance.get();
        c->props = desc.clips[name]->props;
        c->props.define_string(kOfxImageEffectPropPixelDepth, kOfxBitDepthFloat);
        c->props.define_string(kOfxImageEffectPropComponents, kOfxImageComponentRGBA);
        c->props.define_string(kOfxImageClipPropUnmappedPixelDepth, kOfxBitDepthFloat);
        c->props.define_string(kOfxImageClipPropUnmappedComponents, kOfxImageComponentRGBA);
        c->props.define_string(kOfxImageEffectPropPreMultiplication, kOfxImageUnPreMultiplied);
        c->props.define_double(kOfxImagePropPixelAspectRatio, 1);
        c->props.define_double(kOfxImageEffectPropFrameRate, 24);
        c->props.define_doubles(kOfxImageEffectPropFrameRange, {0, 0});
        c->props.define_double(kOfxImageEffectPropUnmappedFrameRate, 24);
        c->props.define_doubles(kOfxImageEffectPropUnmappedFrameRange, {0, 0});
        c->props.define_string(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
        c->props.define_int(kOfxImageClipPropConnected, 1);
        c->props.define_int(kOfxImageClipPropContinuousSamples, 0);
        e.clips[name] = std::move(c);
        e.clip_order.push_back(name);
    }
    const OfxStatus s = call(kOfxActionCreateInstance, e.handle(), nullptr, nullptr);
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionCreateInstance, s));
    // Only a created instance is live: the destructor sends destroy-instance only then, and
    // plug-in edits are echoed back only then.
    instance->live_ = true;
    // Clip preferences may wait; a render asks for them when they have not been chosen.
    if (clip_preferences)
        if (auto formats = instance->ask_clip_preferences(); !formats) return celluvia::unexpected(formats.error());
    return instance;
}

// ---- instance ----

Instance::Instance(Host* host, Plugin* plugin, const std::string& context)
    : host_(host), plugin_(plugin), context_(context), effect_(std::make_unique<Effect>(host, this))
{
}

Instance::~Instance()
{
    if (live_) plugin_->call(kOfxActionDestroyInstance, effect_->handle(), nullptr, nullptr);
}

// The change is logged first, then begin, changed and end are sent. End is sent even when the
// change fails, so the plug-in's begin and end always pair, and the change's failure is reported
// before end's.
celluvia::expected<void> Instance::notify(const std::string& name, const char* reason)
{
    changed_reasons_.push_back(name + ":" + reason);
    PropertySet begin;
    begin.define_string(kOfxPropChangeReason, reason);
    PropertySet in;
    in.define_string(kOfxPropType, kOfxTypeParameter);
    in.define_string(kOfxPropName, name);
    in.define_string(kOfxPropChangeReason, reason);
    in.define_double(kOfxPropTime, time_);
    in.define_doubles(kOfxImageEffectPropRenderScale, {1, 1});
    OfxStatus s = plugin_->call(kOfxActionBeginInstanceChanged, effect_->handle(), &begin, nullptr);
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionBeginInstanceChanged, s));
    const OfxStatus changed = plugin_->call(kOfxActionInstanceChanged, effect_->handle(), &in, nullptr);
    s = plugin_->call(kOfxActionEndInstanceChanged, effect_->handle(), &begin, nullptr);
    if (!succeeded(changed)) return fail(changed, action_failure(kOfxActionInstanceChanged, changed));
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionEndInstanceChanged, s));
    // The plug-in's clip preferences hang on the parameters it names; before they are first given
    // there is nothing to redo (the render asks).
    const auto slaves = effect_->props.get_strings(kOfxImageEffectPropClipPreferencesSlaveParam);
    // Clip preferences are asked again only when they were chosen before and the parameter is one
    // the plug-in named as shaping them.
    if (formats_chosen_ && std::find(slaves.begin(), slaves.end(), name) != slaves.end()) return ask_clip_preferences();
    return {};
}

celluvia::expected<void> Instance::ask_clip_preferences()
{
    auto chosen = choose_clip_formats();
    // A failure marks the formats unchosen, so the next render asks again.
    formats_chosen_ = chosen.has_value();
    return chosen;
}

celluvia::expected<void> Instance::set_premultiplication(const std::string& clip, const std::string& state)
{
    auto it = effect_->clips.find(clip);
    // Only input clips take a premultiplication state; the output's comes from clip preferences.
    if (it == effect_->clips.end() || clip == kOfxImageEffectOutputClipName)
        return fail(kOfxStatErrUnknown, "no input clip \"" + clip + "\"");
    if (state != kOfxImageOpaque && state != kOfxImagePreMultiplied && state != kOfxImageUnPreMultiplied)
        return fail(kOfxStatErrValue, "\"" + state + "\" is no premultiplication state");
    it->second->props.define_string(kOfxImageEffectPropPreMultiplication, state);
    // The output's state depends on the inputs', so chosen formats are asked for again.
    if (formats_chosen_) return ask_clip_preferences();
    return {};
}

std::string Instance::premultiplication(const std::string& clip) const
{
    auto it = effect_->clips.find(clip);
    if (it == effect_->clips.end()) return {};
    return it->second->props.get_string(kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied);
}

// Scales colour by alpha in place; a pixel with alpha at or below 0 gets black colour. For
// example, (0.5, 0.2, 1, 0.5) becomes (0.25, 0.1, 0.5, 0.5). A trailing partial pixel is left
// alone.
void premultiply(Image& image)
{
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        float* p = &image.pixels[i];
        for (int c = 0; c < 3; ++c) p[c] = p[3] > 0.f ? p[c] * p[3] : 0.f;
    }
}

// Divides colour by alpha; alpha at or below 0 gives black instead of a division by zero. For
// example, (0.25, 0.1, 0.5, 0.5) becomes (0.5, 0.2, 1, 0.5).
void unpremultiply(Image& image)
{
    for (size_t i = 0; i + 3 < image.pixels.size(); i += 4) {
        float* p = &image.pixels[i];
        for (int c = 0; c < 3; ++c) p[c] = p[3] > 0.f ? p[c] / p[3] : 0.f;
    }
}

namespace {
// Used in error texts: an empty list reads "none".
std::string joined(const std::vector<std::string>& list)
{
    std::string s;
    for (const auto& item : list) s += (s.empty() ? "" : ", ") + item;
    return s.empty() ? "none" : s;
}
} // namespace

celluvia::expected<void> Instance::choose_clip_formats()
{
    // What the plug-in declared; one that declares nothing gets float RGBA, as before the standard asked.
    std::vector<std::string> depths = effect_->props.get_strings(kOfxImageEffectPropSupportedPixelDepths);
    if (depths.empty()) depths = {kOfxBitDepthFloat};
    std::string depth;
    // Float is preferred, then short, then byte. For example, a plug-in that declares byte and
    // short gets short. One depth serves every clip.
    for (const char* d : {kOfxBitDepthFloat, kOfxBitDepthShort, kOfxBitDepthByte})
        if (depth.empty() && listed(depths, d)) depth = d;
    if (depth.empty())
        return fail(kOfxStatErrUnsupported, "the plug-in takes the pixel depths " + joined(depths) +
                                                 " and this host can hand over only " + joined(host_pixel_depths()));
    // A clip that declares no components is taken to accept RGBA.
    auto clip_components = [](const Clip& c) {
        std::vector<std::string> all = c.props.get_strings(kOfxImageEffectPropSupportedComponents);
        if (all.empty()) all = {kOfxImageComponentRGBA};
        return all;
    };
    PropertySet out;
    for (const auto& name : effect_->clip_order) {
        Clip& c = *effect_->clips[name];
        const auto all = clip_components(c);
        std::string components;
        // Host order decides, so a clip that takes both RGBA and RGB gets RGBA.
        for (const auto& h : host_components())
            if (components.empty() && listed(all, h)) components = h;
        if (components.empty())
            return fail(kOfxStatErrUnsupported, "the clip \"" + name + "\" takes the components " + joined(all) +
                                                     " and this host can hand over only " + joined(host_components()));
        // These are the per-clip property names the standard gives the clip-preference action,
        // with the clip's name appended.
        out.define_string("OfxImageClipPropComponents_" + name, components);
        out.define_string("OfxImageClipPropDepth_" + name, depth);
        out.define_double("OfxImageClipPropPAR_" + name, 1);
    }
    out.define_double(kOfxImageEffectPropFrameRate, 24);
    out.define_string(kOfxImageClipPropFieldOrder, kOfxImageFieldNone);
    // The output's premultiplication unless the plug-in says otherwise: the most premultiplied of the
    // inputs (premultiplied, then straight, then opaque), so that a plug-in that leaves alpha alone
    // keeps it; straight without inputs.
    auto rank = [](const std::string& state) {
        // For example, inputs opaque and straight give straight, and any premultiplied input makes
        // the output premultiplied.
        return state == kOfxImagePreMultiplied ? 2 : state == kOfxImageUnPreMultiplied ? 1 : 0;
    };
    std::string premultiplication;
    for (const auto& name : effect_->clip_order) {
        if (name == kOfxImageEffectOutputClipName) continue;
        const std::string state = effect_->clips[name]->props.get_string(kOfxImageEffectPropPreMultiplication, 0,
                                                                          kOfxImageUnPreMultiplied);
        if (premultiplication.empty() || rank(state) > rank(premultiplication)) premultiplication = state;
    }
    out.define_string(kOfxImageEffectPropPreMultiplication,
                      premultiplication.empty() ? std::string(kOfxImageUnPreMultiplied) : premultiplication);
    out.define_int(kOfxImageClipPropContinuousSamples, 0);
    out.define_int(kOfxImageEffectFrameVarying, 0);
    // As with descriptors, names the host lacks are dropped and the plug-in's attempts to set them
    // are refused.
    for (const auto& name : host_->options().unknown_properties) out.erase(name);
    out.refuse(&host_->options().unknown_properties);
    // The action takes no arguments: inArgs is null, as the standard has it.
    const OfxStatus s = plugin_->call(kOfxImageEffectActionGetClipPreferences, effect_->handle(), nullptr, &out);
    if (!succeeded(s)) return fail(s, action_failure(kOfxImageEffectActionGetClipPreferences, s));

    // The plug-in may only ask for what it declared and this host has, one depth for every clip.
    std::string asked_depth;
    for (const auto& name : effect_->clip_order) {
        Clip& c = *effect_->clips[name];
        // A clip the plug-in left without a depth keeps the chosen one; one without components
        // reads empty and fails the check below.
        const std::string d = out.get_string("OfxImageClipPropDepth_" + name, 0, depth);
        const std::string k = out.get_string("OfxImageClipPropComponents_" + name);
        if (!listed(host_pixel_depths(), d) || !listed(depths, d))
            return fail(kOfxStatErrUnsupported, "the plug-in asks for the pixel depth " + d + " on the clip \"" +
                                                     name + "\", which it or this host does not support");
        // Two clips asking for different depths fail, since conversion is set up for one depth per
        // render.
        if (!asked_depth.empty() && d != asked_depth)
            return fail(kOfxStatErrUnsupported, "the plug-in asks for two pixel depths, " + asked_depth + " and " +
                                                     d + ", and this host gives every clip one depth");
        asked_depth = d;
        if (!listed(host_components(), k) || !listed(clip_components(c), k))
            return fail(kOfxStatErrUnsupported, "the plug-in asks for the components " + k + " on the clip \"" +
                                                     name + "\", which it or this host does not support");
        c.props.define_string(kOfxImageEffectPropPixelDepth, d);
        c.props.define_string(kOfxImageEffectPropComponents, k);
    }
    // Only the output takes the premultiplication the plug-in answered; inputs keep what
    // set_premultiplication gave them.
    if (auto it = effect_->clips.find(kOfxImageEffectOutputClipName); it != effect_->clips.end())
        it->second->props.define_string(kOfxImageEffectPropPreMultiplication,
                                        out.get_string(kOfxImageEffectPropPreMultiplication, 0, kOfxImageUnPreMultiplied));
    frame_varying_ = out.get_int(kOfxImageEffectFrameVarying) != 0;
    return {};
}

// Every set the plug-in makes is logged. While the instance is live, it is echoed back as a
// plug-in edit; at depth 8 the echo stops, so two parameters that set each other cannot recurse
// without end. Failures of the echo are dropped.
void Instance::on_plugin_set(Param& p)
{
    plugin_changes_.push_back(p.name());
    // A plug-in's own change comes back to it, as in real hosts; a runaway chain stops.
    if (!live_ || notify_depth_ >= 8) return;
    ++notify_depth_;
    (void)notify(p.name(), kOfxChangePluginEdited);
    --notify_depth_;
}

void Instance::on_edit(bool begin, const std::string& name) { edit_blocks_.push_back({begin, name}); }

// Unknown names fail before any action is sent.
celluvia::expected<void> Instance::changed(const std::string& name, const char* reason)
{
    if (!param(name)) return fail(kOfxStatErrUnknown, "no parameter \"" + name + "\"");
    return notify(name, reason);
}

celluvia::expected<void> Instance::set_value(const std::string& name, const Value& v)
{
    Param* p = param(name);
    if (!p) return fail(kOfxStatErrUnknown, "no parameter \"" + name + "\"");
    if (!p->is_value()) return fail(kOfxStatErrValue, "parameter \"" + name + "\" has no value");
    // Set at the instance's current time, which the last render or the start value gave.
    p->set(v, time_);
    return notify(name, kOfxChangeUserEdited);
}

celluvia::expected<void> Instance::set_key(const std::string& name, double time, const Value& v)
{
    Param* p = param(name);
    if (!p) return fail(kOfxStatErrUnknown, "no parameter \"" + name + "\"");
    if (!p->is_value()) return fail(kOfxStatErrValue, "parameter \"" + name + "\" has no value");
    p->set_key(time, v);
    return notify(name, kOfxChangeUserEdited);
}

celluvia::expected<Value> Instance::value(const std::string& name, double time) const
{
    const Param* p = effect_->params.find(name);
    if (!p) return fail(kOfxStatErrUnknown, "no parameter \"" + name + "\"");
    return p->value_at(time);
}

namespace {
// The whole string must be a number: "1.5x", "1.5 " and "" fail. A leading space passes, since
// strtod skips it.
bool parse_number(const std::string& s, double& out)
{
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

// A choice's option by index: a whole number below the count of options.
std::optional<size_t> option_index(const std::string& text, size_t count)
{
    double n = 0;
    if (!parse_number(text, n) || !(n >= 0 && n < double(count)) || n != std::floor(n)) return std::nullopt;
    return size_t(n);
}

celluvia::unexpected no_option(const std::string& text, const std::string& name,
                             const std::string& options, size_t count)
{
    return fail(kOfxStatErrValue, "\"" + text + "\" is no option of \"" + name + "\"; its options are " +
                                      (count == 0 ? "none" : options + " (or their index, 0 to " +
                                                                 std::to_string(count - 1) + ")"));
}
} // namespace

// Turns user text into a value by the parameter's type. Names and labels are tried before indices,
// so an option whose text is digits wins over the index of the same digits.
celluvia::expected<Value> Instance::parse_text(const std::string& name, const std::string& text) const
{
    const Param* p = effect_->params.find(name);
    if (!p) return fail(kOfxStatErrUnknown, "no parameter \"" + name + "\"");
    if (!p->is_value()) return fail(kOfxStatErrValue, "parameter \"" + name + "\" has no value");
    const std::string& t = p->type();
    Value v;
    if (t == kOfxParamTypeString || t == kOfxParamTypeCustom) {
        v.text = text;
    } else if (t == kOfxParamTypeStrChoice) {
        const auto enums = p->props().get_strings(kOfxParamPropChoiceEnum);
        const auto labels = p->props().get_strings(kOfxParamPropChoiceOption);
        std::string options;
        // The loop both looks for a match and builds the list for the error text, showing a label
        // only where it differs from its name.
        for (size_t i = 0; i < enums.size(); ++i) {
            if (enums[i] == text || (i < labels.size() && labels[i] == text)) {
                v.text = enums[i];
                return v;
            }
            options += (i ? ", " : "") + enums[i];
            if (i < labels.size() && labels[i] != enums[i]) options += " (" + labels[i] + ")";
        }
        // By index too, like a plain choice; an option whose own text is digits goes first.
        const auto index = option_index(text, enums.size());
        // For example, with names {"a", "b"} and no name "1", the text "1" picks "b".
        if (!index) return no_option(text, name, options, enums.size());
        v.text = enums[*index];
    } else if (t == kOfxParamTypeChoice) {
        const auto labels = p->props().get_strings(kOfxParamPropChoiceOption);
        for (size_t i = 0; i < labels.size(); ++i)
            if (labels[i] == text) {
                v.numbers = {double(i)};
                return v;
            }
        const auto index = option_index(text, labels.size());
        if (!index) {
            std::string options;
            for (const auto& label : labels) options += (options.empty() ? "" : ", ") + label;
            return no_option(text, name, options, labels.size());
        }
        v.numbers = {double(*index)};
    } else if (t == kOfxParamTypeBoolean) {
        if (text == "true" || text == "on" || text == "yes" || text == "1") v.numbers = {1};
        else if (text == "false" || text == "off" || text == "no" || text == "0") v.numbers = {0};
        else return fail(kOfxStatErrValue, "\"" + text + "\" is no boolean for \"" + name + "\"");
    } else {
        std::stringstream in(text);
        std::string part;
        // Numbers are comma-separated. "1,2" gives {1, 2} for a two-dimensional parameter. An
        // empty part such as "1,,2" fails, while a trailing comma adds no part. Empty text gives
        // no numbers and fails the dimension check.
        while (std::getline(in, part, ',')) {
            double x = 0;
            if (!parse_number(part, x)) return fail(kOfxStatErrValue, "\"" + text + "\" is no value for \"" + name + "\"");
            // NaN would pass every range test and reach the plug-in.
            if (!std::isfinite(x))
                return fail(kOfxStatErrValue, "\"" + part + "\" is no finite number for \"" + name + "\"");
            v.numbers.push_back(x);
        }
        if (int(v.numbers.size()) != p->dimension())
            return fail(kOfxStatErrValue, "\"" + name + "\" takes " + std::to_string(p->dimension()) + " number(s)");
    }
    return v;
}

celluvia::expected<void> Instance::set_from_text(const std::string& name, const std::string& text)
{
    const Param* p = param(name);
    // A push button has no value, so any text just sends the change notification.
    if (p && p->type() == kOfxParamTypePushButton) return changed(name);
    auto v = parse_text(name, text);
    if (!v) return celluvia::unexpected(v.error());
    return set_value(name, *v);
}

namespace {
// An identity's frame: the named clip's pixels inside the window, transparent black beyond them.
void copy_window(const Image& from, Image& to, OfxRectI window)
{
    // Both loops stop at the window or the destination image, whichever ends first; destination
    // pixels beyond the source's size become transparent black.
    for (int y = std::max(window.y1, 0); y < std::min(window.y2, to.height); ++y)
        for (int x = std::max(window.x1, 0); x < std::min(window.x2, to.width); ++x) {
            float* d = to.at(x, y);
            if (x < from.width && y < from.height) std::copy_n(from.at(x, y), 4, d);
            else std::fill_n(d, 4, 0.f);
        }
}
} // namespace

// Answers false outside a render. Asks are counted per render. For example, with abort_from_call
// 3, asks 1 and 2 are no and every ask from 3 on is yes. on_abort runs once, at the first yes.
bool Instance::answer_abort()
{
    const RenderRequest* request = rendering_;
    if (request == nullptr) return false;
    const int ask = ++abort_asks_;
    const bool yes = (request->abort_from_call > 0 && ask >= request->abort_from_call) ||
                     (request->abort_after.count() > 0 &&
                      std::chrono::steady_clock::now() - render_began_ >= request->abort_after);
    if (yes && ++aborts_answered_ == 1 && request->on_abort) request->on_abort();
    return yes;
}

celluvia::expected<void> Instance::render(const RenderRequest& request)
{
    // Asks of abort are answered from the request while it renders, its time counted from here.
    abort_asks_ = 0;
    aborts_answered_ = 0;
    render_began_ = std::chrono::steady_clock::now();
    rendering_ = &request;
    // Clears rendering_ on every return, so later abort asks answer false rather than read a
    // request that is gone.
    struct EndRender {
        const RenderRequest*& rendering;
        ~EndRender() { rendering = nullptr; }
    } end_render{rendering_};
    const bool on_device = request.device_source || request.device_output;
    // Device images and host images do not mix: both device images, the OpenCL path, and no host
    // images at all.
    if (on_device && (!request.opencl || !request.device_source || !request.device_output))
        return fail(kOfxStatErrValue, "a render between device images takes the OpenCL path, a device source and a device output");
    if (on_device && (request.source || request.output))
        return fail(kOfxStatErrValue, "a render between device images takes no host source or output image");
    if (on_device && (!request.device_source->buffer() || !request.device_output->buffer()))
        return fail(kOfxStatErrValue, "an empty device image");
    if (!on_device && (!request.output || request.output->width <= 0 || request.output->height <= 0))
        return fail(kOfxStatErrValue, "no output image to render into");
    // With device images, host memory holds the output's size only.
    Image device_shape;
    if (on_device) {
        device_shape.width = request.device_output->width();
        device_shape.height = request.device_output->height();
    }
    Image& out = on_device ? device_shape : *request.output;
    auto sized = [](const Image& i) { return i.pixels.size() == size_t(i.width) * size_t(i.height) * 4; };
    if (!on_device && !sized(out)) return fail(kOfxStatErrValue, "the output image's pixels do not match its size");
    OfxRectI window = request.window;
    // An empty or inverted window means the whole output; for example, {0, 0, 0, 0} on a 640x480
    // output becomes {0, 0, 640, 480}.
    if (window.x2 <= window.x1 || window.y2 <= window.y1) window = {0, 0, out.width, out.height};

    Clip* output_clip = nullptr;
    if (auto it = effect_->clips.find(kOfxImageEffectOutputClipName); it != effect_->clips.end())
        output_clip = it->second.get();
    if (!output_clip) return fail(kOfxStatErrUnknown, "the plug-in has no output clip");

    // Clip preferences are asked for on the first render, and again after an earlier failure.
    if (!formats_chosen_)
        if (auto formats = ask_clip_preferences(); !formats) return formats;

    // Every input clip with the image it gets: the source on "Source", named images on the others.
    struct Input {
        Clip* clip = nullptr;
        const Image* image = nullptr;
        const DeviceImage* device = nullptr;
        PixelFormat format;
        std::vector<unsigned char> converted;
        const void* data = nullptr;
        size_t bytes = 0;
    };
    // Every named image must belong to an existing input clip; the output cannot be named.
    for (const auto& named : request.clips)
        if (named.first == kOfxImageEffectOutputClipName || !effect_->clips.count(named.first))
            return fail(kOfxStatErrUnknown, "the plug-in has no input clip \"" + named.first + "\"");
    std::vector<Input> inputs;
    Clip* source_clip = nullptr;
    for (const auto& name : effect_->clip_order) {
        if (name == kOfxImageEffectOutputClipName) continue;
        Input input;
        input.clip = effect_->clips[name].get();
        // A named image for the Source clip takes the place of both the request's source and its
        // device source.
        if (auto it = request.clips.find(name); it != request.clips.end()) input.image = it->second;
        else if (name == kOfxImageEffectSimpleSourceClipName) {
            input.image = request.source;
            input.device = request.device_source;
        }
        if (input.image && !sized(*input.image))
            return fail(kOfxStatErrValue, "the image of the clip \"" + name + "\" does not match its size");
        // An optional clip without an image is not connected.
        if (input.clip->props.get_int(kOfxImageClipPropOptional) != 0)
            input.clip->props.define_int(kOfxImageClipPropConnected, input.image || input.device ? 1 : 0);
        input.format = clip_format(input.clip->props);
        if (name == kOfxImageEffectSimpleSourceClipName) source_clip = input.clip;
        inputs.push_back(std::move(input));
    }
    if (source_clip) {
        // The thumbnail flag is defined only when asked for, and cleared only when some earlier
        // render defined it.
        if (request.thumbnail) source_clip->props.define_int(kOfxImageClipPropThumbnail, 1);
        else if (source_clip->props.has(kOfxImageClipPropThumbnail))
            source_clip->props.define_int(kOfxImageClipPropThumbnail, 0);
    }

    // The proxy scale and pixel aspect go with every clip and image of this render.
    const OfxPointD scale = request.render_scale;
    // Applied to the output clip too, so every clip reports the same scale and aspect.
    for (const auto& [name, clip] : effect_->clips) {
        clip->render_scale = scale;
        clip->props.define_double(kOfxImagePropPixelAspectRatio, request.pixel_aspect);
    }
    // Both sizes must be positive, or the project properties the instance was created with stay.
    // Here the extent is offset plus size.
    if (request.project_size.x > 0 && request.project_size.y > 0) {
        effect_->props.define_doubles(kOfxImageEffectPropProjectOffset,
                                      {request.project_offset.x, request.project_offset.y});
        effect_->props.define_doubles(kOfxImageEffectPropProjectSize, {request.project_size.x, request.project_size.y});
        effect_->props.define_doubles(kOfxImageEffectPropProjectExtent,
                                      {request.project_offset.x + request.project_size.x,
                                       request.project_offset.y + request.project_size.y});
    }

    // Set before the identity action, so the plug-in and later set_value calls work at the
    // request's time.
    time_ = request.time;
    // A frame the plug-in calls unchanged is the named clip's image, and render is not called. A clip
    // holds one image for every time here, so the time it names needs no other image.
    PropertySet identity_in, identity_out;
    identity_in.define_double(kOfxPropTime, request.time);
    identity_in.define_string(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    identity_in.define_ints(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    identity_in.define_doubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    identity_out.define_string(kOfxPropName, "");
    identity_out.define_double(kOfxPropTime, request.time);
    const OfxStatus identity =
        plugin_->call(kOfxImageEffectActionIsIdentity, effect_->handle(), &identity_in, &identity_out);
    // kOfxStatOK means pass-through, reply default means render, and any other status fails the
    // render.
    if (identity == kOfxStatOK) {
        const std::string name = identity_out.get_string(kOfxPropName);
        const auto it = std::find_if(inputs.begin(), inputs.end(), [&](const Input& i) { return i.clip->name == name; });
        if (it == inputs.end() || !(it->image || it->device))
            return fail(kOfxStatErrValue, "the plug-in passes the frame of the clip \"" + name +
                                              "\" through unchanged, and that clip has no image");
        if (!on_device) {
            // No conversion is needed: clips hold float RGBA images, and the output is a float
            // RGBA image too.
            copy_window(*it->image, out, window);
            return {};
        }
        // Rare enough to go through host memory.
        auto from = it->device ? it->device->read() : celluvia::expected<Image>(*it->image);
        // The output is read as well, so its pixels outside the window keep their contents.
        auto to = from ? request.device_output->read() : celluvia::expected<Image>();
        if (!from || !to) return celluvia::unexpected(from ? to.error() : from.error());
        copy_window(*from, *to, window);
        return request.device_output->write(*to);
    }
    if (identity != kOfxStatReplyDefault)
        return fail(identity, action_failure(kOfxImageEffectActionIsIdentity, identity));
    // Checked only after the identity action, so a pass-through frame needs no matching render
    // mode.
    if (request.opencl && !plugin_->supports_opencl())
        return fail(kOfxStatErrUnsupported, "the plug-in does not render with OpenCL");
    if (!request.opencl && !plugin_->renders_on_host_memory())
        return fail(kOfxStatErrUnsupported, "the plug-in does not render on host memory");

    // Pixels go over in the clips' formats: the float RGBA images themselves, or converted copies.
    const PropertySet output_props = output_clip->props;
    // Declared after output_props, so it is destroyed first and still reads the saved copy.
    struct RestoreOutput {
        Clip* clip;
        const PropertySet& props;
        ~RestoreOutput() { clip->props = props; }
    } restore_output{output_clip, output_props};
    PixelFormat out_format = clip_format(output_clip->props);
    if (!request.output_depth.empty()) out_format.depth = request.output_depth;
    if (!request.output_components.empty()) out_format.components = request.output_components;
    output_clip->props.define_string(kOfxImageEffectPropPixelDepth, out_format.depth);
    output_clip->props.define_string(kOfxImageEffectPropComponents, out_format.components);
    std::vector<const PixelFormat*> formats{&out_format};
    for (const auto& input : inputs) formats.push_back(&input.format);
    // The output and every input are checked before any conversion or plug-in call.
    for (const PixelFormat* f : formats)
        if (!f->convertible())
            return fail(kOfxStatErrUnsupported, "this host cannot hand over " + f->depth + " " + f->components + " pixels");
    if (on_device && !out_format.is_float_rgba())
        return fail(kOfxStatErrUnsupported, "device images hold float RGBA pixels, not " + out_format.depth + " " +
                                                out_format.components);
    for (const auto& input : inputs)
        if (input.device && !input.format.is_float_rgba())
            return fail(kOfxStatErrUnsupported, "device images hold float RGBA pixels, not " + input.format.depth +
                                                    " " + input.format.components);
    std::vector<unsigned char> out_pixels;
    // A float RGBA output is rendered in place; any other format goes through a converted buffer
    // and comes back through take_output.
    if (!out_format.is_float_rgba()) out_pixels = to_format(out, out_format);
    void* out_data = out_format.is_float_rgba() ? static_cast<void*>(out.pixels.data()) : out_pixels.data();
    if (on_device) out_data = nullptr;
    // For example, a 4x2 output in RGB short takes 4 * 2 * 6 = 48 bytes.
    const size_t out_bytes = size_t(out.width) * size_t(out.height) * size_t(out_format.pixel_bytes());
    for (auto& input : inputs) {
        // Clips without a host image, device inputs among them, get no converted copy.
        if (!input.image) continue;
        if (!input.format.is_float_rgba()) input.converted = to_format(*input.image, input.format);
        input.data = input.format.is_float_rgba() ? static_cast<const void*>(input.image->pixels.data())
                                                  : input.converted.data();
        input.bytes = size_t(input.image->width) * size_t(input.image->height) * size_t(input.format.pixel_bytes());
    }
    auto take_output = [&] {
        // Only the window is converted back, so output pixels outside it keep their earlier
        // values.
        if (!out_format.is_float_rgba()) from_format(out_pixels.data(), out_format, out, window);
    };

    PropertySet in;
    in.define_double(kOfxPropTime, request.time);
    in.define_string(kOfxImageEffectPropFieldToRender, kOfxImageFieldNone);
    in.define_ints(kOfxImageEffectPropRenderWindow, {window.x1, window.y1, window.x2, window.y2});
    in.define_doubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    in.define_int(kOfxImageEffectPropSequentialRenderStatus, 0);
    in.define_int(kOfxImageEffectPropInteractiveRenderStatus, 0);
    in.define_int(kOfxImageEffectPropRenderQualityDraft, 0);
    in.define_int(kOfxImageEffectPropOpenGLEnabled, 0);
    in.define_int(kOfxImageEffectPropCudaEnabled, 0);
    in.define_pointer(kOfxImageEffectPropCudaStream, nullptr);
    in.define_int(kOfxImageEffectPropMetalEnabled, 0);
    in.define_pointer(kOfxImageEffectPropMetalCommandQueue, nullptr);
    // GPU rendering is off here; the OpenCL path turns it on and sets its queue just before the
    // render call.
    in.define_int(kOfxImageEffectPropOpenCLEnabled, 0);
    in.define_pointer(kOfxImageEffectPropOpenCLCommandQueue, nullptr);

    // Clips are bound from (0, 0) with packed rows; the lay-out step below may replace the data
    // pointer and row bytes.
    auto bind = [](Clip* c, void* data, int w, int h, const PixelFormat& f) {
        c->data = data;
        c->bounds = {0, 0, w, h};
        c->row_bytes = w * f.pixel_bytes();
        c->props.define_doubles(kOfxImageEffectPropFrameRange, {0, 0});
    };
    // Clears every binding, so no clip keeps a pointer to a buffer this render frees.
    auto unbind = [&] {
        for (auto& input : inputs) input.clip->data = nullptr;
        output_clip->data = nullptr;
    };

    // As hosts do, each render is its own one-frame sequence; it tells which GPU render is on, as render does.
    PropertySet sequence;
    sequence.define_doubles(kOfxImageEffectPropFrameRange, {request.time, request.time});
    sequence.define_double(kOfxImageEffectPropFrameStep, 1);
    sequence.define_int(kOfxPropIsInteractive, 0);
    sequence.define_doubles(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    sequence.define_int(kOfxImageEffectPropSequentialRenderStatus, 0);
    sequence.define_int(kOfxImageEffectPropInteractiveRenderStatus, 0);
    sequence.define_int(kOfxImageEffectPropRenderQualityDraft, 0);
    sequence.define_int(kOfxImageEffectPropOpenGLEnabled, 0);
    sequence.define_int(kOfxImageEffectPropCudaEnabled, 0);
    sequence.define_int(kOfxImageEffectPropMetalEnabled, 0);
    sequence.define_int(kOfxImageEffectPropOpenCLEnabled, request.opencl ? 1 : 0);
    // A failing begin returns before end_sequence exists, so end is sent only after a successful
    // begin.
    if (const OfxStatus s = plugin_->call(kOfxImageEffectActionBeginSequenceRender, effect_->handle(), &sequence, nullptr);
        !succeeded(s))
        return fail(s, action_failure(kOfxImageEffectActionBeginSequenceRender, s));
    // Sends end-sequence on every return after begin, failures included. Declared after sequence,
    // so its arguments are still alive when it runs.
    struct EndSequence {
        Plugin* plugin;
        Effect* effect;
        PropertySet* args;
        ~EndSequence() { plugin->call(kOfxImageEffectActionEndSequenceRender, effect->handle(), args, nullptr); }
    } end_sequence{plugin_, effect_.get(), &sequence};
    if (!request.opencl) {
        for (const auto& input : inputs)
            if (input.image)
                bind(input.clip, const_cast<void*>(input.data), input.image->width, input.image->height, input.format);
        bind(output_clip, out_data, out.width, out.height, out_format);
        // Rows laid out as asked: each packed row copied into a strided buffer.
        struct Strided {
            std::vector<unsigned char> bytes;
            size_t packed = 0;
            long stride = 0;
            int height = 0;
            unsigned char* row(int y)
            {
                const size_t index = stride < 0 ? size_t(height - 1 - y) : size_t(y);
                return bytes.data() + index * size_t(std::labs(stride));
            }
        };
        std::vector<std::unique_ptr<Strided>> strided;
        auto lay_out = [&](Clip* c, const void* packed, int h) {
            auto layout = std::make_unique<Strided>();
            layout->packed = size_t(c->row_bytes);
            layout->height = h;
            // The pitch adds the request's padding to the packed row. For example, a 10-pixel
            // float RGBA row of 160 bytes with padding 32 gives 192.
            const long pitch = long(c->row_bytes) + request.row_padding;
            layout->stride = request.top_down ? -pitch : pitch;
            // Zero-filled, so the padding bytes are zero.
            layout->bytes.assign(size_t(pitch) * size_t(h), 0);
            for (int y = 0; y < h; ++y)
                std::memcpy(layout->row(y), static_cast<const unsigned char*>(packed) + size_t(y) * layout->packed,
                            layout->packed);
            // The plug-in gets row 0's address and the signed stride as its row bytes, as the
            // standard describes rows.
            c->data = layout->row(0);
            c->row_bytes = int(layout->stride);
            strided.push_back(std::move(layout));
        };
        // With no padding and bottom-up rows, the packed images are handed over directly.
        const bool laid_out = request.row_padding != 0 || request.top_down;
        if (laid_out) {
            for (const auto& input : inputs)
                if (input.image) lay_out(input.clip, input.data, input.image->height);
            lay_out(output_clip, out_data, out.height);
        }
        const OfxStatus s = plugin_->call(kOfxImageEffectActionRender, effect_->handle(), &in, nullptr);
        unbind();
        // The output rows are copied back into the packed buffer even on failure, but take_output
        // converts them only on success.
        if (laid_out) {
            Strided& output_rows = *strided.back();
            for (int y = 0; y < out.height; ++y)
                std::memcpy(static_cast<unsigned char*>(out_data) + size_t(y) * output_rows.packed, output_rows.row(y),
                            output_rows.packed);
        }
        if (!succeeded(s)) return fail(s, action_failure(kOfxImageEffectActionRender, s));
        take_output();
        return {};
    }

    // The OpenCL path: host images are copied into buffers of the host's context, and device
    // images are used as they are.
    auto runtime = host_->opencl();
    if (!runtime) return celluvia::unexpected(runtime.error());
    // A failure on the host's queue names its device, so that a user knows which kind to leave out.
    auto fail_on_device = [&](OfxStatus status, const std::string& text) {
        return fail(status, text + (*runtime)->on_device());
    };
    cl_context ctx = (*runtime)->context();
    cl_command_queue queue = (*runtime)->queue();
    // Releases every buffer this render made on every return; buffers of device images are never
    // added here.
    struct Buffers {
        std::vector<cl_mem> mems;
        ~Buffers()
        {
            for (cl_mem m : mems) clReleaseMemObject(m);
        }
    } buffers;
    cl_int refused = CL_SUCCESS; // the code of the last buffer refused
    size_t refused_bytes = 0;
    // CL_MEM_COPY_HOST_PTR copies the host pixels when the buffer is made. A null buffer with a
    // success code is recorded as CL_INVALID_MEM_OBJECT, so the failure text never shows success.
    auto buffer = [&](const void* data, size_t bytes) -> cl_mem {
        cl_int err = CL_SUCCESS;
        cl_mem m = clCreateBuffer(ctx, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes, const_cast<void*>(data), &err);
        if (err != CL_SUCCESS || !m) {
            refused = err != CL_SUCCESS ? err : CL_INVALID_MEM_OBJECT;
            refused_bytes = bytes;
            return nullptr;
        }
        buffers.mems.push_back(m);
        return m;
    };
    if (on_device)
        for (const DeviceImage* d : {request.device_source, static_cast<const DeviceImage*>(request.device_output)}) {
            cl_context owner = nullptr;
            // A buffer from another context cannot be used on this queue, so each device image's
            // context is checked first.
            if (clGetMemObjectInfo(d->buffer(), CL_MEM_CONTEXT, sizeof owner, &owner, nullptr) != CL_SUCCESS || owner != ctx)
                return fail_on_device(kOfxStatErrValue, "a device image was not made on this host's OpenCL context");
        }
    cl_mem out_mem = on_device ? request.device_output->buffer() : buffer(out_data, out_bytes);
    if (!out_mem)
        return fail_on_device(kOfxStatErrMemory, "clCreateBuffer failed for the output: " + std::to_string(refused) +
                                                     buffer_refusal((*runtime)->device(), refused, "the output image",
                                                                    refused_bytes));
    for (const auto& input : inputs) {
        // A device input binds its own buffer; the float RGBA check above ensures its format
        // matches.
        if (input.device) bind(input.clip, input.device->buffer(), input.device->width(), input.device->height(), input.format);
        if (!input.image) continue;
        cl_mem m = buffer(input.data, input.bytes);
        if (!m)
            return fail_on_device(kOfxStatErrMemory, "clCreateBuffer failed for the clip \"" + input.clip->name +
                                                         "\": " + std::to_string(refused) +
                                                         buffer_refusal((*runtime)->device(), refused,
                                                                        "the clip's image", refused_bytes));
        bind(input.clip, m, input.image->width, input.image->height, input.format);
    }
    bind(output_clip, out_mem, out.width, out.height, out_format);
    int one = 1;
    void* q = queue;
    // Set through the suite's set, which takes a pointer to the value, hence the queue held in a
    // local.
    in.set(kOfxImageEffectPropOpenCLEnabled, 0, PropertySet::Type::Int, &one);
    in.set(kOfxImageEffectPropOpenCLCommandQueue, 0, PropertySet::Type::Pointer, &q);
    const OfxStatus s = plugin_->call(kOfxImageEffectActionRender, effect_->handle(), &in, nullptr);
    // Unbound before the wait, so no clip refers to the buffers once the render returns.
    unbind();
    // Waits for the work the plug-in enqueued before reading. The read is blocking, so the host
    // pixels are complete when it returns. Device outputs stay on the device and are not read.
    cl_int err = clFinish(queue);
    if (err == CL_SUCCESS && !on_device)
        err = clEnqueueReadBuffer(queue, out_mem, CL_TRUE, 0, out_bytes, out_data, 0, nullptr, nullptr);
    // The plug-in's status is reported before any read failure, since the read is meaningless
    // after a failed render.
    if (!succeeded(s)) return fail_on_device(s, action_failure(kOfxImageEffectActionRender, s));
    if (err != CL_SUCCESS)
        return fail_on_device(kOfxStatFailed, "reading the output back failed: " + std::to_string(err));
    take_output();
    return {};
}

celluvia::expected<std::unique_ptr<Overlay>> Instance::create_overlay()
{
    void* entry = nullptr;
    // The descriptor's overlay entry is preferred; the instance's own properties are tried only
    // when the descriptor has none.
    if (Effect* d = plugin_->descriptor()) entry = d->props.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1);
    if (!entry) entry = effect_->props.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1);
    if (!entry) return fail(kOfxStatErrUnsupported, "the plug-in has no overlay");
    std::unique_ptr<Overlay> overlay(new Overlay(*this, reinterpret_cast<OfxPluginEntryPoint*>(entry)));
    InteractObject& descriptor = overlay->descriptor_;
    descriptor.host = host_;
    descriptor.props.define_int(kOfxInteractPropHasAlpha, 0);
    descriptor.props.define_int(kOfxInteractPropBitDepth, 8);
    CurrentHost current(host_);
    OfxStatus s = kOfxStatOK;
    try {
        // Describe and then create-instance are sent to the overlay's own entry point, not to the
        // plug-in's main entry, so exceptions are caught here.
        s = overlay->entry_(kOfxActionDescribe, descriptor.handle(), nullptr, nullptr);
        if (succeeded(s)) s = overlay->entry_(kOfxActionCreateInstance, overlay->object_.handle(), nullptr, nullptr);
    } catch (...) {
        s = kOfxStatErrUnknown;
    }
    if (!succeeded(s)) return fail(s, action_failure(kOfxActionCreateInstance, s));
    // Only a created overlay gets destroy-instance from its destructor.
    overlay->created_ = true;
    return overlay;
}

// ---- overlay ----

Overlay::Overlay(Instance& instance, OfxPluginEntryPoint* entry) : instance_(instance), entry_(entry)
{
    // The viewport takes the project size, 1920x1080 when it is absent, truncated to whole pixels.
    object_.host = &instance.host();
    auto& p = object_.props;
    p.define_pointer(kOfxPropEffectInstance, instance.effect().handle());
    p.define_pointer(kOfxPropInstanceData, nullptr);
    p.define_doubles(kOfxInteractPropPixelScale, {1, 1});
    p.define_doubles(kOfxInteractPropBackgroundColour, {0, 0, 0});
    const double w = instance.effect().props.get_double(kOfxImageEffectPropProjectSize, 0, 1920);
    const double h = instance.effect().props.get_double(kOfxImageEffectPropProjectSize, 1, 1080);
    p.define_ints(kOfxInteractPropViewportSize, {int(w), int(h)});
    p.define_doubles(kOfxInteractPropSuggestedColour, {1, 1, 1});
    p.define_int(kOfxInteractPropHasAlpha, 0);
    p.define_int(kOfxInteractPropBitDepth, 8);
    p.define_strings(kOfxInteractPropSlaveToParam, {});
}

Overlay::~Overlay()
{
    // A failed creation sends no destroy-instance; exceptions are swallowed, since a destructor
    // must not throw.
    if (!created_) return;
    CurrentHost current(&instance_.host());
    try {
        entry_(kOfxActionDestroyInstance, object_.handle(), nullptr, nullptr);
    } catch (...) {
    }
}

// The pixel scale also goes into the overlay's own properties, so a plug-in reading them during
// the action sees the same value.
void Overlay::common_args(PropertySet& in, OfxPointD pixel_scale)
{
    in.define_pointer(kOfxPropEffectInstance, instance_.effect().handle());
    in.define_double(kOfxPropTime, instance_.time());
    in.define_doubles(kOfxImageEffectPropRenderScale, {render_scale_.x, render_scale_.y});
    in.define_doubles(kOfxInteractPropPixelScale, {pixel_scale.x, pixel_scale.y});
    in.define_doubles(kOfxInteractPropBackgroundColour, {0, 0, 0});
    object_.props.define_doubles(kOfxInteractPropPixelScale, {pixel_scale.x, pixel_scale.y});
}

namespace {
// Catches what the overlay lets escape, reports it as a host message, and returns
// kOfxStatErrUnknown.
OfxStatus guarded(OfxPluginEntryPoint* entry, Host& host, const char* action, const void* handle, PropertySet* in)
{
    CurrentHost current(&host);
    try {
        return entry(action, handle, in ? in->handle() : nullptr, nullptr);
    } catch (...) {
        host.add_message({kOfxMessageError, action, "the overlay let an exception escape " + std::string(action)});
        return kOfxStatErrUnknown;
    }
}
} // namespace

OfxStatus Overlay::draw(OfxPointD pixel_scale)
{
    PropertySet in;
    common_args(in, pixel_scale);
    return guarded(entry_, instance_.host(), kOfxInteractActionDraw, object_.handle(), &in);
}

// The viewport position is the pen position truncated to ints, and pressure is always 1.
OfxStatus Overlay::pen(const char* action, OfxPointD position, OfxPointD pixel_scale)
{
    PropertySet in;
    common_args(in, pixel_scale);
    in.define_doubles(kOfxInteractPropPenPosition, {position.x, position.y});
    in.define_ints(kOfxInteractPropPenViewportPosition, {int(position.x), int(position.y)});
    in.define_double(kOfxInteractPropPenPressure, 1);
    return guarded(entry_, instance_.host(), action, object_.handle(), &in);
}

OfxStatus Overlay::pen_down(OfxPointD position, OfxPointD pixel_scale)
{
    return pen(kOfxInteractActionPenDown, position, pixel_scale);
}
OfxStatus Overlay::pen_motion(OfxPointD position, OfxPointD pixel_scale)
{
    return pen(kOfxInteractActionPenMotion, position, pixel_scale);
}
OfxStatus Overlay::pen_up(OfxPointD position, OfxPointD pixel_scale)
{
    return pen(kOfxInteractActionPenUp, position, pixel_scale);
}

// Key actions use a pixel scale of 1.
OfxStatus Overlay::key(const char* action, int key, const std::string& text)
{
    PropertySet in;
    common_args(in, {1, 1});
    in.define_int(kOfxPropKeySym, key);
    in.define_string(kOfxPropKeyString, text);
    return guarded(entry_, instance_.host(), action, object_.handle(), &in);
}

OfxStatus Overlay::key_down(int k, const std::string& text) { return key(kOfxInteractActionKeyDown, k, text); }
OfxStatus Overlay::key_up(int k, const std::string& text) { return key(kOfxInteractActionKeyUp, k, text); }

// Focus actions carry only the common arguments.
OfxStatus Overlay::focus(const char* action)
{
    PropertySet in;
    common_args(in, {1, 1});
    return guarded(entry_, instance_.host(), action, object_.handle(), &in);
}

OfxStatus Overlay::gain_focus() { return focus(kOfxInteractActionGainFocus); }
OfxStatus Overlay::lose_focus() { return focus(kOfxInteractActionLoseFocus); }

} // namespace celluvia::ofxhost
