// celluvia-render: renders an image, a sample frame or a sequence through an OpenFX plug-in.

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <cerrno>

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

// Printed whole to standard output by --help and to standard error after each usage error;
// CELLUVIA_DEFAULT_BUNDLE must expand to a string literal, since it is joined to the text at
// compile time.
const char* kUsage =
    "usage: celluvia-render [options] [INPUT] OUTPUT\n"
    "Renders INPUT (EXR, TIFF, PNG or JPEG; a built-in sample frame without it) through an OpenFX plug-in\n"
    "into OUTPUT (.exr, .tif, .tiff, .png, .jpg).\n"
    "  --bundle PATH     the plug-in bundle (default: " CELLUVIA_DEFAULT_BUNDLE ",\n"
    "                    else a bundle of that name in the folders of OFX_PLUGIN_PATH, then /usr/OFX/Plugins)\n"
    "  --plugin ID       the plug-in of the bundle to use (default: its first; --describe lists them)\n"
    "  --set NAME=VALUE  sets a parameter by script name; choices by index or option label (repeatable)\n"
    "  --clip NAME=FILE  the image of the input clip NAME, for plug-ins with several inputs (repeatable);\n"
    "                    INPUT is the image of the clip Source\n"
    "  --time T          the frame time (default 0)\n"
    "  --frames N        renders N frames from T on; OUTPUT gets the frame number before its extension\n"
    "  --host-memory     renders on host memory instead of the host's OpenCL queue (a plug-in without\n"
    "                    OpenCL render always renders on host memory)\n"
    "  --describe        prints the effect, its clips and parameters as JSON\n"
    "  --list-devices    prints the OpenCL devices\n"
    "  --help            prints this text\n"
    "Alpha: each file is handed over in its own state: OpenEXR premultiplied, PNG straight (unpremultiplied),\n"
    "TIFF as its ExtraSamples tag says (1 premultiplied; 2, 0 or no tag straight); a file without alpha, and\n"
    "the sample frame, are opaque and render as they are. The result is converted to the output file's\n"
    "state: OpenEXR premultiplied, PNG and TIFF straight (the TIFF's tag says so); JPEG keeps no alpha.\n"
    "Each file is shown as its orientation says; PNG and JPEG hold values outside 0..1 at 0 or 1.\n"
    "The plug-in's messages go to standard error with their level. Exit status: 0 done, 1 failed, 2 wrong\n"
    "usage, 3 the plug-in reported an error during a render it finished (the file holds the frame it gave\n"
    "back, often its input unchanged).\n";

// Filled once by parse from the command line and only read by run; files holds the positional
// arguments, whose last is OUTPUT and, when there are two, whose first is INPUT.
struct Options {
    std::optional<std::string> bundle; // none: the default bundle, looked for
    // Empty picks the bundle's first plug-in (host.plugin(0)); otherwise the plug-in is looked up
    // by this identifier.
    std::string plugin;
    // Name and value pairs in the order given; run applies them one after another through
    // set_parameter once the instance exists.
    std::vector<std::pair<std::string, std::string>> sets;
    // Name and file pairs; run refuses a name that is no input clip, and a clip given twice.
    std::vector<std::pair<std::string, std::string>> clips;
    // The first frame's time; frame i of a sequence renders at time + i.
    double time = 0;
    // Kept within 1 to 1000000 by parse, so the render loop's count and the frame numbers stay in
    // int range.
    int frames = 1;
    // Frame numbers go into the output names only when --frames was given with a count above 1, so
    // --frames 1 writes OUTPUT as named.
    bool frames_given = false;
    bool host_memory = false;
    bool describe = false;
    bool list_devices = false;
    // Positional arguments in the order given: INPUT then OUTPUT, or OUTPUT alone.
    std::vector<std::string> files;
    // Handed to the plug-in with every frame: the full frame's (a proxy renders below 1) and square pixels.
    OfxPointD render_scale{1, 1};
    // Copied into every render request alongside render_scale.
    double pixel_aspect = 1;
};

// Thrown by parse and parse_double; main catches it, prints the text followed by the usage, and
// exits with status 2.
struct UsageError {
    std::string text;
};

// strtod must consume the whole text: "1.5x" stops at 'x' and is refused, and empty text is
// refused because strtod would give 0 with nothing read. strtod also accepts forms such as "inf"
// and "nan", so callers that need finite values test for them.
double parse_double(const std::string& option, const std::string& text)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw UsageError{option + " takes a number, not \"" + text + "\""};
    return v;
}

// Walks the arguments once; options and positional files may come in any order, and an option's
// value is taken from the next argument.
Options parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the following argument as this option's value and advances i past it, so the
        // loop does not read it again as an option or file.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError{a + " needs a value"};
            return argv[++i];
        };
        if (a == "--bundle") o.bundle = next();
        else if (a == "--plugin") o.plugin = next();
        else if (a == "--set" || a == "--clip") {
            const std::string s = next();
            // The split is at the first '=', so a value may hold '=' itself: "label=a=b" gives
            // name "label" and value "a=b". An empty name is refused; an empty value is kept.
            const auto eq = s.find('=');
            const char* form = a == "--set" ? "NAME=VALUE" : "NAME=FILE";
            if (eq == std::string::npos || eq == 0) throw UsageError{a + " takes " + form + ", not \"" + s + "\""};
            (a == "--set" ? o.sets : o.clips).emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (a == "--time") {
            o.time = parse_double(a, next());
            // Refuses the infinities and NaN that strtod accepts.
            if (!std::isfinite(o.time)) throw UsageError{"--time takes a finite number"};
        } else if (a == "--frames") {
            const double n = parse_double(a, next());
            // NaN fails the range test, before anything is converted.
            if (!(n >= 1 && n <= 1e6) || n != std::floor(n)) throw UsageError{"--frames takes a whole number from 1 on"};
            // n is whole and within 1 to 1000000 here, so the conversion to int is exact.
            o.frames = int(n);
            o.frames_given = true;
        } else if (a == "--host-memory") o.host_memory = true;
        else if (a == "--describe") o.describe = true;
        else if (a == "--list-devices") o.list_devices = true;
        else if (a == "--help" || a == "-h") {
            // Exits at once with status 0; arguments after --help are never read, and earlier ones
            // are not acted on.
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a.size() > 1 && a[0] == '-') throw UsageError{"unknown option " + a};
        else o.files.push_back(a);
    }
    // --describe and --list-devices may run without files; otherwise one or two positional files
    // are needed.
    if (!o.describe && !o.list_devices && (o.files.empty() || o.files.size() > 2))
        throw UsageError{"give an OUTPUT file, and an INPUT before it if you have one"};
    // The files of a sequence are named by their frame's time, so the times must be whole
    // numbers that fit the frame number: any other start would give two frames one file.
    if (o.frames > 1 && (o.time != std::floor(o.time) || o.time < INT_MIN || o.time + (o.frames - 1) > INT_MAX))
        throw UsageError{"with --frames, --time takes a whole number (frames are named by their time)"};
    // The last check above keeps the last frame's time, time + frames - 1, within int, as
    // frame_path's number needs.
    return o;
}

// Turns an OpenFX parameter type into the short word used as "kind" in the description; a type not
// in the table is returned unchanged.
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
    // Linear search over the sixteen known types; the first match gives the word.
    for (const auto& [t, k] : kinds)
        if (type == t) return k;
    return type;
}

// Reads every value of a numeric property as JSON: a single number when its dimension is 1, else
// an array in index order (empty for dimension 0). integers picks int or double reading, so a
// choice's default comes out as 2, not 2.0.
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

// Always writes name, kind, type, label, hint, parent, secret and enabled; range, increment,
// options, children and the value flags appear only when the parameter carries those properties.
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
    // Choice parameters count as integers because their default and bounds are option indices.
    const bool integers = t == kOfxParamTypeInteger || t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D ||
                          t == kOfxParamTypeChoice;
    // A boolean default becomes JSON true or false, not 0 or 1.
    if (t == kOfxParamTypeBoolean) j["default"] = p.get_int(kOfxParamPropDefault) != 0;
    else if (t == kOfxParamTypeString || t == kOfxParamTypeStrChoice || t == kOfxParamTypeCustom)
        j["default"] = p.get_string(kOfxParamPropDefault);
    else if (p.has(kOfxParamPropDefault)) j["default"] = numbers(p, kOfxParamPropDefault, integers);
    // Max is read whenever min is present, as the two come together.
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
    // Animation, persistence and evaluate-on-change are written only when is_value reports that
    // the parameter holds a value.
    if (param.is_value()) {
        j["animates"] = p.get_int(kOfxParamPropAnimates) != 0;
        j["persistent"] = p.get_int(kOfxParamPropPersistant) != 0;
        j["evaluate_on_change"] = p.get_int(kOfxParamPropEvaluateOnChange) != 0;
    }
    return j;
}

// The parameters are the instance's when there is one: the plug-in fills some of them (choice
// options, coordinates of the project) only when it makes an instance.
ordered_json describe(Plugin& plugin, const std::string& context, const celluvia::ofxhost::ParamSet& parameters)
{
    // The plug-in-level descriptor's properties, as opposed to the per-context descriptor read
    // further down.
    auto& d = plugin.descriptor()->props;
    ordered_json effect;
    effect["id"] = plugin.id();
    // Joins the plug-in's major and minor numbers: 1 and 2 give "1.2". The version field below is
    // the descriptor's own version property, a number or an array.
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
    // True when the descriptor carries a non-null overlay interact entry.
    effect["overlay"] = d.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1) != nullptr;

    // run calls this only after describe_in_context succeeded for context, so its context
    // descriptor is taken to exist.
    auto& c = *plugin.context_descriptor(context);
    ordered_json clips = ordered_json::array();
    // clip_order keeps the order the clips were declared in, while clips is a lookup by name.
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
    for (const auto& p : parameters.params()) params.push_back(describe_param(*p));

    ordered_json j;
    j["effect"] = effect;
    j["context"] = context;
    j["clips"] = clips;
    j["parameters"] = params;
    return j;
}

// Puts a dot and the frame number, zero-padded to four digits, before the last extension:
// "out/shot.exr" with 7 gives "out/shot.0007.exr". A dot only in a folder name does not count:
// "out.d/shot" with 12 gives "out.d/shot.0012". Numbers past 9999 take more digits, and -7 gives
// "-007".
std::string frame_path(const std::string& path, int frame)
{
    char number[32];
    std::snprintf(number, sizeof number, ".%04d", frame);
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + number;
    return path.substr(0, dot) + number + path.substr(dot);
}

// Maps an OpenFX message type to a word for standard error; an unknown type is shown as its raw
// string, and a persistent message gets "persistent " before its level.
std::string message_level(const celluvia::ofxhost::Message& m)
{
    static const std::pair<const char*, const char*> levels[] = {
        {kOfxMessageFatal, "fatal error"}, {kOfxMessageError, "error"}, {kOfxMessageWarning, "warning"},
        {kOfxMessageMessage, "message"},   {kOfxMessageLog, "log"},     {kOfxMessageQuestion, "question"},
    };
    std::string level = m.type;
    for (const auto& [type, text] : levels)
        if (m.type == type) level = text;
    return m.persistent ? "persistent " + level : level;
}

// Prints the plug-in's messages since the last call with their level; true when one of them is an error.
bool report_messages(Host& host, size_t& seen)
{
    // Only error and fatal messages set this; warnings and logs are printed without failing the
    // run.
    bool error = false;
    const auto messages = host.messages();
    // seen is held by the caller across calls, so every message is printed exactly once however
    // often this is called.
    for (; seen < messages.size(); ++seen) {
        const auto& m = messages[seen];
        std::fprintf(stderr, "celluvia-render: plug-in %s: %s\n", message_level(m).c_str(), m.text.c_str());
        if (m.type == kOfxMessageError || m.type == kOfxMessageFatal) error = true;
    }
    return error;
}

// A name the driver cannot give.
const std::string unavailable = "(name unavailable)";

// One line per device with platform, name and kinds; "* " marks devices allowed by the current
// device-kind setting, and a device whose context cannot be made says so with its OpenCL error
// code.
void list_devices()
{
    const auto devices = celluvia::ofxhost::list_devices();
    if (devices.empty()) std::puts("no OpenCL device");
    for (const auto& d : devices) {
        std::printf("%s%s | %s | %s", d.allowed ? "* " : "  ", d.platform.value_or(unavailable).c_str(),
                    d.name.value_or(unavailable).c_str(), celluvia::device_kinds_text(d.kind).c_str());
        if (d.context_error != CL_SUCCESS) std::printf(" | its context cannot be made (error %d)", d.context_error);
        std::putchar('\n');
    }
    std::printf("(* usable with the device kinds %s; set CELLUVIA_DEVICE_KINDS to change them: 2 GPU, 4 CPU, "
                "8 other, added up)\n",
                celluvia::device_kinds_text(celluvia::ofxhost::device_kinds()).c_str());
    // A setting that is no kind mask is ignored alike by us and the plug-in: say so, not silently.
    if (const auto ignored = celluvia::ignored_device_kinds_setting())
        std::printf("(CELLUVIA_DEVICE_KINDS=%s is not a sum of those kinds and is ignored)\n", ignored->c_str());
}

// The same list inside the description, so that standard output stays one JSON document.
ordered_json devices_json()
{
    // The same fields as the text listing, minus the context error, with usable in place of the
    // star.
    ordered_json devices = ordered_json::array();
    for (const auto& d : celluvia::ofxhost::list_devices()) {
        ordered_json j;
        j["platform"] = d.platform.value_or(unavailable);
        j["name"] = d.name.value_or(unavailable);
        j["kind"] = celluvia::device_kinds_text(d.kind);
        j["usable"] = d.allowed;
        devices.push_back(j);
    }
    return devices;
}

// Writes the whole text to a file descriptor.
void write_all(int fd, const std::string& text)
{
    // write may take only part of the text, so the loop resumes from done; a call cut short by a
    // signal (EINTR) is retried, and any other error or a zero-byte write ends the loop with the
    // rest unwritten.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += size_t(n);
    }
}

// Prints the text with the program's prefix and returns 1, so callers write return fail(...) to
// end run with exit status 1.
int fail(const std::string& text)
{
    std::fprintf(stderr, "celluvia-render: %s\n", text.c_str());
    return 1;
}

// The parameter name closest to an unknown one by edit distance, ignoring case; empty when none is close.
std::string nearest_name(const celluvia::ofxhost::ParamSet& params, const std::string& name)
{
    // Lowercases byte by byte; the cast to unsigned char keeps bytes above 127 valid for tolower.
    auto lower = [](std::string s) {
        for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    // Edit distance keeping a single row: row[j] holds the previous row's value until overwritten,
    // and diagonal carries the value above and to the left. "gain" against "gian" gives 2.
    auto distance = [](const std::string& a, const std::string& b) {
        std::vector<size_t> row(b.size() + 1);
        for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
        for (size_t i = 1; i <= a.size(); ++i) {
            size_t diagonal = row[0];
            row[0] = i;
            for (size_t j = 1; j <= b.size(); ++j) {
                const size_t up = row[j];
                row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
                diagonal = up;
            }
        }
        // After the last row, row[b.size()] is the distance between the whole of a and the whole
        // of b.
        return row[b.size()];
    };
    const std::string wanted = lower(name);
    std::string best;
    // The bound is exclusive: a name is offered only within max(2, length / 3) edits. For a
    // nine-letter name the limit is 3, so "saturaton" still finds "saturation" at distance 1,
    // while an unrelated name yields an empty suggestion.
    size_t best_distance = std::max<size_t>(2, wanted.size() / 3) + 1;
    for (const auto& p : params.params()) {
        // Groups and pages are skipped because --set cannot set them.
        if (p->type() == kOfxParamTypeGroup || p->type() == kOfxParamTypePage) continue;
        const size_t d = distance(wanted, lower(p->name()));
        // The strict comparison keeps the earliest parameter among those at the same distance.
        if (d < best_distance) {
            best_distance = d;
            best = p->name();
        }
    }
    return best;
}

// %g gives at most six significant digits: 0.5 prints "0.5", 10000000 prints "1e+07".
std::string number_text(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Sets one parameter from --set; says so when its range or kind changed the value given.
celluvia::expected<void> set_parameter(Instance& instance, const std::string& name, const std::string& text)
{
    // Parameter lookup by script name; a group or page given by name is reported like an unknown
    // name, with the closest settable name suggested.
    const Param* param = instance.param(name);
    if (!param || param->type() == kOfxParamTypeGroup || param->type() == kOfxParamTypePage) {
        const std::string near = nearest_name(instance.params(), name);
        return celluvia::unexpected(celluvia::make_error(
            kOfxStatErrUnknown, "no parameter \"" + name + "\"" + (near.empty() ? "" : "; did you mean \"" + near + "\"?")));
    }
    // Push buttons carry no value to range-check, so their text goes straight to set_from_text.
    if (param->type() == kOfxParamTypePushButton) return instance.set_from_text(name, text);
    // Parses the text according to the parameter's kind; a parse error is returned as the reason
    // for --set.
    auto value = instance.parse_text(name, text);
    if (!value) return celluvia::unexpected(value.error());
    // The clamped copy serves only to tell the user that the range changed the value; set_value
    // below receives the parsed value.
    const celluvia::ofxhost::Value held = param->clamp(*value);
    if (held.numbers != value->numbers) {
        std::string now;
        for (double v : held.numbers) now += (now.empty() ? "" : ",") + number_text(v);
        const auto& p = param->props();
        // Reads bound i of a min or max property as a double, whether the property was stored as
        // ints or doubles.
        auto bound = [&](const char* key, int i) {
            const auto* b = p.find(key);
            return b->type == celluvia::ofxhost::PropertySet::Type::Int ? double(b->ints[size_t(i)])
                                                                         : b->doubles[size_t(i)];
        };
        std::string range;
        // One "min to max" per dimension present in both bounds: min (0, 0) with max (1, 2) gives
        // "0 to 1, 0 to 2".
        if (p.has(kOfxParamPropMin) && p.has(kOfxParamPropMax))
            for (int i = 0; i < std::min(p.dimension(kOfxParamPropMin), p.dimension(kOfxParamPropMax)); ++i)
                range += std::string(range.empty() ? "" : ", ") + number_text(bound(kOfxParamPropMin, i)) + " to " +
                         number_text(bound(kOfxParamPropMax, i));
        // Example: --set gain=5 on a parameter ranged 0 to 2 prints "gain takes 0 to 2; set to 2".
        std::fprintf(stderr, "celluvia-render: --set %s=%s: %s takes %s; set to %s\n", name.c_str(), text.c_str(),
                     name.c_str(), range.empty() ? "other values" : range.c_str(), now.c_str());
    }
    return instance.set_value(name, *value);
}

// The plug-in holds a frame in one device image of four floats a pixel, in one allocation; a frame
// larger than the device takes would only come back as a memory error. On host memory the plug-in
// picks from the allowed devices.
std::optional<std::string> too_large(Host& host, bool opencl, const Image& source)
{
    std::vector<celluvia::ofxhost::DeviceInfo> limits;
    if (opencl) {
        // With OpenCL only the host's own runtime device is checked; when the host has no runtime,
        // nothing is checked.
        if (auto runtime = host.opencl()) limits.push_back(celluvia::ofxhost::describe_device((*runtime)->device()));
    } else {
        // On host memory every allowed device is checked, since the plug-in may pick any of them.
        for (const auto& device : celluvia::ofxhost::list_devices())
            if (device.allowed) limits.push_back(device);
    }
    for (const auto& limit : limits) {
        const std::string size = std::to_string(source.width) + " x " + std::to_string(source.height);
        const std::string device = "the OpenCL device " + limit.name.value_or(unavailable);
        // Four floats of four bytes per pixel: 8192 x 8192 needs 1073741824 bytes.
        const size_t bytes = size_t(source.width) * size_t(source.height) * 4 * sizeof(float);
        // A max_allocation of 0 means the limit is unknown and is not checked.
        if (limit.max_allocation != 0 && bytes > limit.max_allocation)
            return "the image is " + size + " pixels; on " + device +
                   celluvia::allocation_refusal_detail(celluvia::allocation_refusal::too_large, "the frame's texture",
                                                       bytes, limit.max_allocation, limit.memory);
        if (limit.image_width == 0 || limit.image_height == 0) continue; // not known
        // Both sides must fit; a width within the limit does not excuse a height beyond it.
        if (size_t(source.width) <= limit.image_width && size_t(source.height) <= limit.image_height) continue;
        return "the image is " + size + " pixels; " + device + " takes images up to " +
               std::to_string(limit.image_width) + " x " + std::to_string(limit.image_height);
    }
    return std::nullopt;
}

// Comma-separated names, or "none" for an empty list, as used in error messages.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "none" : text;
}

// Joins with commas and "or" before the last: {a} gives "a", {a, b, c} gives "a, b or c"; empty
// gives empty text.
std::string either(const std::vector<std::string>& names)
{
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    return text;
}

// What keeps the plug-in from rendering here, as it declared itself: told before anything else is asked of
// the user, and before anything renders.
std::optional<std::string> unrenderable(const Plugin& plugin, const celluvia::ofxhost::Effect& descriptor,
                                        bool host_memory)
{
    // Without an output clip nothing could be written, so this is refused before anything else.
    if (!descriptor.clips.count(kOfxImageEffectOutputClipName))
        return std::string("the plug-in has no output clip, so it gives no image to write");
    // This host renders on host memory and with OpenCL; a plug-in that renders with neither would only
    // fail inside its render.
    if (!plugin.renders_on_host_memory() && !plugin.supports_opencl()) {
        // The modes the plug-in declared; an empty list means it gave neither a CPU nor a GPU
        // render.
        const auto modes = plugin.render_modes();
        if (modes.empty())
            return std::string("the plug-in declares no render mode (its CPU render is \"false\" and it declares no "
                               "GPU render)");
        return "the plug-in renders only with " + either(modes) +
               (modes.size() == 1 ? ", a render mode" : ", render modes") +
               " this host does not offer (it renders on host memory and with OpenCL)";
    }
    // Asked only when neither check above refused, so the plug-in does render with OpenCL here.
    if (host_memory && !plugin.renders_on_host_memory())
        return std::string("the plug-in renders only with OpenCL, not on host memory; leave out --host-memory");
    return std::nullopt;
}

// The bundle without --bundle: the one this build names while it is there (an installed copy outlives
// its build tree), else a bundle of that name where OpenFX hosts on Linux look: the folders of
// OFX_PLUGIN_PATH, then /usr/OFX/Plugins. Without one, the error names every folder searched.
std::expected<std::string, std::string> default_bundle()
{
    // Path fixed at build time; its folder is searched first, and its file name is the bundle name
    // looked for everywhere else.
    const std::filesystem::path built = CELLUVIA_DEFAULT_BUNDLE;
    const std::string name = built.filename().string();
    std::vector<std::string> folders{built.parent_path().string()};
    const char* path = std::getenv("OFX_PLUGIN_PATH");
    std::string list = path ? path : "";
    // Splits the variable at colons; the <= bound lets the piece after the last colon be handled,
    // and empty pieces from "::" or a leading colon are skipped: "a::b" gives a then b. With the
    // variable unset or empty, no folder is added.
    for (size_t start = 0; start <= list.size();) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start) folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    folders.push_back("/usr/OFX/Plugins");
    std::vector<std::string> searched;
    for (const auto& folder : folders) {
        // A folder listed twice is searched once and named once in the error.
        if (std::find(searched.begin(), searched.end(), folder) != searched.end()) continue;
        searched.push_back(folder);
        const auto bundle = std::filesystem::path(folder) / name;
        std::error_code ec;
        // A folder counts only when it holds the bundle's Linux x86-64 binary, named after the
        // bundle's stem: "Foo.ofx.bundle" is checked through
        // "Foo.ofx.bundle/Contents/Linux-x86-64/Foo.ofx". Errors such as an unreadable folder
        // count as not found.
        if (std::filesystem::is_regular_file(bundle / "Contents" / "Linux-x86-64" / built.stem(), ec))
            return bundle.string();
    }
    return std::unexpected("no bundle " + name + " in the folders searched: " + joined(searched) + "; give one with --bundle PATH");
}

// Order: device listing, output check, bundle load, plug-in choice, description in context, input
// images, instance, optional JSON, parameters, premultiplication, clip preferences, then the
// frames.
int run(const Options& o)
{
    // With --describe the device list goes into the JSON instead, keeping standard output a single
    // document.
    if (o.list_devices && !o.describe) {
        list_devices();
        if (o.files.empty()) return 0;
    }
    // A folder or format that cannot take the result is found before anything renders.
    const std::string output = o.files.empty() ? std::string() : o.files.back();
    // Checked before the bundle loads, so a bad OUTPUT fails without loading the plug-in.
    if (!output.empty())
        if (auto r = celluvia::render::check_output(output); !r) return fail(r.error().message());
    // Standard output holds the description alone: what plug-in code prints there, from its load to
    // the end of the process, goes to standard error, and the JSON to the standard output kept aside.
    int json_out = -1;
    // Flushing first sends buffered text to the real standard output; dup keeps that standard
    // output for the JSON, and dup2 then points descriptor 1 at standard error. If dup fails,
    // json_out stays -1 and the JSON goes to std::cout.
    if (o.describe) {
        std::fflush(stdout);
        json_out = dup(STDOUT_FILENO);
        if (json_out >= 0) dup2(STDERR_FILENO, STDOUT_FILENO);
    }
    // --bundle is used as given, without any search.
    const auto found = o.bundle ? std::expected<std::string, std::string>(*o.bundle) : default_bundle();
    if (!found) return fail(found.error());
    const std::string& bundle = *found;
    Host host;
    if (auto r = host.open(bundle); !r) return fail(r.error().message());
    std::vector<std::string> ids;
    for (int i = 0; i < host.plugin_count(); ++i) ids.push_back(host.plugin(i)->id());
    // Either lookup gives null when nothing matches; the two checks below tell an empty bundle
    // from a wrong identifier.
    Plugin* plugin = o.plugin.empty() ? host.plugin(0) : host.plugin(o.plugin);
    if (!plugin && ids.empty()) return fail("the bundle " + bundle + " holds no plug-in");
    if (!plugin) return fail("the bundle " + bundle + " holds no plug-in \"" + o.plugin + "\"; it holds " + joined(ids));
    // Shared index into the host's message list, carried through every report_messages call below.
    size_t seen = 0;
    if (auto r = plugin->describe(); !r) {
        report_messages(host, seen);
        return fail(r.error().message());
    }
    const auto contexts = plugin->supported_contexts();
    std::string context;
    // The outer loop is the order of preference, so the filter context wins when the plug-in
    // supports both.
    for (const char* c : {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral})
        for (const auto& s : contexts)
            if (context.empty() && s == c) context = s;
    if (context.empty()) return fail("the plug-in supports neither the filter nor the general context");
    if (auto r = plugin->describe_in_context(context); !r) {
        report_messages(host, seen);
        return fail(r.error().message());
    }

    // Images by input clip: INPUT (or the sample frame) for Source, or for the only input clip
    // when there is no Source; --clip for any input clip.
    const auto& descriptor = *plugin->context_descriptor(context);
    // A description is still given of a plug-in that cannot render here.
    const auto refusal = o.files.empty() ? std::nullopt : unrenderable(*plugin, descriptor, o.host_memory);
    // With --describe the refusal waits until the JSON has been printed.
    if (refusal && !o.describe) return fail(*refusal);
    std::vector<std::string> inputs;
    for (const auto& name : descriptor.clip_order)
        if (name != kOfxImageEffectOutputClipName) inputs.push_back(name);
    auto is_input = [&](const std::string& name) { return std::find(inputs.begin(), inputs.end(), name) != inputs.end(); };
    // Source when it is an input clip, else the only input clip, else none; with none, INPUT
    // cannot be given and every image comes from --clip.
    const std::string main_clip = is_input(kOfxImageEffectSimpleSourceClipName) ? kOfxImageEffectSimpleSourceClipName
                                  : inputs.size() == 1                           ? inputs.front()
                                                                                 : std::string();
    std::map<std::string, Image> images;
    // Each input's premultiplication, as its file says.
    std::map<std::string, std::string> alpha_states;
    for (const auto& [name, file] : o.clips) {
        if (!is_input(name))
            return fail("--clip " + name + "=" + file + ": the plug-in has no input clip \"" + name +
                        "\"; its input clips are " + joined(inputs));
        if (images.count(name)) return fail("--clip " + name + " is given twice");
        // alpha_states gets its entry before reading, for read_image to fill; a failed read ends
        // run at once.
        auto image = celluvia::render::read_image(file, &alpha_states[name]);
        if (!image) return fail(image.error().message());
        images[name] = std::move(*image);
    }
    if (o.files.size() == 2) {
        if (inputs.empty()) return fail("the plug-in takes no input image; give only OUTPUT");
        if (main_clip.empty())
            return fail("the plug-in's input clips are " + joined(inputs) +
                        "; give their images with --clip NAME=FILE instead of INPUT");
        // A clip gets one image only, whether through INPUT or --clip.
        if (images.count(main_clip))
            return fail("INPUT and --clip " + main_clip + " both give the image of the clip \"" + main_clip + "\"");
        auto image = celluvia::render::read_image(o.files.front(), &alpha_states[main_clip]);
        if (!image) return fail(image.error().message());
        images[main_clip] = std::move(*image);
    } else if (!main_clip.empty() && !images.count(main_clip)) {
        images[main_clip] = celluvia::render::sample_frame();
        alpha_states[main_clip] = kOfxImageOpaque;
    }
    // The frame's size: the main clip's image, else the first one given, else the sample's.
    const Image* frame = images.count(main_clip) ? &images[main_clip] : images.empty() ? nullptr : &images.begin()->second;
    const int width = frame ? frame->width : celluvia::render::kSampleWidth;
    const int height = frame ? frame->height : celluvia::render::kSampleHeight;

    // The clip preferences are asked for once --set is applied, as a host loading a saved project
    // does: a plug-in's preferences may follow its parameters.
    auto instance = plugin->create_instance(context, {double(width), double(height)}, {}, false);
    // An error during creation is kept, not acted on, so that --describe can still print before
    // run fails at the check further down.
    const bool error_at_creation = report_messages(host, seen);
    if (o.describe) {
        // Without an instance the parameters are the descriptor's, as the plug-in declared them.
        if (!instance)
            std::fprintf(stderr, "celluvia-render: the plug-in made no instance (%s); its parameters are shown as declared\n",
                         instance.error().message().c_str());
        // The instance's parameters when it was made, else the descriptor's.
        ordered_json j = describe(*plugin, context, instance ? (*instance)->params() : descriptor.params);
        // The list of plug-in identifiers appears only when the bundle holds more than one.
        if (ids.size() > 1) j["plugins"] = ids;
        if (o.list_devices) j["devices"] = devices_json();
        if (json_out >= 0) write_all(json_out, j.dump(2) + "\n");
        else std::cout << j.dump(2) << std::endl;
        // With files given, a description is followed by the render.
        if (o.files.empty()) return 0;
    }
    if (refusal) return fail(*refusal);
    if (!instance) return fail(instance.error().message());

    // A mandatory input without an image would come back black from most plug-ins.
    for (const auto& name : inputs)
        if (!images.count(name) && descriptor.clips.at(name)->props.get_int(kOfxImageClipPropOptional) == 0)
            return fail("the plug-in needs an image on its clip \"" + name + "\"; give it with --clip " + name + "=FILE");
    for (const auto& [name, value] : o.sets) {
        if (auto r = set_parameter(**instance, name, value); !r) {
            report_messages(host, seen);
            return fail("--set " + name + "=" + value + ": " + r.error().message());
        }
    }
    // Any error from instance creation or from setting parameters fails here, before
    // premultiplication states or clip preferences are handed over.
    if (report_messages(host, seen) || error_at_creation)
        return fail("the plug-in reported an error while its instance was made or its parameters were set");
    // Each input's premultiplication is set before the clip preferences are asked for, so the
    // plug-in's preferences can follow it.
    for (const auto& [name, state] : alpha_states)
        if (auto r = (*instance)->set_premultiplication(name, state); !r) return fail(r.error().message());
    if (auto r = (*instance)->ask_clip_preferences(); !r) {
        report_messages(host, seen);
        return fail(r.error().message());
    }

    // A plug-in that does not render with OpenCL renders on host memory, unasked.
    const bool opencl = !o.host_memory && plugin->supports_opencl();
    // Checked only for plug-ins with an OpenCL render, since the limit concerns their device
    // image; opencl decides whether the runtime device or the allowed devices are checked.
    if (plugin->supports_opencl())
        for (const auto& [name, image] : images)
            if (auto text = too_large(host, opencl, image)) return fail(*text);
    int failed_frames = 0;
    // Celluvia Tavo hands frames of these sizes back untouched, taking them for a host's interface
    // preview: one that comes back as it went in is said once, lest it pass for a rendered frame.
    const bool preview_sized = plugin->id().rfind("com.celluvia.film_tavo.", 0) == 0 &&
                               ((width == 200 && height == 180) || (width == 550 && height == 500));
    bool preview_told = false;
    // The progress line is ended before anything else is written to standard error.
    bool mid_line = false;
    // Prints the newline owed by a \r progress line, once, so the next message starts on its own
    // line.
    const auto end_line = [&mid_line] {
        if (mid_line) std::fputc('\n', stderr);
        mid_line = false;
    };
    for (int i = 0; i < o.frames; ++i) {
        const double t = o.time + i;
        // Filled with zeros, so an output the plug-in never wrote can be told apart below.
        Image out(width, height, 0.f);
        celluvia::ofxhost::RenderRequest request;
        request.time = t;
        // Pointers into images stay valid because the map is not changed during the render loop.
        for (const auto& [name, image] : images) request.clips[name] = &image;
        request.output = &out;
        request.opencl = opencl;
        request.render_scale = o.render_scale;
        request.pixel_aspect = o.pixel_aspect;
        auto r = (*instance)->render(request);
        // The progress line is closed only when something is about to be printed: a new message or
        // a failed render.
        if (host.messages().size() > seen || !r) end_line();
        const bool error = report_messages(host, seen);
        const std::string which = "frame " + std::to_string(i + 1);
        if (!r) return fail(which + ": " + r.error().message());
        // A plug-in that fails inside a render it finishes may hand back its input, or the stages that
        // worked: that frame is kept, and said. An output it never wrote is not kept.
        if (error) {
            // Every value still 0 means the plug-in wrote nothing into the output.
            const bool untouched = std::all_of(out.pixels.begin(), out.pixels.end(), [](float v) { return v == 0.f; });
            // An output equal to the main image is a pass-through; it is kept, and counted as
            // failed.
            if (frame && out.pixels == frame->pixels)
                std::fprintf(stderr, "celluvia-render: %s: the plug-in reported an error and passed the frame through "
                                     "unchanged\n", which.c_str());
            else if (untouched)
                return fail(which + ": the plug-in reported an error; nothing was written");
            else
                std::fprintf(stderr, "celluvia-render: %s: the plug-in reported an error; the frame is kept as it "
                                     "came back\n", which.c_str());
            // Counted whether the frame was kept unchanged or kept as it came back; an unwritten
            // frame has already ended run.
            ++failed_frames;
        } else if (preview_sized && !preview_told && frame && out.pixels == frame->pixels) {
            end_line();
            std::fprintf(stderr, "celluvia-render: the %d x %d frame came back unchanged: Celluvia Tavo hands frames "
                                 "of exactly 200 x 180 or 550 x 500 pixels back untouched, as hosts' interface "
                                 "previews; a frame of any other size renders\n", width, height);
            preview_told = true;
        }
        // The frame number is the start time plus i, which parse made sure is whole and fits int:
        // --time 10 --frames 3 writes frames 10, 11 and 12.
        const std::string path = o.frames_given && o.frames > 1 ? frame_path(output, static_cast<int>(o.time) + i) : output;
        // The plug-in's result in the state it declared, turned into the file's.
        const std::string given = (*instance)->premultiplication(kOfxImageEffectOutputClipName);
        const std::string wanted = celluvia::render::file_premultiplication(path, true);
        if (given == kOfxImagePreMultiplied && wanted == kOfxImageUnPreMultiplied) celluvia::ofxhost::unpremultiply(out);
        if (given == kOfxImageUnPreMultiplied && wanted == kOfxImagePreMultiplied) celluvia::ofxhost::premultiply(out);
        if (auto w = celluvia::render::write_image(path, out); !w) {
            end_line();
            return fail(w.error().message());
        }
        if (o.frames > 1) {
            // \r returns to the start of the line, so each frame overwrites the previous count,
            // e.g. "frame 3/10".
            std::fprintf(stderr, "\rframe %d/%d", i + 1, o.frames);
            std::fflush(stderr);
            mid_line = true;
        }
    }
    end_line();
    // Each frame the plug-in reported an error for is counted, however many of them came back.
    if (failed_frames > 0 && o.frames > 1)
        std::fprintf(stderr, "celluvia-render: %d of %d frames failed: the plug-in reported an error during them\n",
                     failed_frames, o.frames);
    // 3 when any frame reported an error, even if every file was written; 0 otherwise.
    return failed_frames > 0 ? 3 : 0;
}

} // namespace

// Usage errors exit with 2, other exceptions with 1 through fail, and otherwise run's status is
// returned.
int main(int argc, char** argv)
{
    try {
        return run(parse(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "celluvia-render: %s\n%s", e.text.c_str(), kUsage);
        return 2;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}
