#pragma once
// A small OpenFX host: loads a plug-in binary, implements the suites, drives the actions and
// records what the plug-in does (descriptors, messages, edit blocks, its own parameter changes).

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "celluvia/error.hpp"
#include "celluvia/ofxhost/property_set.hpp"
#include "ofxImageEffect.h"

namespace celluvia::ofxhost {

class DeviceImage;
struct LoadedPlugin;
class Host;
class Instance;
class OpenCLRuntime;

// RGBA float pixels, rows from the bottom of the picture up (the OpenFX origin), packed.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<float> pixels;

    Image() = default;
    Image(int w, int h, float fill = 0.f) : width(w), height(h), pixels(size_t(w) * size_t(h) * 4, fill) {}
    float* at(int x, int y) { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
    const float* at(int x, int y) const { return &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// Between the two alpha states: premultiply multiplies each colour by its alpha, unpremultiply
// divides it; both give colour 0 where alpha is 0 or below.
void premultiply(Image& image);
void unpremultiply(Image& image);

struct Message {
    std::string type; // kOfxMessageError, ...
    std::string id;
    std::string text;
    bool persistent = false;
};

struct EditBlock {
    bool begin = false; // false: the end of the block
    std::string name;
};

// A parameter value in one form for every kind: numbers (int, bool and choice as numbers too) or text.
struct Value {
    std::vector<double> numbers;
    std::string text;
    bool operator==(const Value&) const = default;
};

class Param {
public:
    Param(Instance* owner, const std::string& name, const std::string& type);
    Param(Instance* owner, const Param& descriptor);

    const std::string& name() const { return name_; }
    const std::string& type() const { return type_; }
    PropertySet& props() { return props_; }
    const PropertySet& props() const { return props_; }
    Instance* owner() const { return owner_; }

    bool is_text() const;
    bool is_value() const; // has a value (not a group, page or button)
    int dimension() const;
    Value default_value() const;
    Value value_at(double time) const;
    const Value& constant() const { return value_; }
    const std::map<double, Value>& keys() const { return keys_; }

    // Stores a value; clamps numbers into the range. With keys, a plain set keys the given time.
    void set(const Value& v, double time);
    void set_key(double time, const Value& v);
    bool delete_key(double time);
    // Keeps the value the parameter had at that time.
    void delete_all_keys(double time);
    // The value held inside the parameter's range (integers rounded, booleans 0 or 1).
    Value clamp(Value v) const;
    // A spatial double whose default the plug-in gave in normalised coordinates: its default, range
    // and value become canonical coordinates of a project of that size and offset.
    void to_canonical(OfxPointD project_size, OfxPointD project_offset);

    // Text handed out through the suite stays valid until the next read of this parameter.
    std::string returned_text;

    // The suite's queries that fail (kOfxStatFailed) from now on, as in a host that cannot read the
    // parameter: its value, now or at a time, and its keys (their count and times).
    enum Queries { value_queries = 1, key_queries = 2 };
    void fail_queries(int queries) { failing_queries_ = queries; }
    bool fails(Queries query) const { return (failing_queries_ & query) != 0; }

private:
    void mark_animating();

    Instance* owner_;
    std::string name_;
    std::string type_;
    PropertySet props_;
    Value value_;
    std::map<double, Value> keys_;
    int failing_queries_ = 0;
};

class ParamSet {
public:
    explicit ParamSet(Instance* owner = nullptr);
    Param* find(const std::string& name);
    const Param* find(const std::string& name) const;
    Param& add(std::unique_ptr<Param> p);
    const std::vector<std::unique_ptr<Param>>& params() const { return params_; }
    PropertySet& props() { return props_; }
    Instance* owner() const { return owner_; }

    std::vector<std::string> open_blocks;

private:
    Instance* owner_;
    std::vector<std::unique_ptr<Param>> params_;
    std::map<std::string, Param*> by_name_;
    PropertySet props_;
};

// What the host knows of one clip; during a render, the frame it hands out.
struct Clip {
    std::string name;
    PropertySet props;
    void* data = nullptr;
    OfxRectI bounds{0, 0, 0, 0};
    int row_bytes = 0;
    // The render scale of the images it hands out; their pixel aspect is the clip's property.
    OfxPointD render_scale{1, 1};
    Instance* owner = nullptr;
};

// The object behind an OfxImageEffectHandle: a descriptor (describe, describe in context) or an instance.
struct Effect {
    Host* host = nullptr;
    Instance* instance = nullptr;
    PropertySet props;
    ParamSet params;
    std::map<std::string, std::unique_ptr<Clip>> clips;
    std::vector<std::string> clip_order;

    explicit Effect(Host* h, Instance* i = nullptr) : host(h), instance(i), params(i) {}
    OfxImageEffectHandle handle() { return reinterpret_cast<OfxImageEffectHandle>(this); }
};

struct RenderRequest {
    double time = 0;
    const Image* source = nullptr; // the clip "Source"
    // Images of other input clips by name. A mandatory clip without an image still renders (the
    // plug-in finds it empty); an optional one is then not connected.
    std::map<std::string, const Image*> clips;
    Image* output = nullptr;
    // GPU path: the host's own OpenCL queue and cl_mem buffers; else host memory.
    bool opencl = false;
    // GPU path (`opencl` set) between frames the caller keeps on the device, made on this host's
    // OpenCL runtime, in place of `source` and `output`: nothing is copied through host memory, as
    // with a GPU host. Float RGBA clips only. Without them each render copies the images into fresh
    // buffers and back.
    const DeviceImage* device_source = nullptr;
    DeviceImage* device_output = nullptr;
    // Empty: the whole output.
    OfxRectI window{0, 0, 0, 0};
    // Empty: the output clip's own format. Set: the output is handed over in this format whatever the
    // plug-in asked for, as a careless host would.
    std::string output_depth;
    std::string output_components;
    // Set kOfxImageClipPropThumbnail on the source clip for this render.
    bool thumbnail = false;
    // Host memory: bytes added after each row, and rows stored top row first (negative row bytes).
    int row_padding = 0;
    bool top_down = false;
    // A proxy render (the images are the full frame scaled by this) and the pixels' width over their
    // height, on every clip and image of the render.
    OfxPointD render_scale{1, 1};
    double pixel_aspect = 1;
    // With a size that is not empty: the project's offset and size as the effect sees them from this
    // render on. Empty: the effect keeps the ones it has.
    OfxPointD project_offset{0, 0};
    OfxPointD project_size{0, 0};
    // The host's answer when the effect asks whether to abort this render: yes from its
    // `abort_from_call`-th ask on (1: the first; 0: never by count), and yes once `abort_after` has
    // passed since the render began (0: never by time). `on_abort` runs at the first yes, on the
    // effect's thread inside its ask.
    int abort_from_call = 0;
    std::chrono::milliseconds abort_after{0};
    std::function<void()> on_abort;
};

class Overlay;

class Instance {
public:
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::string& context() const { return context_; }
    Effect& effect() { return *effect_; }
    Host& host() { return *host_; }
    ParamSet& params() { return effect_->params; }
    Param* param(const std::string& name) { return effect_->params.find(name); }

    // A user edit: stores the value and tells the plug-in (instance changed, user edited).
    celluvia::expected<void> set_value(const std::string& name, const Value& v);
    celluvia::expected<void> set_key(const std::string& name, double time, const Value& v);
    // Parses text by the parameter's kind: numbers, "x,y", true/false, a choice by index or option label.
    celluvia::expected<void> set_from_text(const std::string& name, const std::string& text);
    // The value that text gives, before the parameter's range holds it; non-finite numbers are refused.
    celluvia::expected<Value> parse_text(const std::string& name, const std::string& text) const;
    // A push-button press or any other user change of a parameter.
    celluvia::expected<void> changed(const std::string& name, const char* reason = kOfxChangeUserEdited);
    celluvia::expected<Value> value(const std::string& name, double time) const;

    double time() const { return time_; }
    void set_time(double t) { time_ = t; }

    // Asks of the effect during its last render whether to abort it, and how many were answered yes.
    int abort_asks() const { return abort_asks_; }
    int aborts_answered() const { return aborts_answered_; }
    // The effect asks (the image-effect suite's abort): the answer of the render in flight.
    bool answer_abort();

    celluvia::expected<void> render(const RenderRequest& request);

    // Runs the plug-in's clip preferences and gives each clip the format it asks for. An instance made
    // without them gets them here, once its parameters are set; a render asks for them when nobody has.
    celluvia::expected<void> ask_clip_preferences();

    // The premultiplication (kOfxImageOpaque, kOfxImagePreMultiplied or kOfxImageUnPreMultiplied) of
    // an input clip and the images it hands out; the clip preferences are asked for again once they
    // have been, as a host does when what feeds the clip changes. Input clips start unpremultiplied.
    celluvia::expected<void> set_premultiplication(const std::string& clip, const std::string& state);
    // A clip's premultiplication: an input's as set, the output's as the plug-in's preferences left it.
    std::string premultiplication(const std::string& clip) const;
    // Whether the plug-in's last clip preferences declared its output frame-varying (a different
    // picture from frame to frame with the same parameters and input), which a host must not cache.
    bool frame_varying() const { return frame_varying_; }

    // Names of the parameters the plug-in set itself, in order.
    const std::vector<std::string>& plugin_changes() const { return plugin_changes_; }
    const std::vector<EditBlock>& edit_blocks() const { return edit_blocks_; }
    const std::vector<std::string>& changed_reasons() const { return changed_reasons_; }

    // The plug-in's overlay, when it describes one.
    celluvia::expected<std::unique_ptr<Overlay>> create_overlay();

    // Called by the suites.
    void on_plugin_set(Param& p);
    void on_edit(bool begin, const std::string& name);

private:
    friend class Plugin;
    Instance(Host* host, class Plugin* plugin, const std::string& context);
    celluvia::expected<void> notify(const std::string& name, const char* reason);
    // Gives each clip a pixel depth and components the plug-in takes, then runs its clip preferences.
    celluvia::expected<void> choose_clip_formats();

    Host* host_;
    class Plugin* plugin_;
    std::string context_;
    std::unique_ptr<Effect> effect_;
    double time_ = 0;
    bool live_ = false;
    bool formats_chosen_ = false;
    bool frame_varying_ = false;
    int notify_depth_ = 0;
    // The render in flight's abort plan and when it began; one render at a time per instance.
    const RenderRequest* rendering_ = nullptr;
    std::chrono::steady_clock::time_point render_began_{};
    std::atomic<int> abort_asks_{0};
    std::atomic<int> aborts_answered_{0};
    std::vector<std::string> plugin_changes_;
    std::vector<EditBlock> edit_blocks_;
    std::vector<std::string> changed_reasons_;
};

// The object behind an OfxInteractHandle.
struct InteractObject {
    Host* host = nullptr;
    PropertySet props;
    int redraws = 0;
    OfxInteractHandle handle() { return reinterpret_cast<OfxInteractHandle>(this); }
};

class Overlay {
public:
    ~Overlay();
    Overlay(const Overlay&) = delete;
    Overlay& operator=(const Overlay&) = delete;

    // Each returns the plug-in's status: kOfxStatOK when it took the event, kOfxStatReplyDefault when not.
    OfxStatus draw(OfxPointD pixel_scale = {1, 1});
    OfxStatus pen_down(OfxPointD position, OfxPointD pixel_scale = {1, 1});
    OfxStatus pen_motion(OfxPointD position, OfxPointD pixel_scale = {1, 1});
    OfxStatus pen_up(OfxPointD position, OfxPointD pixel_scale = {1, 1});
    OfxStatus key_down(int key, const std::string& text = {});
    OfxStatus key_up(int key, const std::string& text = {});
    OfxStatus gain_focus();
    OfxStatus lose_focus();
    int redraw_requests() const { return object_.redraws; }
    // The render scale of the viewer's proxy, handed to every interact action; pen positions and
    // pixel scales stay canonical whatever it is.
    void set_render_scale(OfxPointD scale) { render_scale_ = scale; }

private:
    friend class Instance;
    Overlay(Instance& instance, OfxPluginEntryPoint* entry);
    OfxStatus pen(const char* action, OfxPointD position, OfxPointD pixel_scale);
    OfxStatus key(const char* action, int key, const std::string& text);
    OfxStatus focus(const char* action);
    void common_args(PropertySet& in, OfxPointD pixel_scale);

    Instance& instance_;
    OfxPluginEntryPoint* entry_;
    InteractObject descriptor_;
    InteractObject object_;
    bool created_ = false;
    OfxPointD render_scale_{1, 1};
};

// The project an instance is made in, in canonical coordinates as hosts give them: the frame is
// `size` wide and high with its lower-left corner at `offset`, and the project's extent is the frame
// with that margin on every side (a letterbox). Non-square pixels widen the canonical size.
struct Project {
    OfxPointD size{1920, 1080};
    OfxPointD offset{0, 0};
    double pixel_aspect = 1;
    Project(OfxPointD size = {1920, 1080}, OfxPointD offset = {0, 0}, double pixel_aspect = 1)
        : size(size), offset(offset), pixel_aspect(pixel_aspect)
    {
    }
    Project(double width, double height) : size{width, height} {}
};

// One plug-in of a binary.
class Plugin {
public:
    Plugin(Host* host, OfxPlugin* record);
    ~Plugin();

    const std::string& id() const { return id_; }
    unsigned version_major() const { return record_->pluginVersionMajor; }
    unsigned version_minor() const { return record_->pluginVersionMinor; }
    const std::string& api() const { return api_; }

    // Load and describe (idempotent); each failing action gives an error naming its status. Safe from
    // several threads at once: these actions of every plug-in in the process, and the host's OpenCL
    // device queries, run one at a time.
    // A binary's plug-in is loaded once in the process for every host: it gets setHost and load when
    // the first Plugin of any host loads it, and unload when the last one unloads it. It describes
    // itself once per load: describe and each describe in context are sent once, and every Plugin
    // holding it reads the same descriptors until the last unload; a load after that describes again.
    // The plug-in reads the loading host's description (its properties, and what else shapes the
    // descriptors: overlay handles, unknown properties, animating booleans) at load, so a host that
    // describes itself otherwise cannot use it while another host holds it loaded: load fails, naming
    // the plug-in and the property that differs, until that host unloads it. Hosts described alike
    // share it.
    celluvia::expected<void> load();
    celluvia::expected<void> describe();
    celluvia::expected<void> describe_in_context(const std::string& context);
    celluvia::expected<void> unload();

    // The descriptor of describe, and the one of a context (null before it is described), shared by
    // the Plugins holding the load. The descriptor, and what is read from it, may be asked for beside
    // another thread's describe; after an unload it stays the last one described.
    Effect* descriptor() { return described_; }
    Effect* context_descriptor(const std::string& context);
    std::vector<std::string> supported_contexts() const;
    bool supports_opencl() const;
    bool renders_on_host_memory() const;
    // The render modes the plug-in renders with, by name: CPU (host memory), OpenGL, OpenCL, CUDA,
    // Metal. One that declares GPU modes "needed" renders with those only, never on host memory;
    // any other on host memory unless its CPU render is "false", and with each GPU mode it says "true".
    std::vector<std::string> render_modes() const;

    // `saved` holds values of persistent parameters as a reloaded project brings them: they are
    // in place before the plug-in sees the instance. Without `clip_preferences` the instance is made
    // without asking for them, so that its caller sets parameters first (the plug-in's preferences may
    // follow them) and then calls Instance::ask_clip_preferences.
    celluvia::expected<std::unique_ptr<Instance>> create_instance(const std::string& context,
                                                                  const Project& project = {},
                                                                  const std::map<std::string, Value>& saved = {},
                                                                  bool clip_preferences = true);

    // Calls the main entry; an exception that escapes the plug-in is caught and reported as a status.
    OfxStatus call(const char* action, const void* handle, PropertySet* in, PropertySet* out);

private:
    // Sends describe to a fresh descriptor of the load held.
    celluvia::expected<void> describe_into(Effect& d);

    Host* host_;
    OfxPlugin* record_;
    std::string id_;
    std::string api_;
    // The load held, shared with other hosts' Plugins of the binary; null when not loaded.
    LoadedPlugin* loaded_ = nullptr;
    std::shared_ptr<Effect> descriptor_;
    std::vector<std::shared_ptr<Effect>> earlier_descriptors_;
    // The descriptor once describe has finished with it, for readers that take no lock: renders
    // read its render modes and must not wait for another thread's load.
    std::atomic<Effect*> described_{nullptr};
    std::map<std::string, std::shared_ptr<Effect>> contexts_;
};

struct HostOptions {
    std::string name = "com.celluvia.render";
    std::string label = "Celluvia Render";
    std::vector<int> version{1, 0, 0};
    // Offer the host's own overlay handle for every Double2D parameter (OfxParamPropHasHostOverlayHandle).
    bool overlay_handles = false;
    // Effect properties this host does not know (e.g. the GPU ones of another vendor, or newer ones):
    // the plug-in's sets of them, on the effect and among the clip preferences it gives, fail with
    // kOfxStatErrUnknown, as in hosts that lack them.
    std::set<std::string> unknown_properties;
    // Booleans animate unless the plug-in says they do not, as in hosts that key them by default;
    // otherwise they hold one value unless it asks.
    bool booleans_animate = false;
    // String-choice parameters (OfxParamHostPropSupportsStrChoice); a host without them refuses to define one.
    bool string_choices = true;
    // Keyframe deletion; a host without it answers kOfxStatErrMissingHostFeature.
    bool key_deletion = true;
};

// Instances and overlays must be destroyed before the host that made them.
class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Opens a binary: an .ofx.bundle folder (its Contents/Linux-x86-64/<name>.ofx) or an .ofx file.
    celluvia::expected<void> open(const std::string& path);
    int plugin_count() const { return static_cast<int>(plugins_.size()); }
    Plugin* plugin(int index);
    Plugin* plugin(const std::string& id);

    std::vector<Message> messages() const;
    void clear_messages();
    void add_message(Message m);
    // The persistent message the plug-in last set and has not cleared since, if any.
    std::optional<Message> persistent_message() const;
    void clear_persistent_message();

    PropertySet& props() { return props_; }
    OfxHost* ofx_host() { return &host_; }
    const HostOptions& options() const { return options_; }
    // The bundle folder opened (or the binary, when a binary was opened directly).
    const std::string& bundle_path() const { return bundle_; }

    // The host's OpenCL queue, made on first use from the device kinds of CELLUVIA_DEVICE_KINDS; once,
    // however many threads ask at once.
    celluvia::expected<OpenCLRuntime*> opencl();
    // Releases the host's OpenCL context and queue; the next GPU render makes new ones. Renders use
    // the queue without a lock: call it only while no render of this host is in flight, and drop
    // the pointer opencl() gave.
    void release_opencl();

    static Host* from_host_props(OfxPropertySetHandle h);

private:
    HostOptions options_;
    PropertySet props_;
    OfxHost host_{};
    void* library_ = nullptr;
    std::string path_;
    std::string bundle_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    mutable std::mutex messages_mutex_;
    std::vector<Message> messages_;
    std::optional<Message> persistent_message_;
    std::mutex opencl_mutex_;
    std::unique_ptr<OpenCLRuntime> opencl_;
};

// The pixel depths and components this host can hand to a plug-in, converted from and to its float RGBA.
const std::vector<std::string>& host_pixel_depths();
const std::vector<std::string>& host_components();

// Text of a status code ("kOfxStatErrValue", ...).
std::string status_text(OfxStatus status);

} // namespace celluvia::ofxhost
