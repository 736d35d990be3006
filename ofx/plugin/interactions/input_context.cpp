/*
 * Manages the input stage: the source stream choice, the camera vendor, model and format cascade
 * backed by the user's camera storage, and the exposure, white balance and defringe sliders, which
 * it turns into State::Input at render. The three camera choices are rebuilt from the database
 * each time, so the selection is kept as record ids in three hidden persistent string parameters
 * instead of as choice indexes. fill_choice maps those ids back to option numbers and records the
 * id behind each option. changed_param stores the chosen id, clears the ids below it and refills
 * the choices. update_state looks up the chosen format by its FNV-1a hash to set the camera
 * profile and film compression.
 */
#include "input_context.hpp"

#include "plugin_globals.hpp"

#include "celluvia/hash.hpp"

namespace celluvia::ofx {

namespace {

// The StreamSpace type that marks the camera source. Only that stream uses the vendor, model and
// format choices and the camera profile.
constexpr int camera_stream_type = 30;

// Builds a fresh stream list from the plugin globals. define_params builds its own list, and each
// instance keeps one in streams_.
std::shared_ptr<processor::ofx::StreamInputOfx> make_stream_list()
{
    return std::make_shared<processor::ofx::StreamInputOfx>(stream_variant(), lut_streams_enabled(),
                                                            camera_stream_allowed());
}

// A missing string parameter reads as empty, which the callers treat as nothing selected.
std::string text_value(OFX::StringParam* param) { return param ? param->getValue() : std::string(); }

void set_text(OFX::StringParam* param, const std::string& text)
{
    if (param)
        param->setValue(text);
}

} // namespace

// streams_ is built even without an instance, so selected_stream always has a list to search.
InputContext::InputContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect), streams_(make_stream_list())
{
    if (effect == nullptr)
        return;
    enabled_ = fetch_boolean("inputEnabled");
    ca_amount_ = fetch_double("cameraCAReductionAmount");
    ca_details_ = fetch_double("cameraCAReductionDetails");
    temperature_ = fetch_double("inputTemperature");
    tint_ = fetch_double("inputTint");
    exposure_comp_ = fetch_double("cameraExposureComp");
    source_ = fetch_str_choice("inputSource");
    vendor_ = fetch_choice("inputVendor");
    model_ = fetch_choice("inputModel");
    format_ = fetch_choice("inputFormat");
    download_button_ = fetch_push_button("cameraDownloadButton");
    vendor_id_ = fetch_string("inputVendorId");
    model_id_ = fetch_string("inputModelId");
    format_id_ = fetch_string("inputFormatId");
    // Fills the camera choices at once, so a reopened project shows the vendor, model and format
    // kept in the hidden id parameters.
    update_camera_profiles();
}

InputContext::~InputContext() = default;

void InputContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc, OFX::ContextEnum)
{
    const State::Input& d = default_state().input;
    const int32_t mask = edition_mask();
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "inputGroup", "Input", "Input", "Processing Input Timeline", "Input");

    // Source, camera choices, download button, exposure and white balance exist only in editions
    // with the camera flag. The hidden id parameters below are defined in every edition.
    if (edition::has(mask, edition::camera)) {
        const auto streams = make_stream_list();
        // A project that uses the camera stream must reload with it: unlike the other choices,
        // the source is saved.
        OFX::StrChoiceParamDescriptor* source =
            define_str_choice_param(desc, "inputSource", "Source", "Choose Source Stream", page, group);
        source->setIsPersistant(true);
        for (int i = 0; i < static_cast<int>(streams->size()); ++i) {
            const StreamSpace& entry = streams->get(i);
            source->appendOption(entry.id, entry.name);
        }
        // get(-1) gives the fallback stream. The default is the first list entry with the same
        // type and id; with no match, no default is set.
        const StreamSpace& fallback = streams->get(-1);
        for (int i = 0; i < static_cast<int>(streams->size()); ++i) {
            const StreamSpace& entry = streams->get(i);
            if (entry.type == fallback.type && entry.id == fallback.id) {
                source->setDefault(entry.id);
                break;
            }
        }

        // When the camera stream is not allowed, the three choices are greyed out and the vendor
        // hint says so.
        const bool allowed = camera_stream_allowed();
        auto camera_choice = [&](const char* name, const char* label, const char* hint) {
            OFX::ChoiceParamDescriptor* choice = define_choice_param(desc, name, label, hint, page, group);
            choice->setAnimates(false);
            choice->setEnabled(allowed);
        };
        camera_choice("inputVendor", "Vendor",
                      allowed ? "Choose Camera Vendor" : "This version does not support camera vendors...");
        camera_choice("inputModel", "Camera", "Choose Camera Model");
        camera_choice("inputFormat", "Format", "Choose Model Stream Format");

        define_download_button(desc, "cameraDownloadButton", page, group);

        const State::Camera::Exposure& e = d.camera.exposure;
        // The slider step is one part in delim, for example 1/3 with delim 3; update_state divides
        // the value by delim again.
        define_double_param(desc, "cameraExposureComp", "Exposure Comp.", "Camera Exposure Compensation", page, group,
                            e.compensation, e.min, e.max, 1.0 / e.delim, true);
        define_ranged_param(desc, "inputTemperature", "Temperature Comp.", "Source Temperature Compensation", page,
                            group, d.wb.temperature);
        define_ranged_param(desc, "inputTint", "Tint Comp.", "Source Tint Compensation", page, group, d.wb.tint);
    }
    if (edition::has(mask, edition::defringe)) {
        const State::CAReduction& ca = d.ca_reduction;
        define_ranged_param(desc, "cameraCAReductionAmount", "Defringe",
                            "Apply Purple Defringe (Chromatic Aberrations Reduction)", page, group, ca.amount);
        define_ranged_param(desc, "cameraCAReductionDetails", "Defringe Radius",
                            "Apply Purple Defringe (Chromatic Aberrations Details)", page, group, ca.details);
        define_boolean_param(desc, "inputEnabled", "Defringe Enabled", page, group,
                             default_enabled(ca.enabled, edition::defringe), true)
            ->setAnimates(false);
    }
    // These are hidden, persistent and not animated, and they hold the chosen record ids, so the
    // selection survives the option rebuilds.
    for (const char* name : {"inputVendorId", "inputModelId", "inputFormatId"}) {
        OFX::StringParamDescriptor* id = desc.defineStringParam(name);
        id->setDefault("");
        id->setAnimates(false);
        id->setIsPersistant(true);
        id->setIsSecret(true);
        id->setParent(*group);
        page->addChild(*id);
    }
}

StreamSpace InputContext::selected_stream() const
{
    const std::string id = source_ ? source_->getValue() : std::string();
    // Looks up the saved source id in this instance's list; with no source parameter, the empty id
    // is searched for.
    return streams_->get(streams_->find_by_id(id));
}

template <class Record>
void InputContext::fill_choice(OFX::ChoiceParam* choice, const std::vector<Record>& records,
                               const std::string& current, std::vector<std::string>& ids)
{
    // Option 0 is always the "Select..." placeholder, so record k sits at option k+1 and ids[k]
    // holds its id.
    ids.clear();
    choice->resetOptions();
    choice->appendOption("Select...");
    choice->setDefault(0);
    int matched = 0;
    for (const Record& record : records) {
        choice->appendOption(record.caption);
        ids.push_back(record.id);
        // Only the first record with the kept id is selected. matched is one-based, so the third
        // record gives option 3.
        if (matched == 0 && !current.empty() && record.id == current)
            matched = static_cast<int>(ids.size());
    }
    // With a match, the placeholder reads "Deselect" so that picking it clears the choice.
    // Otherwise the choice goes back to the placeholder, as when the kept id is no longer among
    // the records.
    if (matched > 0) {
        choice->setValue(matched);
        choice->setOption(0, current.empty() ? "Select..." : "Deselect");
    } else {
        choice->setValue(0);
        choice->setOption(0, "Select...");
    }
}

std::string InputContext::selected_id(OFX::ChoiceParam* choice, const std::vector<std::string>& ids)
{
    if (choice == nullptr)
        return {};
    const int option = choice->getValue();
    // Rejects the placeholder, out-of-range options and options past the id list, so a stale
    // choice value yields an empty id; option 2 maps to ids[1].
    if (option <= 0 || option >= choice->getNOptions() || static_cast<size_t>(option) > ids.size())
        return {};
    return ids[static_cast<size_t>(option) - 1];
}

void InputContext::clear_choice(OFX::ChoiceParam* choice)
{
    // Leaves only the disabled placeholder; used when the source is not the camera stream.
    choice->resetOptions();
    choice->appendOption("Select...");
    choice->setDefault(0);
    choice->setEnabled(false);
}

void InputContext::update_camera_profiles()
{
    // Does nothing unless the source and all three camera choices were fetched.
    if (!source_ || !vendor_ || !model_ || !format_)
        return;
    // For the camera source, the cascade is rebuilt from storage; any other source clears it
    // below.
    if (selected_stream().type == camera_stream_type) {
        auto* storage = user() ? user()->get_camera_storage() : nullptr;
        // With no camera storage, the choices are left as they were.
        if (storage == nullptr)
            return;
        const auto vendors = storage->get_vendors();
        // The download button is shown only while the database has no vendors.
        if (download_button_)
            download_button_->setIsSecret(!vendors.empty());
        const std::string vendor_id = text_value(vendor_id_);
        const std::string model_id = text_value(model_id_);
        const std::string format_id = text_value(format_id_);
        // Each level is filled from the kept id of the level above, so the model and format
        // options follow the stored vendor and model ids, not the choice indexes.
        fill_choice(vendor_, vendors, vendor_id, vendor_ids_);
        fill_choice(model_, storage->get_models(vendor_id), model_id, model_ids_);
        fill_choice(format_, storage->find_profiles(vendor_id, model_id, -1), format_id, format_ids_);
        vendor_->setEnabled(true);
        // A level is usable only once the level above has an id; for example, Format stays greyed
        // out until a model is chosen.
        model_->setEnabled(!vendor_id.empty());
        format_->setEnabled(!model_id.empty());
        if (exposure_comp_) {
            exposure_comp_->setIsSecret(false);
            exposure_comp_->setEnabled(!format_id.empty());
            // Without a format, exposure compensation is greyed out and its keys and value are
            // reset to 0.
            if (format_id.empty()) {
                // A host that cannot delete keys still gets the value reset.
                exposure_comp_->deleteAllKeys();
                exposure_comp_->setValue(0.0);
            }
        }
        return;
    }
    // For a non-camera source, the choices are emptied and disabled and the id lists cleared, so
    // selected_id returns empty; the button and exposure are hidden. The hidden id parameters keep
    // their text.
    for (OFX::ChoiceParam* choice : {vendor_, model_, format_})
        clear_choice(choice);
    vendor_ids_.clear();
    model_ids_.clear();
    format_ids_.clear();
    if (download_button_)
        download_button_->setIsSecret(true);
    if (exposure_comp_)
        exposure_comp_->setIsSecret(true);
}

State InputContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    // Only user edits act here, so values the plugin sets itself, such as the option resets in
    // fill_choice, do not clear the kept ids.
    if (args.reason != OFX::eChangeUserEdit || !user())
        return state;
    if (name == "inputSource" && source_) {
        update_camera_profiles();
    } else if (name == "inputVendor" && vendor_) {
        // Choosing a vendor stores its id and empties the model and format ids, which belonged to
        // the old vendor. Choosing the placeholder stores an empty id.
        set_text(vendor_id_, selected_id(vendor_, vendor_ids_));
        if (vendor_id_) {
            set_text(model_id_, "");
            set_text(format_id_, "");
        }
        update_camera_profiles();
    } else if (name == "inputModel" && model_) {
        set_text(model_id_, selected_id(model_, model_ids_));
        if (model_id_)
            set_text(format_id_, "");
        update_camera_profiles();
    } else if (name == "inputFormat" && format_) {
        set_text(format_id_, selected_id(format_, format_ids_));
        update_camera_profiles();
    }
    return state;
}

// Rebuilds the camera choices whatever parameter or reason triggered the call.
State InputContext::update_profiles(State state, const OFX::InstanceChangedArgs&, const std::string&)
{
    update_camera_profiles();
    return state;
}

State InputContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Input& in = state.input;
    // A missing defringe amount sets 0 instead of keeping the incoming value.
    in.ca_reduction.amount.value = ca_amount_ ? static_cast<float>(ca_amount_->getValueAtTime(t)) : 0.0f;
    read_at(ca_details_, t, in.ca_reduction.details);
    in.ca_reduction.enabled = enabled_ ? enabled_->getValueAtTime(t) : false;
    // Converts the slider value back by delim: with delim 3, a slider value of 1.5 gives 0.5.
    if (exposure_comp_)
        in.camera.exposure.compensation =
            static_cast<float>(exposure_comp_->getValueAtTime(t) / in.camera.exposure.delim);
    read_at(temperature_, t, in.wb.temperature);
    read_at(tint_, t, in.wb.tint);
    in.space = selected_stream();

    // Non-camera sources get no exposure compensation and keep film compression on.
    if (in.space.type != camera_stream_type) {
        state.film.compression_enabled = true;
        in.camera.exposure.compensation = 0.0f;
        return state;
    }
    auto* storage = user() ? user()->get_camera_storage() : nullptr;
    // With no storage, the profile flag and compression stay as received.
    if (storage == nullptr)
        return state;
    const std::string format_id = text_value(format_id_);
    // The profile is looked up by the 64-bit FNV-1a hash of the kept format id.
    if (!format_id.empty())
        if (auto record = storage->get_profile(fnv1a_64(format_id), -1)) {
            in.camera.profile.set_cache_dir(user()->camera_profiles_cache_dir());
            in.camera.profile.set_profile(*record);
            in.camera.profile.is_exist = true;
            // A found camera profile turns film compression off; this is the only path that sets
            // it off.
            state.film.compression_enabled = false;
            return state;
        }
    // No format chosen, or its profile has left the database.
    in.camera.profile.is_exist = false;
    state.film.compression_enabled = true;
    return state;
}

} // namespace celluvia::ofx
