/*
 * Turns a State into a JSON document and writes it to a fresh, locked temporary file.
 * save_state_json works on a copy of the state. It resolves the film, print and camera profile
 * references against the user's storages, then Writer walks the copy member by member into a
 * cereal JSON archive. Writer records each record type's class version only at the first object of
 * that type. write_state_file builds the whole document in memory first, so a failed lookup
 * creates no file. It then clears matching leftovers, creates a uniquely named file exclusively,
 * locks it, writes it in full and hands back the path together with the shared descriptor.
 */
#include "celluvia/state/state_file.hpp"

#include <cereal/archives/json.hpp>

#include "celluvia/platform/file.hpp"
#include "celluvia/state/class_versions.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <typeindex>
#include <unistd.h>

namespace celluvia {

namespace {

// Writes the document member by member, as the archive's versioned records would: an object's
// class version comes first, only at the first object of its type.
class Writer {
public:
    // Holds only a reference, so the archive must outlive the Writer.
    explicit Writer(cereal::JSONOutputArchive& archive) : ar(archive) {}

    // The name has to be set before startNode, because that is what gives the new object its key.
    // `seen` lives in this Writer, so the version appears once per type in each document. For
    // example, "film" carries the FilmProfile version and the later "print_media" does not.
    template <class Record>
    void begin(const char* name)
    {
        ar.setNextName(name);
        ar.startNode();
        if (seen.insert(std::type_index(typeid(Record))).second)
            ar(cereal::make_nvp("cereal_class_version", static_cast<std::uint32_t>(state_class_version<Record>)));
    }

    // Opens an object that has no version record of its own, for groups that are not a versioned
    // type.
    void begin_plain(const char* name)
    {
        ar.setNextName(name);
        ar.startNode();
    }

    void end() { ar.finishNode(); }

    void value(const char* name, bool v) { ar(cereal::make_nvp(name, v)); }
    void value(const char* name, int v) { ar(cereal::make_nvp(name, v)); }
    void value(const char* name, std::uint32_t v) { ar(cereal::make_nvp(name, v)); }
    void value(const char* name, std::uint64_t v) { ar(cereal::make_nvp(name, v)); }
    // Each float is widened to double before it reaches the archive.
    void value(const char* name, float v) { ar(cereal::make_nvp(name, static_cast<double>(v))); }
    void value(const char* name, const std::string& v) { ar(cereal::make_nvp(name, v)); }

    // A RangedValue is always a plain object holding value, min and max, never a versioned one.
    void ranged(const char* name, const RangedValue& r)
    {
        begin_plain(name);
        value("value", r.value);
        value("min", r.min);
        value("max", r.max);
        end();
    }

    // The version is keyed on the Triple type. Of several triples of one type (blacks and whites,
    // or the grain triples), only the first carries it.
    template <class Triple>
    void triple(const char* name, const Triple& t)
    {
        begin<Triple>(name);
        value("value", t.value);
        value("min", t.min);
        value("max", t.max);
        end();
    }

    // Writes the id and hashes as they stand. In save_state_json these are written only after the
    // references have been resolved.
    void profile(const char* name, const State::CLutFile& p)
    {
        begin_plain(name);
        value("id", p.get_id());
        value("is_exist", p.is_exist);
        value("normalize", p.normalize);
        value("id_hash", p.id_hash);
        value("path_hash", p.path_hash);
        value("cache_dir_hash", p.cache_dir_hash);
        end();
    }

    // Always named "mask_view", so each caller can hold only one of them.
    void mask_view(const State::MaskView& m)
    {
        begin_plain("mask_view");
        value("mode", m.mode);
        value("level", m.level);
        end();
    }

    void time_curve(const char* name, const State::TimeCurve& c)
    {
        begin<State::TimeCurve>(name);
        ranged("impact", c.impact);
        end();
    }

    // Every begin needs one matching end. Here exposure and camera are closed one after the other
    // before ca_reduction opens.
    void input(const State::Input& in)
    {
        begin<State::Input>("input");
        value("include", in.include);
        value("enabled", in.enabled);
        value("space.type", in.space.type);
        value("space.id", in.space.id);
        value("space.name", in.space.name);
        value("space.expandable", in.space.expandable);
        value("space.transform_func.is_identity", in.space.transform_func.is_identity);
        value("space.transform_lut.is_identity", in.space.transform_lut.is_identity);

        begin<State::Camera>("camera");
        value("include", in.camera.include);
        value("enabled", in.camera.enabled);
        profile("profile", in.camera.profile);
        begin<State::Camera::Exposure>("exposure");
        value("enabled", in.camera.exposure.enabled);
        value("compensation", in.camera.exposure.compensation);
        value("min", in.camera.exposure.min);
        value("max", in.camera.exposure.max);
        value("delim", in.camera.exposure.delim);
        end();
        end();

        begin<State::CAReduction>("ca_reduction");
        value("include", in.ca_reduction.include);
        value("enabled", in.ca_reduction.enabled);
        value("basic_size", in.ca_reduction.basic_size);
        ranged("amount", in.ca_reduction.amount);
        ranged("details", in.ca_reduction.details);
        end();

        // The white balance is written only when Input's declared version is 2 or more, so the
        // members always match the version number the document records.
        if constexpr (state_class_version<State::Input> >= 2) {
            begin<State::WhiteBalance>("wb");
            ranged("temperature", in.wb.temperature);
            ranged("tint", in.wb.tint);
            end();
        }
        end();
    }

    void film_profile(const char* name, const State::FilmProfile& f)
    {
        begin<State::FilmProfile>(name);
        value("include", f.include);
        value("enabled", f.enabled);
        value("iso_index", f.iso_index);
        ranged("compression_impact", f.compression_impact);
        value("compression_enabled", f.compression_enabled);
        profile("profile", f.profile);
        // Like the white balance, compensate_paper appears only when its record's version allows
        // it.
        if constexpr (state_class_version<State::FilmProfile> >= 2) value("compensate_paper", f.compensate_paper);
        end();
    }

    void expand(const State::Expand& e)
    {
        begin<State::Expand>("expand");
        value("enabled", e.enabled);
        value("auto_enabled", e.auto_enabled);
        triple("blacks", e.blacks);
        triple("whites", e.whites);
        value("value.mode", e.value.mode);
        value("value.impact", e.value.impact);
        begin_plain("clipping");
        value("low", e.clipping.low);
        value("high", e.clipping.high);
        end();
        end();
    }

    void print(const State::Print& p)
    {
        begin<State::Print>("print_options");
        value("enabled", p.enabled);
        film_profile("print_media", p.print_media);
        value("print_density", p.print_density);
        value("exposure", p.exposure);
        ranged("tonal_contrast", p.tonal_contrast);
        ranged("color_density", p.color_density);
        ranged("saturation", p.saturation);
        value("print_film_emulation", p.print_film_emulation);
        value("print_model", p.print_model);

        // color_head and its nested blending are closed before cineon_print_space, so that value
        // lands in print_options itself.
        const auto& h = p.color_head;
        begin<State::ColorHead>("color_head");
        value("enabled", h.enabled);
        ranged("yellow", h.yellow);
        ranged("magenta", h.magenta);
        ranged("cyan", h.cyan);
        ranged("preserve_exposure", h.preserve_exposure);
        begin<State::ColorHead::Blending>("blending");
        value("mode", h.blending.mode);
        ranged("opacity", h.blending.opacity);
        end();
        value("preserve_density", h.preserve_density);
        value("colors_gang", h.colors_gang);
        end();

        if constexpr (state_class_version<State::Print> >= 2) value("cineon_print_space", p.cineon_print_space);
        end();
    }

    void grain(const State::Grain& g)
    {
        begin<State::Grain>("grain_options");
        value("include", g.include);
        value("enabled", g.enabled);
        begin_plain("canvas_size");
        value("width", g.canvas_size.width);
        value("height", g.canvas_size.height);
        end();
        triple("scale", g.scale);
        triple("amount", g.amount);
        triple("shadows", g.shadows);
        triple("midtones", g.midtones);
        triple("highlights", g.highlights);
        triple("color", g.color);
        value("cluster_size", g.cluster_size);
        value("rotation", g.rotation);
        value("is_colored", g.is_colored);
        value("is_clustered", g.is_clustered);
        // The resolution members are written only when Grain's declared version is 2 or more.
        if constexpr (state_class_version<State::Grain> >= 2) {
            ranged("resolution_factor", g.resolution_factor);
            value("resolution_type", g.resolution_type);
        }
        end();
    }

    void bloom(const State::Bloom& b)
    {
        begin<State::Bloom>("bloom_options");
        value("include", b.include);
        value("enabled", b.enabled);
        mask_view(b.mask_view);
        value("basic_size", b.basic_size);
        ranged("lights_mask_level", b.lights_mask_level);
        begin_plain("edges_mask");
        value("edge_radius", b.edges_mask.edge_radius);
        value("edge_width", b.edges_mask.edge_width);
        value("edge_strength", b.edges_mask.edge_strength);
        ranged("details_radius", b.edges_mask.details_radius);
        end();
        begin_plain("bloom");
        begin_plain("thresholds");
        value("upper_value", b.bloom.thresholds.upper_value);
        value("min", b.bloom.thresholds.min);
        value("max", b.bloom.thresholds.max);
        end();
        ranged("diffusion_amount", b.bloom.diffusion_amount);
        ranged("brightness_amplify", b.bloom.brightness_amplify);
        begin_plain("inverse_mask");
        value("edge_radius", b.bloom.inverse_mask.edge_radius);
        end();
        end();
        ranged("falloff", b.falloff);
        ranged("saturation", b.saturation);
        ranged("impact", b.impact);
        end();
    }

    void halation(const State::Halation& h)
    {
        begin<State::Halation>("halation_options");
        value("include", h.include);
        value("enabled", h.enabled);
        value("basic_size", h.basic_size);
        mask_view(h.mask_view);
        begin_plain("exposure");
        ranged("threshold", h.exposure.threshold);
        ranged("low", h.exposure.low);
        ranged("high", h.exposure.high);
        end();
        ranged("local_diffusion", h.local_diffusion);
        ranged("hue", h.hue);
        ranged("power", h.power);
        ranged("blue_compensation", h.blue_compensation);
        ranged("global_diffusion", h.global_diffusion);
        ranged("opacity", h.opacity);
        end();
    }

    void vignette(const State::Vignette& v)
    {
        begin<State::Vignette>("vignette_options");
        value("include", v.include);
        value("enabled", v.enabled);
        mask_view(v.mask_view);
        begin_plain("gradient");
        ranged("value0", v.gradient.value0);
        ranged("value1", v.gradient.value1);
        end();
        ranged("exposure", v.exposure);
        begin_plain("position");
        begin_plain("coord");
        value("value0", v.position.coord.value0);
        value("value1", v.position.coord.value1);
        end();
        value("in_progress", v.position.in_progress);
        end();
        ranged("ratio", v.ratio);
        ranged("opacity", v.opacity);
        end();
    }

    void film_breath(const State::FilmBreath& f)
    {
        begin<State::FilmBreath>("film_breath");
        value("enabled", f.enabled);
        value("period", f.period);
        value("length", f.length);
        // The first time_curve in the document is exposure here, so it carries the TimeCurve
        // version. contrast, color and gate_weave's three curves do not.
        time_curve("exposure", f.exposure);
        time_curve("contrast", f.contrast);
        time_curve("color", f.color);
        ranged("impact", f.impact);
        end();
    }

    void gate_weave(const State::GateWeave& g)
    {
        begin<State::GateWeave>("gate_weave");
        value("enabled", g.enabled);
        value("auto_zoom", g.auto_zoom);
        value("period", g.period);
        value("length", g.length);
        value("scale", g.scale);
        value("translate_x", g.translate_x);
        value("translate_y", g.translate_y);
        value("angle", g.angle);
        time_curve("translate_curve_x", g.translate_curve_x);
        time_curve("translate_curve_y", g.translate_curve_y);
        time_curve("rotate", g.rotate);
        ranged("impact", g.impact);
        end();
    }

    void output(const State::Output& o)
    {
        begin<State::Output>("output");
        begin<State::FalseColors>("false_colors");
        value("enabled", o.false_colors.enabled);
        end();
        ranged("opacity", o.opacity);
        end();
    }

    void export_options(const State::Export& e)
    {
        begin<State::Export>("export_options");
        value("options.resolution", e.options.resolution);
        value("enabled.grain", e.enabled.grain);
        value("enabled.bloom", e.enabled.bloom);
        value("enabled.halation", e.enabled.halation);
        value("enabled.vignette", e.enabled.vignette);
        value("enabled.auto_expand", e.enabled.auto_expand);
        value("enabled.film_breath", e.enabled.film_breath);
        value("enabled.gate_weave", e.enabled.gate_weave);
        value("enabled.camera_profile", e.enabled.camera_profile);
        end();
    }

    // The root object. The order of these calls fixes the member order in the JSON and decides
    // which occurrence of a shared type carries its version.
    void state(const State& s)
    {
        begin<State>("state");
        value("enabled", s.enabled);
        input(s.input);
        film_profile("film", s.film);
        expand(s.expand);
        print(s.print_options);
        grain(s.grain_options);
        bloom(s.bloom_options);
        halation(s.halation_options);
        vignette(s.vignette_options);
        film_breath(s.film_breath);
        gate_weave(s.gate_weave);
        output(s.output);
        export_options(s.export_options);
        end();
    }

private:
    cereal::JSONOutputArchive& ar;
    // The record types already given a version in this document.
    std::set<std::type_index> seen;
};

// True only for a non-empty run of ASCII digits, so signs, spaces and an empty string are refused.
bool is_decimal(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only what write_state_file names its files: the container's name, "_", the unix time, an optional
// "_" and number, ".cvpreset". A preset the user saved under another name there is no leftover.
bool is_state_file_name(std::string_view name, std::string_view name_start)
{
    // name_start ends in '_' and the extension holds no '_', so a name that passes both tests is
    // at least as long as the two together. The length in the next substr therefore never wraps.
    constexpr std::string_view extension = ".cvpreset";
    if (!name.starts_with(name_start) || !name.ends_with(extension)) return false;
    name = name.substr(name_start.size(), name.size() - name_start.size() - extension.size());
    const size_t separator = name.find('_');
    // With name_start "app_": "app_123.cvpreset" leaves "123", which passes. "app_123_4.cvpreset"
    // splits into "123" and "4", which passes. "app_1_2_3.cvpreset" leaves "2_3" after the first
    // '_', which fails. "app_.cvpreset" leaves an empty string, which fails.
    if (separator == std::string_view::npos) return is_decimal(name);
    return is_decimal(name.substr(0, separator)) && is_decimal(name.substr(separator + 1));
}

} // namespace

Error save_state_json(const State& state, std::ostream& out, platform::User& user)
{
    // Errors the archive or the storages throw become an Error with code 400 and the exception's
    // text.
    try {
        // Nothing reaches the stream before the first value, so an early return leaves it empty.
        auto archive = std::make_unique<cereal::JSONOutputArchive>(out, cereal::JSONOutputArchive::Options::Default());
        // Resolution changes only this copy, so the caller's state is never touched.
        State copy = state;

        auto& film = copy.film.profile;
        // A film profile that is not in the film database is not an error. It is written with
        // is_exist false.
        if (auto record = user.get_film_storage()->get_profile(film.get_id(), -1)) {
            film.set_cache_dir(user.film_profiles_cache_dir());
            film.set_profile(*record);
            film.is_exist = true;
        } else {
            film.is_exist = false;
        }

        auto& print = copy.print_options.print_media.profile;
        // A print profile is looked up only when it is already marked as existing. A lookup that
        // fails clears the mark instead of failing the save.
        if (print.is_exist) {
            if (auto record = user.get_print_storage()->get_profile(print.get_id(), -1)) {
                print.set_cache_dir(user.print_profiles_cache_dir());
                print.set_profile(*record);
                print.is_exist = true;
            } else {
                print.is_exist = false;
            }
        }

        // Only camera streams need their camera profile. A missing one returns the storage's error
        // before the Writer runs, so the stream gets nothing.
        if (copy.input.space.type == CLVA_Camera) {
            auto& camera = copy.input.camera.profile;
            camera.set_cache_dir(user.camera_profiles_cache_dir());
            auto record = user.get_camera_storage()->get_profile(camera.get_id(), -1);
            if (!record) return record.error();
            camera.set_profile(*record);
        }

        Writer writer(*archive);
        writer.state(copy);
        // Destroying the archive writes the closing brace. This must happen before the flush and
        // the stream check below, or the document would be cut short.
        archive.reset(); // ends the outer object
    } catch (const std::exception& e) {
        return make_error(400, e.what());
    }
    // A stream failure that raised no exception still shows up in the stream's state, and is
    // returned as an error here.
    out.flush();
    if (!out) return make_error(400, "state file could not be written");
    return ok();
}

expected<StateFile> write_state_file(const State& state, platform::User& user)
{
    // The document is built completely before any file exists. A failed profile lookup therefore
    // returns early, with no file created and no leftovers removed.
    std::ostringstream text;
    if (Error e = save_state_json(state, text, user)) return unexpected(e);
    const std::string document = std::move(text).str();

    const std::string name_start = user.get_container_name() + "_";
    // The predicate limits removal to names in this container's own naming pattern. Presets saved
    // under other names are never candidates.
    remove_stale_files(temp_directory(), [&name_start](std::string_view name) {
        return is_state_file_name(name, name_start);
    });
    // The time is in whole seconds, so two exports within one second share a prefix and the second
    // one gets a numbered suffix.
    const std::string prefix = temp_directory() + "/" + name_start +
                               std::to_string(static_cast<long long>(std::time(nullptr)));
    std::string path;
    int fd = -1;
    // Tries prefix.cvpreset, then prefix_1.cvpreset and so on up to prefix_99.cvpreset. Only
    // EEXIST moves on to the next name; any other error stops at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        path = prefix;
        if (attempt) {
            path += '_';
            path += std::to_string(attempt);
        }
        path += ".cvpreset";
        // O_EXCL fails if the name already exists, and O_NOFOLLOW refuses a symbolic link as the
        // final component. O_CLOEXEC means the descriptor is not inherited across exec unless that
        // flag is cleared.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    // After all hundred names are taken, errno is still EEXIST and the message names the last path
    // tried.
    if (fd < 0)
        return unexpected(make_error(400, error_text("state file %s could not be created: %s", path.c_str(), std::strerror(errno))));
    // The lock is taken before any byte is written.
    lock_file(fd);
    // The descriptor closes when the last copy of this pointer goes. On the failure path below,
    // that happens as the function returns.
    auto lock = std::shared_ptr<const int>(new int(fd), [](const int* held) {
        ::close(*held);
        delete held;
    });

    size_t written = 0;
    int failure = 0;
    // Loops because write may store only part of the buffer. An interrupted call is retried. A
    // call that writes 0 bytes counts as EIO, so the loop cannot spin forever.
    while (written < document.size()) {
        const ssize_t n = ::write(fd, document.data() + written, document.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failure = n < 0 ? errno : EIO;
            break;
        }
        written += static_cast<size_t>(n);
    }
    // The partial file is unlinked while it is still locked, and the descriptor is closed when
    // `lock` goes out of scope.
    if (failure) {
        ::unlink(path.c_str());
        return unexpected(make_error(400, error_text("state file %s could not be written: %s", path.c_str(), std::strerror(failure))));
    }
    return StateFile{path, std::move(lock)};
}

} // namespace celluvia
