#include "vignette_context.hpp"

#include "plugin_globals.hpp"

#include <cmath>

namespace celluvia::ofx {

VignetteContext::VignetteContext(int32_t edition_mask, int32_t default_on_mask, const UserPtr& user,
                                 Interaction* effect)
    : EffectContext(edition_mask, default_on_mask, user, effect)
{
    if (effect == nullptr)
        return;
    enabled_ = fetch_boolean("vignetteEnabled");
    size_ = fetch_double("vignetteGradientSize");
    feather_ = fetch_double("vignetteGradientFeather");
    position_ = fetch_double_2d(VignetteCenterInteractParam::position);
    interaction_ = fetch_boolean(VignetteCenterInteractParam::interaction);
    ratio_ = fetch_double("vignetteRatio");
    exposure_ = fetch_double("vignetteExposure");
}

void VignetteContext::define_params(OFX::PageParamDescriptor* page, OFX::ImageEffectDescriptor& desc,
                                    OFX::ContextEnum)
{
    const State::Vignette& v = default_state().vignette_options;
    OFX::GroupParamDescriptor* group =
        define_group_param(desc, "vignetteGroup", "Vignette", "Vignette", "Vignette", "Vignette");
    define_ranged_param(desc, "vignetteExposure", "Exposure", "Apply Vignette Exposure", page, group, v.exposure);
    define_ranged_param(desc, "vignetteGradientSize", "Size", "Apply Vignette Size", page, group, v.gradient.value0);
    define_ranged_param(desc, "vignetteGradientFeather", "Feather", "Apply Vignette Feather",
                        page, group, v.gradient.value1);
    define_boolean_param(desc, VignetteCenterInteractParam::interaction, "Interaction", page, group,
                         v.position.in_progress, true)
        ->setIsSecret(true);
    define_ranged_param(desc, "vignetteRatio", "Aspect Ratio", "Apply Vignette Aspect Ratio", page, group, v.ratio);
    OFX::Double2DParamDescriptor* position = desc.defineDouble2DParam(VignetteCenterInteractParam::position);
    position->setLabel("Center");
    position->setHint("Position of Vignette Center");
    position->setDefault(v.position.coord.value0, v.position.coord.value1);
    // Frame-centred units (-1 to 1 across the project), as saved projects hold them: no position a host
    // would convert to its own coordinates or draw its own handle for. The overlay below drags it.
    position->setDoubleType(OFX::eDoubleTypePlain);
    position->setParent(*group);
    page->addChild(*position);
    define_boolean_param(desc, "vignetteEnabled", "Enable", page, group, default_enabled(v.enabled, edition::vignette),
                         true)
        ->setAnimates(false);
}

State VignetteContext::changed_param(State state, const OFX::InstanceChangedArgs& args, const std::string& name)
{
    return pass_through_changed_param(std::move(state), args, name);
}

State VignetteContext::update_state(State state, const OFX::RenderArguments& args)
{
    const double t = args.time;
    State::Vignette& v = state.vignette_options;
    v.enabled = enabled_ ? enabled_->getValue() : false;
    v.mask_view.mode = false;
    v.position.in_progress = interaction_ ? interaction_->getValueAtTime(t) : false;
    read_at(size_, t, v.gradient.value0);
    read_at(feather_, t, v.gradient.value1);
    read_at(exposure_, t, v.exposure);
    read_at(ratio_, t, v.ratio);
    if (position_) {
        const OfxPointD p = value_at(position_, t);
        v.position.coord.value0 = static_cast<float>(p.x);
        v.position.coord.value1 = static_cast<float>(p.y);
    }
    return state;
}

std::recursive_mutex& overlay_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

namespace {

// One edit block of the host around a change.
class EditBlock {
public:
    EditBlock(OFX::ImageEffect* effect, const char* name) : effect_(effect) { effect_->beginEditBlock(name); }
    ~EditBlock() { effect_->endEditBlock(); }
    EditBlock(const EditBlock&) = delete;
    EditBlock& operator=(const EditBlock&) = delete;

private:
    OFX::ImageEffect* effect_;
};

// Snaps a centre coordinate to the largest power of ten no wider than one screen pixel in the
// centre's units (the pixel scale over half the project's extent), so the centre stays within half
// a screen pixel of the pen at any zoom. Without a usable scale the position is not snapped.
double snap(double value, double pixel_scale, double project_extent)
{
    const double pixel = pixel_scale / (project_extent * 0.5);
    if (!(pixel > 0.0) || !std::isfinite(pixel))
        return value;
    const double exponent = std::floor(std::log10(pixel));
    // Divide by a whole power of ten where the step is below 1, so that 0.3975 is stored as typed.
    if (exponent < 0.0) {
        const double per_unit = std::pow(10.0, -exponent);
        return std::floor(value * per_unit + 0.5) / per_unit;
    }
    const double step = std::pow(10.0, exponent);
    return std::floor(value / step + 0.5) * step;
}

} // namespace

template <class Params>
PositionInteract<Params>::PositionInteract(OfxInteractHandle handle, OFX::ImageEffect* effect)
    : OFX::OverlayInteract(handle)
{
    if (_effect == nullptr)
        _effect = effect;
    std::lock_guard lock(overlay_mutex());
    // An edition without the vignette has neither parameter; the overlay then stays inert.
    if (_effect == nullptr)
        return;
    if (_effect->paramExists(Params::position))
        position_param_ = _effect->fetchDouble2DParam(Params::position);
    if (_effect->paramExists(Params::interaction))
        interaction_param_ = _effect->fetchBooleanParam(Params::interaction);
}

template <class Params>
PositionInteract<Params>::~PositionInteract()
{
    // A viewer closed in the middle of a drag must not leave the marking vignette switched on.
    try {
        std::lock_guard lock(overlay_mutex());
        if (drag_state_ == dragging && interaction_param_)
            interaction_param_->setValue(false);
    } catch (...) {
    }
}

template <class Params>
bool PositionInteract<Params>::usable() const
{
    return position_param_ != nullptr && !position_param_->getIsSecret()
        && position_param_->getIsEnabled();
}

template <class Params>
void PositionInteract<Params>::set_interaction(bool on)
{
    if (interaction_param_)
        interaction_param_->setValue(on);
}

template <class Params>
bool PositionInteract<Params>::draw(const OFX::DrawArgs&)
{
    return false;
}

template <class Params>
bool PositionInteract<Params>::penDown(const OFX::PenArgs& args)
{
    if (!usable())
        return false;
    std::lock_guard lock(overlay_mutex());
    drag_state_ = dragging;
    {
        EditBlock block(_effect, Params::interaction);
        set_interaction(true);
    }
    return penMotion(args);
}

template <class Params>
bool PositionInteract<Params>::penMotion(const OFX::PenArgs& args)
{
    if (!usable())
        return false;
    std::lock_guard lock(overlay_mutex());
    EditBlock block(_effect, Params::position);
    if (drag_state_ == dragging) {
        // The pen, the project's size and its offset are all canonical: the pixel aspect is already in
        // them and the render scale never is. The frame starts at the offset, not at the origin.
        const OfxPointD size = _effect->getProjectSize();
        const OfxPointD offset = _effect->getProjectOffset();
        // Without a project size there is no frame to place the centre in.
        if (size.x > 0.0 && size.y > 0.0) {
            const double x =
                snap(((args.penPosition.x - offset.x) / size.x - 0.5) * 2.0, args.pixelScale.x, size.x);
            const double y =
                snap(((args.penPosition.y - offset.y) / size.y - 0.5) * 2.0, args.pixelScale.y, size.y);
            last_position_ = {x, y};
            position_param_->setValue(x, y);
        }
    }
    return true;
}

template <class Params>
bool PositionInteract<Params>::penUp(const OFX::PenArgs&)
{
    const bool was_dragging = drag_state_ == dragging;
    drag_state_ = released;
    if (!usable())
        return false;
    std::lock_guard lock(overlay_mutex());
    EditBlock block(_effect, Params::position);
    set_interaction(false);
    // A release without a press in this overlay has no position of its own to write.
    if (was_dragging)
        position_param_->setValue(last_position_.x, last_position_.y);
    return true;
}

template <class Params>
bool PositionInteract<Params>::keyDown(const OFX::KeyArgs&)
{
    return false;
}

template <class Params>
bool PositionInteract<Params>::keyUp(const OFX::KeyArgs&)
{
    return false;
}

template <class Params>
bool PositionInteract<Params>::keyRepeat(const OFX::KeyArgs&)
{
    return false;
}

template <class Params>
void PositionInteract<Params>::gainFocus(const OFX::FocusArgs&)
{
}

template <class Params>
void PositionInteract<Params>::loseFocus(const OFX::FocusArgs&)
{
    std::lock_guard lock(overlay_mutex());
    if (drag_state_ == idle)
        return;
    drag_state_ = idle;
    if (position_param_)
        set_interaction(false);
    requestRedraw();
}

template class PositionInteract<VignetteCenterInteractParam>;

} // namespace celluvia::ofx
