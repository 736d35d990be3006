#pragma once
// The vignette stage, and the overlay that drags its centre in the host's viewer.

#include "effect_context.hpp"

#include "ofxsInteract.h"

#include <mutex>

namespace celluvia::ofx {

class VignetteContext : public EffectContext {
public:
    VignetteContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user, Interaction* effect);

    void define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                       OFX::ContextEnum context) override;
    State changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name) override;
    State update_state(State state, const OFX::RenderArguments& args) override;

private:
    OFX::DoubleParam* size_ = nullptr;
    OFX::DoubleParam* feather_ = nullptr;
    OFX::Double2DParam* position_ = nullptr;
    OFX::BooleanParam* interaction_ = nullptr;
    OFX::DoubleParam* ratio_ = nullptr;
    OFX::DoubleParam* exposure_ = nullptr;
    OFX::BooleanParam* enabled_ = nullptr;
};

// The parameters the centre overlay drives.
struct VignetteCenterInteractParam {
    static constexpr const char* position = "vignettePosition";
    static constexpr const char* interaction = "vignettePositionInteraction";
};

// One lock over every centre overlay of the process; penDown takes it again through penMotion.
std::recursive_mutex& overlay_mutex();

// The centre overlay: a press anywhere starts a drag and the centre follows the pen, in the
// centred normalised frame (-1 to 1 across the project), snapped to a grid that follows the zoom.
// It serves in every host: the centre asks for no handle of the host's own.
template <class Params>
class PositionInteract : public OFX::OverlayInteract {
public:
    PositionInteract(OfxInteractHandle handle, OFX::ImageEffect* effect);
    ~PositionInteract() override;

    bool draw(const OFX::DrawArgs& args) override;
    bool penMotion(const OFX::PenArgs& args) override;
    bool penDown(const OFX::PenArgs& args) override;
    bool penUp(const OFX::PenArgs& args) override;
    bool keyDown(const OFX::KeyArgs& args) override;
    bool keyUp(const OFX::KeyArgs& args) override;
    bool keyRepeat(const OFX::KeyArgs& args) override;
    void gainFocus(const OFX::FocusArgs& args) override;
    void loseFocus(const OFX::FocusArgs& args) override;

private:
    enum DragState { idle = 0, released = 1, dragging = 2 };

    bool usable() const;
    void set_interaction(bool on);

    OFX::Double2DParam* position_param_ = nullptr;
    OFX::BooleanParam* interaction_param_ = nullptr;
    OfxPointD last_position_{0, 0};
    int drag_state_ = idle;
};

template <class Params>
class PositionOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<PositionOverlayDescriptor<Params>, PositionInteract<Params>> {};

using VignetteCenterOverlay = PositionOverlayDescriptor<VignetteCenterInteractParam>;

} // namespace celluvia::ofx
