#pragma once
// The input stage: the source stream, the camera profile chosen by vendor, model and format with
// its download button, exposure compensation, white balance and purple-fringe reduction.

#include "effect_context.hpp"

#include "processor/stream_input.hpp"

#include <memory>
#include <string>
#include <vector>

namespace celluvia::ofx {

class InputContext : public EffectContext {
public:
    InputContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);
    ~InputContext() override;

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_profiles(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

    // Refills the vendor, model and format choices from the camera database and the kept ids.
    void update_camera_profiles();

private:
    StreamSpace selected_stream() const;
    // Fills one camera choice; `ids` keeps the record id behind each option after "Select...".
    template <class Record>
    void fill_choice(OFX::ChoiceParam* choice, const std::vector<Record>& records, const std::string& current,
                     std::vector<std::string>& ids);
    static std::string selected_id(OFX::ChoiceParam* choice, const std::vector<std::string>& ids);
    void clear_choice(OFX::ChoiceParam* choice);

    OFX::BooleanParam* enabled_ = nullptr;
    OFX::DoubleParam* ca_amount_ = nullptr;
    OFX::DoubleParam* ca_details_ = nullptr;
    OFX::DoubleParam* temperature_ = nullptr;
    OFX::DoubleParam* tint_ = nullptr;
    OFX::DoubleParam* exposure_comp_ = nullptr;
    OFX::StrChoiceParam* source_ = nullptr;
    OFX::ChoiceParam* vendor_ = nullptr;
    OFX::ChoiceParam* model_ = nullptr;
    OFX::ChoiceParam* format_ = nullptr;
    OFX::PushButtonParam* download_button_ = nullptr;
    OFX::StringParam* vendor_id_ = nullptr;
    OFX::StringParam* model_id_ = nullptr;
    OFX::StringParam* format_id_ = nullptr;

    std::shared_ptr<processor::ofx::StreamInputOfx> streams_;
    // The record ids behind the options of the three camera choices: captions need not be unique.
    std::vector<std::string> vendor_ids_;
    std::vector<std::string> model_ids_;
    std::vector<std::string> format_ids_;
};

} // namespace celluvia::ofx
