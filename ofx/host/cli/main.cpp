// celluvia-render: renders an image, a sample frame or a sequence through an OpenFX plug-in.

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "celluvia/ofxhost/host.hpp"
#include "celluvia/ofxhost/opencl.hpp"
#include "image_io.hpp"
#include "ofxGPURender.h"

using celluvia::ofxhost::Host;
using celluvia::ofxhost::Image;
using celluvia::ofxhost::Instance;
using celluvia::ofxhost::Param;
using celluvia::ofxhost::Plugin;
using nlohmann::ordered_json;

namespace {

const char* kUsage =
    "usage: celluvia-render [options] [INPUT] OUTPUT\n"
    "Renders INPUT (EXR, TIFF, PNG or JPEG; a built-in sample frame without it) through an OpenFX plug-in\n"
    "into OUTPUT (.exr, .tif, .tiff, .png, .jpg).\n"
    "  --bundle PATH     the plug-in bundle (default: " CELLUVIA_DEFAULT_BUNDLE ")\n"
    "  --plugin ID       the plug-in of the bundle to use (default: its first; --describe lists them)\n"
    "  --set NAME=VALUE  sets a parameter by script name; choices by index or option label (repeatable)\n"
    "  --time T          the frame time (default 0)\n"
    "  --frames N        renders N frames from T on; OUTPUT gets the frame number before its extension\n"
    "  --host-memory     renders on host memory instead of the host's OpenCL queue\n"
    "  --describe        prints the effect, its clips and parameters as JSON\n"
    "  --list-devices    prints the OpenCL devices\n"
    "  --help            prints this text\n";

struct Options {
    std::string bundle = CELLUVIA_DEFAULT_BUNDLE;
    std::string plugin;
    std::vector<std::pair<std::string, std::string>> sets;
    double time = 0;
    int frames = 1;
    bool frames_given = false;
    bool host_memory = false;
    bool describe = false;
    bool list_devices = false;
    std::vector<std::string> files;
};

struct UsageError {
    std::string text;
};

double parse_double(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw UsageError{option + " takes a number, not \"" + text + "\""};
    return v;
}

Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            return argv[++i];
        };
        if (a == "--bundle") o.bundle = next();
        else if (a == "--plugin") o.plugin = next();
        else if (a == "--set") {
            const std::string s = next();
            const auto eq = s.find('=');
            if (eq == std::string::npos || eq == 0) throw UsageError{"--set takes NAME=VALUE, not \"" + s + "\""};
            o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "--time") {
            o.time = parse_double(a, next());
            if (!std::isfinite(o.time)) throw UsageError{"--time takes a finite number"};
        } else if (a == "--frames") {
            const double n = parse_double(a, next());
            // NaN fails the range test, before anything is converted.
            if (!(n >= 1 && n <= 1e6) || n != std::floor(n)) throw UsageError{"--frames takes a whole number from 1 on"};
            o.frames = int(n);
            o.frames_given = true;
        } else if (a == "--host-memory") o.host_memory = true;
        else if (a == "--describe") o.describe = true;
        else if (a == "--list-devices") o.list_devices = true;
        else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option " + a};
        else o.files.push_back(a);
    }
    if (!o.describe && !o.list_devices && (o.files.empty() || o.files.size() > 2))
        throw UsageError{"give an OUTPUT file, and an INPUT before it if you have one"};
    // The files of a sequence are named by their frame's time, so the times must be whole
    // numbers that fit the frame number: any other start would give two frames one file.
    if (o.frames > 1 && (o.time != std::floor(o.time) || o.time < INT_MIN || o.time + (o.frames - 1) > INT_MAX))
        throw UsageError{"with --frames, --time takes a whole number (frames are named by their time)"};
    return o;
}

std::string short_kind(const std::string& type)
{
    static const std::pair<const char*, const char*> kinds[] = {
        {kOfxParamTypeInteger, "integer"},     {kOfxParamTypeDouble, "double"},
        {kOfxParamTypeBoolean, "boolean"},     {kOfxParamTypeChoice, "choice"},
        {kOfxParamTypeStrChoice, "string choice"}, {kOfxParamTypeRGBA, "rgba"},
        {kOfxParamTypeRGB, "rgb"},             {kOfxParamTypeDouble2D, "double 2D"},
        {kOfxParamTypeInteger2D, "integer 2D"}, {kOfxParamTypeDouble3D, "double 3D"},
        {kOfxParamTypeInteger3D, "integer 3D"}, {kOfxParamTypeString, "string"},
        {kOfxParamTypeCustom, "custom"},       {kOfxParamTypeGroup, "group"},
        {kOfxParamTypePage, "page"},           {kOfxParamTypePushButton, "push button"},
    };
    for (const auto& [t, k] : kinds)
        if (type == t) return k;
    return type;
}

ordered_json numbers(const celluvia::ofxhost::PropertySet& p, const char* name, bool integers)
{
    const int n = p.dimension(name);
    auto one = [&](int i) -> ordered_json {
        if (integers) return p.get_int(name, i);
        return p.get_double(name, i);
    };
    if (n == 1) return one(0);
    ordered_json a = ordered_json::array();
    for (int i = 0; i < n; ++i) a.push_back(one(i));
    return a;
}

ordered_json describe_param(const Param& param)
{
    const auto& p = param.props();
    const std::string& t = param.type();
    ordered_json j;
    j["name"] = param.name();
    j["kind"] = short_kind(t);
    j["type"] = t;
    j["label"] = p.get_string(kOfxPropLabel);
    j["hint"] = p.get_string(kOfxParamPropHint);
    j["parent"] = p.get_string(kOfxParamPropParent);
    const bool integers = t == kOfxParamTypeInteger || t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D ||
                          t == kOfxParamTypeChoice;
    if (t == kOfxParamTypeBoolean) j["default"] = p.get_int(kOfxParamPropDefault) != 0;
    else if (t == kOfxParamTypeString || t == kOfxParamTypeStrChoice || t == kOfxParamTypeCustom)
        j["default"] = p.get_string(kOfxParamPropDefault);
    else if (p.has(kOfxParamPropDefault)) j["default"] = numbers(p, kOfxParamPropDefault, integers);
    if (p.has(kOfxParamPropMin)) {
        j["min"] = numbers(p, kOfxParamPropMin, integers);
        j["max"] = numbers(p, kOfxParamPropMax, integers);
    }
    if (p.has(kOfxParamPropDisplayMin)) {
        j["display_min"] = numbers(p, kOfxParamPropDisplayMin, integers);
        j["display_max"] = numbers(p, kOfxParamPropDisplayMax, integers);
    }
    if (p.has(kOfxParamPropIncrement)) j["increment"] = p.get_double(kOfxParamPropIncrement);
    if (p.has(kOfxParamPropDoubleType)) j["double_type"] = p.get_string(kOfxParamPropDoubleType);
    if (p.has(kOfxParamPropChoiceOption)) j["options"] = p.get_strings(kOfxParamPropChoiceOption);
    if (p.has(kOfxParamPropChoiceEnum)) j["enums"] = p.get_strings(kOfxParamPropChoiceEnum);
    if (p.has(kOfxParamPropPageChild)) j["children"] = p.get_strings(kOfxParamPropPageChild);
    j["secret"] = p.get_int(kOfxParamPropSecret) != 0;
    j["enabled"] = p.get_int(kOfxParamPropEnabled, 0, 1) != 0;
    if (param.is_value()) {
        j["animates"] = p.get_int(kOfxParamPropAnimates) != 0;
        j["persistent"] = p.get_int(kOfxParamPropPersistant) != 0;
        j["evaluate_on_change"] = p.get_int(kOfxParamPropEvaluateOnChange) != 0;
    }
    return j;
}

ordered_json describe(Plugin& plugin, const std::string& context)
{
    auto& d = plugin.descriptor()->props;
    ordered_json effect;
    effect["id"] = plugin.id();
    effect["plugin_version"] = std::to_string(plugin.version_major()) + "." + std::to_string(plugin.version_minor());
    effect["version"] = numbers(d, kOfxPropVersion, true);
    effect["version_label"] = d.get_string(kOfxPropVersionLabel);
    effect["label"] = d.get_string(kOfxPropLabel);
    effect["short_label"] = d.get_string(kOfxPropShortLabel);
    effect["long_label"] = d.get_string(kOfxPropLongLabel);
    effect["description"] = d.get_string(kOfxPropPluginDescription);
    effect["grouping"] = d.get_string(kOfxImageEffectPluginPropGrouping);
    effect["contexts"] = d.get_strings(kOfxImageEffectPropSupportedContexts);
    effect["pixel_depths"] = d.get_strings(kOfxImageEffectPropSupportedPixelDepths);
    effect["render_thread_safety"] = d.get_string(kOfxImageEffectPluginRenderThreadSafety);
    effect["opencl_render"] = d.get_string(kOfxImageEffectPropOpenCLRenderSupported);
    effect["cuda_render"] = d.get_string(kOfxImageEffectPropCudaRenderSupported);
    effect["cuda_stream"] = d.get_string(kOfxImageEffectPropCudaStreamSupported);
    effect["overlay"] = d.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1) != nullptr;

    auto& c = *plugin.context_descriptor(context);
    ordered_json clips = ordered_json::array();
    for (const auto& name : c.clip_order) {
        const auto& p = c.clips.at(name)->props;
        ordered_json clip;
        clip["name"] = name;
        clip["components"] = p.get_strings(kOfxImageEffectPropSupportedComponents);
        clip["optional"] = p.get_int(kOfxImageClipPropOptional) != 0;
        clip["mask"] = p.get_int(kOfxImageClipPropIsMask) != 0;
        clip["temporal_access"] = p.get_int(kOfxImageEffectPropTemporalClipAccess) != 0;
        clip["tiles"] = p.get_int(kOfxImageEffectPropSupportsTiles) != 0;
        clips.push_back(clip);
    }
    ordered_json params = ordered_json::array();
    for (const auto& p : c.params.params()) params.push_back(describe_param(*p));

    ordered_json j;
    j["effect"] = effect;
    j["context"] = context;
    j["clips"] = clips;
    j["parameters"] = params;
    return j;
}

std::string frame_path(const std::string& path, int frame)
{
    char number[32];
    std::snprintf(number, sizeof number, ".%04d", frame);
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// Prints the plug-in's messages since the last call; true when one of them is an error.
bool report_messages(Host& host, size_t& seen)
{
    bool error = false;
    const auto messages = host.messages();
    for (; seen < messages.size(); ++seen) {
        const auto& m = messages[seen];
        std::fprintf(stderr, "%s: %s\n", m.type.c_str(), m.text.c_str());
        if (m.type == kOfxMessageError || m.type == kOfxMessageFatal) error = true;
    }
    return error;
}

int list_devices()
{
    const auto devices = celluvia::ofxhost::list_devices();
    if (devices.empty()) std::puts("no OpenCL device");
    for (const auto& d : devices)
        std::printf("%s%s | %s | %s\n", d.allowed ? "* " : "  ", d.platform.c_str(), d.name.c_str(),
                    celluvia::ofxhost::device_type_text(d.type).c_str());
    std::printf("(* usable with the device kinds %s; set CELLUVIA_DEVICE_KINDS to change them)\n",
                celluvia::ofxhost::device_type_text(celluvia::ofxhost::device_kinds()).c_str());
    return 0;
}

int fail(const std::string& text)
{
    std::fprintf(stderr, "celluvia-render: %s\n", text.c_str());
    return 1;
}

// The plug-in holds a frame in one device image; a frame larger than the device takes would
// only come back as a memory error. On host memory the plug-in picks from the allowed devices.
std::optional<std::string> too_large(Host& host, bool opencl, const Image& source)
{
    std::vector<celluvia::ofxhost::DeviceInfo> limits;
    if (opencl) {
        if (auto runtime = host.opencl()) limits.push_back(celluvia::ofxhost::describe_device((*runtime)->device()));
    } else {
        for (const auto& device : celluvia::ofxhost::list_devices())
            if (device.allowed) limits.push_back(device);
    }
    for (const auto& limit : limits) {
        if (limit.image_width == 0 || limit.image_height == 0) continue; // not known
        if (size_t(source.width) <= limit.image_width && size_t(source.height) <= limit.image_height) continue;
        return "the image is " + std::to_string(source.width) + " x " + std::to_string(source.height) +
               " pixels; the OpenCL device " + limit.name + " takes images up to " +
               std::to_string(limit.image_width) + " x " + std::to_string(limit.image_height);
    }
    return std::nullopt;
}

int run(const Options& o)
{
    if (o.list_devices) {
        list_devices();
        if (!o.describe && o.files.empty()) return 0;
    }
    Host host;
    if (auto r = host.open(o.bundle); !r) return fail(r.error().message());
    std::vector<std::string> ids;
    for (int i = 0; i < host.plugin_count(); ++i) ids.push_back(host.plugin(i)->id());
    Plugin* plugin = o.plugin.empty() ? host.plugin(0) : host.plugin(o.plugin);
    if (!plugin && ids.empty()) return fail("the bundle " + o.bundle + " holds no plug-in");
    if (!plugin) {
        std::string known;
        for (const auto& id : ids) known += (known.empty() ? "" : ", ") + id;
        return fail("the bundle " + o.bundle + " holds no plug-in \"" + o.plugin + "\"; it holds " + known);
    }
    size_t seen = 0;
    if (auto r = plugin->describe(); !r) {
        report_messages(host, seen);
        return fail(r.error().message());
    }
    const auto contexts = plugin->supported_contexts();
    std::string context;
    for (const char* c : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral})
        for (const auto& s : contexts)
            if (context.empty() && s == c) context = s;
    if (context.empty()) return fail("the plug-in supports neither the filter nor the general context");
    if (auto r = plugin->describe_in_context(context); !r) {
        report_messages(host, seen);
        return fail(r.error().message());
    }
    if (o.describe) {
        ordered_json j = describe(*plugin, context);
        if (ids.size() > 1) j["plugins"] = ids;
        std::cout << j.dump(2) << std::endl;
        if (o.files.empty()) return 0;
    }

    const std::string output = o.files.back();
    Image source;
    if (o.files.size() == 2) {
        auto image = celluvia::render::read_image(o.files.front());
        if (!image) return fail(image.error().message());
        source = std::move(*image);
    } else {
        source = celluvia::render::sample_frame();
    }
    auto instance = plugin->create_instance(context, {double(source.width), double(source.height)});
    if (!instance) {
        report_messages(host, seen);
        return fail(instance.error().message());
    }
    for (const auto& [name, value] : o.sets) {
        if (auto r = (*instance)->set_from_text(name, value); !r) {
            report_messages(host, seen);
            return fail("--set " + name + "=" + value + ": " + r.error().message());
        }
    }
    if (report_messages(host, seen)) return fail("the plug-in reported an error while its parameters were set");

    const bool opencl = !o.host_memory;
    if (opencl && !plugin->supports_opencl()) return fail("the plug-in does not render with OpenCL; use --host-memory");
    if (plugin->supports_opencl())
        if (auto text = too_large(host, opencl, source)) return fail(*text);
    for (int i = 0; i < o.frames; ++i) {
        const double t = o.time + i;
        Image out(source.width, source.height, 0.f);
        celluvia::ofxhost::RenderRequest request;
        request.time = t;
        request.source = &source;
        request.output = &out;
        request.opencl = opencl;
        auto r = (*instance)->render(request);
        const bool error = report_messages(host, seen);
        if (!r) return fail("frame " + std::to_string(i + 1) + ": " + r.error().message());
        if (error) return fail("frame " + std::to_string(i + 1) + ": the plug-in reported an error");
        const std::string path = o.frames_given && o.frames > 1 ? frame_path(output, static_cast<int>(o.time) + i) : output;
        if (auto w = celluvia::render::write_image(path, out); !w) return fail(w.error().message());
        if (o.frames > 1) {
            std::fprintf(stderr, "\rframe %d/%d", i + 1, o.frames);
            std::fflush(stderr);
        }
    }
    if (o.frames > 1) std::fputc('\n', stderr);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // OpenCV reads EXR only when asked to; this program writes and reads its own frames.
    setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
    try {
        return run(parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "celluvia-render: %s\n%s", e.text.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
