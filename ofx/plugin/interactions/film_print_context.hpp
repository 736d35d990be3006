#pragma once
// The print stage: print corrections with the print-profile selector, and the colour head.

#include "effect_context.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace celluvia::ofx {

struct PrintProfileEntry {
    std::string id;
    std::string name;
    std::string path;
    uint64_t hash = 0;
    bool builtin = false;
    bool compensate_paper = false;
    bool normalize_film = false;
    bool target_white = false;
    bool cineon_print_space = false;
};

// The print catalogue built into the plug-in, in list order.
const std::vector<PrintProfileEntry>& builtin_print_profiles();

class FilmPrintContext : public EffectContext {
public:
    FilmPrintContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_profiles(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

    void update_print_profiles();

    const std::vector<PrintProfileEntry>& print_profiles() const { return profiles_; }

private:
    // The built-in entries with the installed print profiles before the last one; `found` tells
    // whether any installed profile was read.
    std::vector<PrintProfileEntry> build_list(bool& found) const;

    OFX::DoubleParam* exposure_ = nullptr;
    OFX::DoubleParam* contrast_ = nullptr;
    OFX::DoubleParam* color_density_ = nullptr;
    OFX::DoubleParam* saturation_ = nullptr;
    OFX::BooleanParam* film_emulation_ = nullptr;
    OFX::ChoiceParam* profile_list_ = nullptr;
    OFX::IntParam* profile_hash_ = nullptr;
    OFX::DoubleParam* index_iso_ = nullptr;
    OFX::BooleanParam* print_enabled_ = nullptr;
    OFX::DoubleParam* yellow_ = nullptr;
    OFX::DoubleParam* magenta_ = nullptr;
    OFX::DoubleParam* cyan_ = nullptr;
    OFX::DoubleParam* preserve_exposure_ = nullptr;
    OFX::DoubleParam* impact_ = nullptr;
    OFX::BooleanParam* color_head_enabled_ = nullptr;
    OFX::BooleanParam* gang_ = nullptr;
    OFX::PushButtonParam* download_button_ = nullptr;

    std::vector<PrintProfileEntry> profiles_;
};

} // namespace celluvia::ofx
