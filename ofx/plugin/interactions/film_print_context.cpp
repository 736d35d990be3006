/*
 * Binds the print group, with its print-profile selector, and the colour-head group to the State's
 * print options. Each instance builds its profile list in the constructor from the built-in
 * catalogue plus the profiles in the user's print storage. The chosen entry is remembered in a
 * hidden integer as the low 32 bits of its id's hash, and each rebuild re-selects the option whose
 * hash matches. changed_param keeps that hash current and keeps the three colour-head sliders
 * ganged, but only for user edits. update_state reads every value at the render time and turns the
 * chosen entry into the print profile and the film and print flags.
 */
#include "film_print_context.hpp"

#include "film_profile_context.hpp"
#include "plugin_globals.hpp"

#include "celluvia/hash.hpp"
#include "celluvia/platform/file.hpp"

#include <unistd.h>

namespace celluvia::ofx {

namespace {

// Set again on every rebuild, so the option text never builds up in the hint.
constexpr const char* list_hint = "Choose Print Profile";

} // namespace

const std::vector<PrintProfileEntry>& builtin_print_profiles()
{
    // Fields in order: id, name, path, hash, builtin, compensate_paper, normalize_film,
    // target_white, cineon_print_space. The hash stays 0 here; build_list fills it in from the id.
    static const std::vector<PrintProfileEntry> entries = {
        {"linear", "Linear", "", 0, true, false, true, false, false},
        {"cineon:film-log", "Cineon Film Log", "", 0, true, true, false, false, true},
        {"kodak:endura-glossy:paper", "Kodak Endura Glossy Paper", "", 0, true, false, false, false, false},
    };
    return entries;
}

FilmPrintContext::FilmPrintContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                   Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    // Without an effect there are no parameters and no list to build.
    if (effect == nullptr)
        return;
    exposure_ = fetch_double("printCorrectionExposure");
    contrast_ = fetch_double("printCorrectionContrast");
    color_density_ = fetch_double("printCorrectionColorDensity");
    saturation_ = fetch_double("printCorrectionSaturation");
    film_emulation_ = fetch_boolean("printCorrectionFilmEmulation");
    profile_list_ = fetch_choice("printProfileList");
    profile_hash_ = fetch_int("printProfileHash");
    index_iso_ = fetch_double("printIndexISO");
    print_enabled_ = fetch_boolean("printCorrectionEnabled");
    yellow_ = fetch_double("slideColorHeadYellow");
    magenta_ = fetch_double("slideColorHeadMagenta");
    cyan_ = fetch_double("slideColorHeadCyan");
    preserve_exposure_ = fetch_double("colorHeadPreserveExposure");
    impact_ = fetch_double("colorHeadImpact");
    color_head_enabled_ = fetch_boolean("colorHeadEnabled");
    gang_ = fetch_boolean("colorHeadGang");
    download_button_ = fetch_push_button("printDownloadButton");
    // Built at once, so the selection stored in printProfileHash is restored before the first
    // render reads profile_list_.
    update_print_profiles();
}

void FilmPrintContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                     OFX::ContextEnum)
{
    const State::Print& p = default_state().print_options;
    const int32_t mask = edition_mask();

    // Film breath alone still needs the print parameters, because the time curves write print
    // exposure and tonal contrast, so the group is declared and then hidden at 418.
    if (edition::has(mask, edition::print_corrections | edition::film_breath)) {
        OFX::GroupParamDescriptor* group =
            define_group_param(desc, "printCorrectionGroup", "Print", "Print", "Print", "Print Options");
        // The selector, the download button, target white and the hidden hash exist only when the
        // edition includes print media; the other methods check these pointers for null.
        if (edition::has(mask, edition::print_media)) {
            define_choice_param(desc, "printProfileList", "Profile", list_hint, page, group)->setAnimates(false);
            define_download_button(desc, "printDownloadButton", page, group);
            define_double_param(desc, "printIndexISO", "Target White", "Target White", page, group, 0.0, -2.0, 2.0,
                                0.01, true);
            define_selection_hash_param(desc, "printProfileHash", "Current Print Hash", group);
        }
        define_double_param(desc, "printCorrectionExposure", "Exposure (Ev)",
                            "Apply film positive slide Exposure correction", page, group, p.exposure, -3.0, 3.0, 0.01,
                            true);
        define_ranged_param(desc, "printCorrectionContrast", "Tonal Contrast",
                            "Apply film positive slide Contrast correction", page, group, p.tonal_contrast);
        define_ranged_param(desc, "printCorrectionColorDensity", "Color Density",
                            "Apply film positive slide Color Density correction", page, group, p.color_density);
        define_ranged_param(desc, "printCorrectionSaturation", "Saturation", "Apply film saturation correction",
                            page, group, p.saturation);
        define_boolean_param(desc, "printCorrectionFilmEmulation", "Analogue Range Limiter", page, group,
                             p.print_film_emulation, true)
            ->setAnimates(false);
        define_boolean_param(desc, "printCorrectionEnabled", "Enable", page, group, p.enabled, true)
            ->setAnimates(false);
        if (!edition::has(mask, edition::print_corrections))
            group->setIsSecret(true);
    }

    // The same pattern applies to the colour head: film breath needs the yellow, magenta and cyan
    // sliders, and the group is hidden at 441 unless the colour head itself is part of the
    // edition.
    if (edition::has(mask, edition::color_head | edition::film_breath)) {
        const State::ColorHead& h = p.color_head;
        OFX::GroupParamDescriptor* group =
            define_group_param(desc, "colorHeadGroup", "Color Head", "YMC CH", "Color Head", "YMC Color Head");
        define_ranged_param(desc, "slideColorHeadYellow", "Yellow - Blue", "Apply Yellow Filter",
                            page, group, h.yellow);
        define_ranged_param(desc, "slideColorHeadMagenta", "Magenta - Green", "Apply Magenta Filter",
                            page, group, h.magenta);
        define_ranged_param(desc, "slideColorHeadCyan", "Cyan - Red", "Apply Cyan Filter", page, group, h.cyan);
        OFX::BooleanParamDescriptor* gang =
            define_boolean_param(desc, "colorHeadGang", "Gang", page, group, h.colors_gang, true);
        gang->setLabels("Gang", "Gang", "Gang Filters");
        gang->setAnimates(false);
        define_ranged_param(desc, "colorHeadPreserveExposure", "Preserve Exposure", "Preserve Exposure",
                            page, group, h.preserve_exposure);
        define_ranged_param(desc, "colorHeadImpact", "Impact", "CH Impact", page, group, h.blending.opacity);
        define_boolean_param(desc, "colorHeadEnabled", "Enable", page, group,
                             default_enabled(h.enabled, edition::color_head), true)
            ->setLabels("Enable", "Enable", "Enable Color Head");
        if (!edition::has(mask, edition::color_head))
            group->setIsSecret(true);
    }
}

std::vector<PrintProfileEntry> FilmPrintContext::build_list(bool& found) const
{
    std::vector<PrintProfileEntry> list;
    for (PrintProfileEntry entry : builtin_print_profiles()) {
        // Non-built-in catalogue entries are resolved inside the bundle's resources and skipped
        // when check_file_access returns non-zero. Every shown catalogue entry is built in, so
        // none of them take this branch.
        if (!entry.builtin && !entry.path.empty()) {
            entry.path = bundle_path() + "/Contents/Resources/mlut/" + entry.path;
            if (check_file_access(entry.path, R_OK))
                continue;
        }
        // This hash is what the list stores as the option's label, and its low 32 bits are what
        // printProfileHash keeps.
        entry.hash = fnv1a_64(entry.id);
        list.push_back(std::move(entry));
    }
    // Reset before the storage check, so a user without print storage reports that nothing was
    // found.
    found = false;
    auto* storage = user() ? user()->get_print_storage() : nullptr;
    if (storage == nullptr)
        return list;
    for (const std::string& id : storage->get_profiles()) {
        auto record = storage->get_profile(id, -1);
        if (!record)
            continue;
        found = true;
        // Installed profiles are not built in, compensate for paper, allow the target-white
        // control and do not normalise the film or use the Cineon print space.
        PrintProfileEntry entry{record->id, record->caption, record->local_path, fnv1a_64(record->id),
                                false,      true,            false,              true,
                                false};
        // Each insert goes before the current last entry, so the order of storage is kept and the
        // last built-in stays at the end. With installed A and B the list reads Linear, Cineon
        // Film Log, A, B, Kodak Endura Glossy Paper.
        list.insert(list.empty() ? list.end() : list.end() - 1, std::move(entry));
    }
    return list;
}

void FilmPrintContext::update_print_profiles()
{
    if (profile_list_ == nullptr || profile_hash_ == nullptr || !user())
        return;
    bool found = false;
    profiles_ = build_list(found);
    // Once any installed profile has been read, the download button is hidden; otherwise it is
    // shown.
    if (download_button_)
        download_button_->setIsSecret(found);

    // Read before the options are reset and rebuilt, so the remembered selection survives the
    // rebuild.
    const int32_t stored = profile_hash_->getValue();
    if (profile_list_->getNOptions() > 0)
        profile_list_->resetOptions();
    // The option lines would pile up in the hint over refreshes.
    profile_list_->setHint(list_hint);
    int remembered = -1;
    for (size_t i = 0; i < profiles_.size(); ++i) {
        const PrintProfileEntry& entry = profiles_[i];
        profile_list_->appendOption(entry.name, std::to_string(entry.hash));
        // The loop does not stop at a match, so if two entries share the same low 32 bits, the
        // later one ends up selected.
        if (low_hash_bits(entry.hash) == stored) {
            profile_list_->setValue(static_cast<int>(i));
            remembered = static_cast<int>(i);
        }
    }
    profile_list_->setEnabled(true);
    if (profile_list_->getNOptions() > 0) {
        // The default is the first entry, which is Linear whenever the built-ins are listed.
        profile_list_->setDefault(0);
        // Target white is editable only if the remembered profile supports it. With no match, its
        // enabled state is left as it was.
        if (remembered >= 0 && index_iso_)
            index_iso_->setEnabled(profiles_[static_cast<size_t>(remembered)].target_white);
    }
}

State FilmPrintContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // The setValue calls below come back as plugin edits and stop here, so ganged sliders do not
    // bounce back and forth.
    if (args.reason != OFX::eChangeUserEdit)
        return state;
    const bool gang = gang_ ? gang_->getValue() : false;
    const State::ColorHead& d = default_state().print_options.color_head;
    auto set = [](OFX::DoubleParam* param, double value) {
        if (param)
            param->setValue(value);
    };
    if (name == "colorHeadGang") {
        // Switching the gang on resets all three filters to their defaults; switching it off
        // leaves them where they are.
        if (gang) {
            set(yellow_, d.yellow.value);
            set(magenta_, d.magenta.value);
            set(cyan_, d.cyan.value);
        }
    } else if (name == "slideColorHeadYellow" || name == "slideColorHeadMagenta" || name == "slideColorHeadCyan") {
        OFX::DoubleParam* moved = name == "slideColorHeadYellow" ? yellow_
            : name == "slideColorHeadMagenta"                    ? magenta_
                                                                 : cyan_;
        if (gang && moved) {
            // For example, with the gang on, dragging yellow to 0.2 sets magenta and cyan to 0.2
            // as well.
            const double v = moved->getValueAtTime(args.time);
            for (OFX::DoubleParam* other : {yellow_, magenta_, cyan_})
                if (other != moved)
                    set(other, v);
        }
    } else if (name == "printProfileList" && profile_list_ && profile_hash_ && !profiles_.empty()) {
        const int i = profile_list_->getValue();
        if (i >= 0 && static_cast<size_t>(i) < profiles_.size()) {
            const PrintProfileEntry& entry = profiles_[static_cast<size_t>(i)];
            // Only the low 32 bits fit the integer parameter; update_print_profiles compares
            // against the same bits.
            profile_hash_->setValue(low_hash_bits(entry.hash));
            if (index_iso_)
                index_iso_->setEnabled(entry.target_white);
        }
    }
    return state;
}

State FilmPrintContext::update_profiles(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    // Rebuilds the list from the current storage and re-selects the remembered profile.
    update_print_profiles();
    return state;
}

State FilmPrintContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Print& p = state.print_options;
    read_at(exposure_, t, p.exposure);
    read_at(index_iso_, t, p.print_media.iso_index);
    read_at(contrast_, t, p.tonal_contrast.value);
    read_at(color_density_, t, p.color_density.value);
    read_at(saturation_, t, p.saturation.value);
    // These switches do not animate, so their current value is read rather than the value at time
    // t.
    p.print_film_emulation = film_emulation_ ? film_emulation_->getValue() : false;
    p.enabled = print_enabled_ ? print_enabled_->getValue() : false;
    read_at(preserve_exposure_, t, p.color_head.preserve_exposure.value);
    read_at(impact_, t, p.color_head.blending.opacity.value);
    if (color_head_enabled_)
        p.color_head.enabled = color_head_enabled_->getValue();
    if (gang_)
        p.color_head.colors_gang = gang_->getValue();
    // The three filters are read as stored; ganging happens only when they are edited, in
    // changed_param.
    read_at(yellow_, t, p.color_head.yellow.value);
    read_at(magenta_, t, p.color_head.magenta.value);
    read_at(cyan_, t, p.color_head.cyan.value);

    if (profile_list_) {
        const int i = profile_list_->getValue();
        // A selection outside the list marks the print profile as missing and leaves the film and
        // print flags from the incoming State.
        if (i < 0 || static_cast<size_t>(i) >= profiles_.size()) {
            p.print_media.profile.is_exist = false;
        } else {
            const PrintProfileEntry& entry = profiles_[static_cast<size_t>(i)];
            State::CLutFile& profile = p.print_media.profile;
            // A built-in entry, or one without a path, has no table, so the profile goes back to
            // an empty CLutFile.
            if (entry.builtin || entry.path.empty()) {
                profile = State::CLutFile{};
            } else {
                profile.set_cache_dir(user() ? user()->print_profiles_cache_dir() : std::string());
                profile.set_profile(entry.id, entry.path);
                profile.is_exist = true;
            }
            // The chosen entry's flags are applied to the film and print stages even when it
            // carries no table.
            state.film.profile.normalize = entry.normalize_film;
            state.film.compensate_paper = entry.compensate_paper;
            p.cineon_print_space = entry.cineon_print_space;
        }
    }
    return state;
}

} // namespace celluvia::ofx
