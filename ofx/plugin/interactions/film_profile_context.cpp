/*
 * Binds the film group's host parameters to the film profile in the State. The constructor fetches
 * the parameters and fills the profile choice from the user's film storage, with option_ids_
 * holding each option's profile id by position. The selection is remembered in the hidden
 * profileHash parameter as the low 32 bits of the id's hash. A rebuild re-selects the option whose
 * hash matches, and changed_param rewrites the hash whenever the choice changes. update_state
 * resolves the chosen id at the render time into the State's film profile, together with the
 * enable switch and push/pull.
 */
#include "film_profile_context.hpp"

#include "plugin_globals.hpp"

#include "celluvia/hash.hpp"

#include <cfloat>
#include <climits>

namespace celluvia::ofx {

namespace {
constexpr const char* list_hint = "Choose Film Profile";
constexpr const char* update_text = "Check updates to download profiles";
} // namespace

// For example, a hash of 0x1234567890ABCDEF keeps 0x90ABCDEF, which is 2427178479 unsigned and
// wraps to -1867788817 as a signed 32-bit value.
int32_t low_hash_bits(uint64_t hash) { return static_cast<int32_t>(static_cast<uint32_t>(hash & 0xFFFFFFFFu)); }

FilmProfileContext::FilmProfileContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                       Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    // Without an effect there are no parameters and no list to build.
    if (effect == nullptr)
        return;
    download_button_ = fetch_push_button("filmDownloadButton");
    profile_list_ = fetch_choice("profileList");
    index_iso_ = fetch_double("indexISO");
    profile_hash_ = fetch_int("profileHash");
    enabled_ = fetch_boolean("profileEnabled");
    // Built at once, so the remembered profile is selected before the first render.
    update_film_profiles();
}

void FilmProfileContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                       OFX::ContextEnum)
{
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "profilesGroup", "Film", "Film", "Film", "Celluvia Film Profiles");

    // A hidden integer covering the full int range; changing it does not trigger a re-render.
    OFX::IntParamDescriptor* instance_id = desc.defineIntParam("instanceId");
    instance_id->setLabels("ID", "ID", "ID");
    instance_id->setDefault(0);
    instance_id->setRange(INT_MIN, INT_MAX);
    instance_id->setEvaluateOnChange(false);
    instance_id->setIsSecret(true);
    instance_id->setParent(*group);
    page->addChild(*instance_id);

    // A hidden absolute-time value that is not placed under the film group and does not trigger a
    // re-render.
    OFX::DoubleParamDescriptor* updated_at = desc.defineDoubleParam("updatedAt");
    updated_at->setLabels("Updated At", "Updated At", "Updated At");
    updated_at->setDefault(0.0);
    updated_at->setRange(0.0, DBL_MAX);
    updated_at->setDoubleType(OFX::eDoubleTypeAbsoluteTime);
    updated_at->setEvaluateOnChange(false);
    updated_at->setIsSecret(true);
    page->addChild(*updated_at);

    define_choice_param(desc, "profileList", "Profile", list_hint, page, group)->setAnimates(false);

    define_download_button(desc, "filmDownloadButton", page, group);

    // The selection survives a project reload and list rebuilds only here, as the low 32 bits of
    // the profile id's hash.
    define_selection_hash_param(desc, "profileHash", "Current Film Hash", group);

    // Push/pull runs from -2 to 2 Ev in steps of 0.01, with 0 as the default.
    define_double_param(desc, "indexISO", "Push/Pull (Ev)", "Apply Film Pull/Push Correction", page, group, 0.0, -2.0,
                        2.0, 0.01, true);

    define_boolean_param(desc, "profileEnabled", "Enable", nullptr, group,
                         default_enabled(default_state().film.enabled, edition::film_profile), true)
        ->setAnimates(false);
}

std::string FilmProfileContext::option_id(int option) const
{
    // An empty id stands for no usable option; every caller checks for it before use.
    if (option < 0 || static_cast<size_t>(option) >= option_ids_.size())
        return {};
    return option_ids_[static_cast<size_t>(option)];
}

void FilmProfileContext::update_film_profiles()
{
    if (profile_list_ == nullptr || !user())
        return;
    auto* storage = user()->get_film_storage();
    if (storage == nullptr)
        return;
    const std::vector<std::string> ids = storage->get_profiles();

    // Cleared together with the choice's options, so indices in option_ids_ keep matching the
    // choice positions.
    option_ids_.clear();
    if (profile_list_->getNOptions() > 0)
        profile_list_->resetOptions();
    // With an empty storage the list holds one disabled placeholder and the download button is
    // shown. option_ids_ stays empty, so update_state leaves the film profile as it came in.
    if (ids.empty()) {
        // One placeholder, however often an empty database is refreshed.
        profile_list_->appendOption("Update Profiles", update_text);
        profile_list_->setHint(update_text);
        profile_list_->setEnabled(false);
        if (download_button_)
            download_button_->setIsSecret(false);
        return;
    }

    profile_list_->setHint(list_hint);
    for (const std::string& id : ids) {
        auto record = storage->get_profile(id, -1);
        // A missing record is skipped for the choice and for option_ids_ alike, so the two stay
        // aligned.
        if (!record)
            continue;
        profile_list_->appendOption(record->caption, record->id);
        option_ids_.push_back(record->id);
    }
    profile_list_->setEnabled(true);

    if (profile_hash_) {
        // The hash does not animate, so it is read at time 0.
        const int32_t remembered = profile_hash_->getValueAtTime(0.0);
        for (size_t i = 0; i < option_ids_.size(); ++i)
            if (low_hash_bits(fnv1a_64(option_ids_[i])) == remembered) {
                profile_list_->setValue(static_cast<int>(i));
                break;
            }
    }
    // The default becomes the default film profile when it is installed; otherwise the choice's
    // default is left as it was.
    for (size_t i = 0; i < option_ids_.size(); ++i)
        if (option_ids_[i] == default_film_profile_id()) {
            profile_list_->setDefault(static_cast<int>(i));
            break;
        }
    if (download_button_)
        download_button_->setIsSecret(true);
}

State FilmProfileContext::changed_param(State state, const OFX::InstanceChangedArgs&, const std::string& name)
{
    // Only a change of the choice rewrites the hash. An index outside option_ids_ yields an empty
    // id and leaves the stored hash as it was.
    if (name == "profileList" && profile_list_ && profile_hash_) {
        const std::string id = option_id(profile_list_->getValue());
        if (!id.empty())
            profile_hash_->setValue(low_hash_bits(fnv1a_64(id)));
    }
    return state;
}

State FilmProfileContext::update_profiles(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    update_film_profiles();
    return state;
}

State FilmProfileContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    if (profile_list_ && user() && user()->get_film_storage()) {
        // The record is looked up again in storage on every render, so the State follows the
        // storage's current entry for the chosen id.
        const std::string id = option_id(profile_list_->getValueAtTime(t));
        // With no usable id the film profile stays as it came in, while the enable switch and
        // push/pull below are still read.
        if (!id.empty())
            if (auto record = user()->get_film_storage()->get_profile(id, -1)) {
                state.film.profile.set_cache_dir(user()->film_profiles_cache_dir());
                state.film.profile.set_profile(*record);
            }
    }
    if (enabled_)
        state.film.enabled = enabled_->getValueAtTime(t);
    read_at(index_iso_, t, state.film.iso_index);
    return state;
}

} // namespace celluvia::ofx
