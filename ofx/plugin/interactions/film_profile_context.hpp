#pragma once
// The negative film stock: the film profile list from the film database, its download button,
// push/pull and the film stage's switch.

#include "effect_context.hpp"

#include <string>
#include <vector>

namespace celluvia::ofx {

class FilmProfileContext : public EffectContext {
public:
    FilmProfileContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_profiles(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

    // Rebuilds the options of "profileList" from the film database.
    void update_film_profiles();

private:
    // The profile id of an option, empty when the option stands for none.
    std::string option_id(int option) const;

    OFX::PushButtonParam* download_button_ = nullptr;
    OFX::ChoiceParam* profile_list_ = nullptr;
    OFX::DoubleParam* index_iso_ = nullptr;
    OFX::IntParam* profile_hash_ = nullptr;
    OFX::BooleanParam* enabled_ = nullptr;
    // The id behind each option: unreadable profiles are left out of the options, so an option's
    // number is not its list position.
    std::vector<std::string> option_ids_;
};

// The low 32 bits of a profile id's FNV-1a-64 hash, as the integer parameters keep a selection.
int32_t low_hash_bits(uint64_t hash);

} // namespace celluvia::ofx
