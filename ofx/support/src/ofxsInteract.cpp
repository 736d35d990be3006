// Overlay interacts and their dispatcher.

#include "ofxsInteract.h"

#include "ofxsImageEffect.h"

namespace OFX {

namespace {
// Fetches an interact's property set from the host's interact suite. It throws when the suite was
// never fetched. A non-OK status from the host also becomes an exception through
// throwSuiteStatusException, so callers never go on with a null props handle from a failed call.
PropertySet interactProps(OfxInteractHandle handle)
{
    if (!Private::gInteractSuite) throwHostMissingSuiteException(kOfxInteractSuite);
    OfxPropertySetHandle props = nullptr;
    throwSuiteStatusException(Private::gInteractSuite->interactGetPropertySet(handle, &props));
    return PropertySet(props);
}

// Reads a two-component double property. When the property reports fewer than two dimensions (for
// example 0, because the host omits it), it returns the fallback without reading. A missing render
// scale therefore reads as {1, 1} rather than failing.
OfxPointD readPoint(const PropertySet& p, const char* name, OfxPointD fallback)
{
    if (p.propGetDimension(name, false) < 2) return fallback;
    return {p.propGetDouble(name, 0, false), p.propGetDouble(name, 1, false)};
}

// Works like readPoint but needs three components, and falls back to black {0, 0, 0} when fewer
// are present.
OfxRGBColourD readColour(const PropertySet& p, const char* name)
{
    if (p.propGetDimension(name, false) < 3) return {0, 0, 0};
    return {p.propGetDouble(name, 0, false), p.propGetDouble(name, 1, false), p.propGetDouble(name, 2, false)};
}

// Fills the time and render scale that every per-action argument struct shares. ARGS must be
// default-constructible and have time and renderScale members. Action-specific fields are left for
// the caller in dispatchInteract.
template <class ARGS>
ARGS readCommon(const PropertySet& in)
{
    ARGS args;
    args.time = in.propGetDouble(kOfxPropTime, false);
    args.renderScale = readPoint(in, kOfxImageEffectPropRenderScale, {1, 1});
    return args;
}
} // namespace

// The property set is fetched once here and reused. If the suite is missing or the host call
// fails, the exception from interactProps propagates out of construction.
Interact::Interact(OfxInteractHandle handle) : interactHandle_(handle), interactProperties_(interactProps(handle)) {}

OfxPointD Interact::getPixelScale() const { return readPoint(interactProperties_, kOfxInteractPropPixelScale, {1, 1}); }

void Interact::requestRedraw() const
{
    // When the interact suite is absent this silently does nothing, unlike interactProps, which
    // throws in the same case.
    if (Private::gInteractSuite) Private::gInteractSuite->interactRedraw(interactHandle_);
}

void Interact::swapBuffers() const
{
    if (Private::gInteractSuite) Private::gInteractSuite->interactSwapBuffers(interactHandle_);
}

OverlayInteract::OverlayInteract(OfxInteractHandle handle) : Interact(handle)
{
    // The effect comes from the pointer stored under kOfxPropEffectInstance on the interact's own
    // properties. ImageEffect::fromHandle maps that handle to the plugin's object.
    auto effectHandle =
        static_cast<OfxImageEffectHandle>(interactProperties_.propGetPointer(kOfxPropEffectInstance, false));
    _effect = ImageEffect::fromHandle(effectHandle);
}

void InteractDescriptor::setInteractHandle(OfxInteractHandle handle)
{
    // The handle is stored before describe() runs, so that describe can reach the interact's
    // properties.
    handle_ = handle;
    props_ = interactProps(handle);
}

namespace {
Interact* instanceOf(OfxInteractHandle handle)
{
    // Returns the Interact that the create-instance branch stored in the instance-data property.
    // It is null before creation and after the destroy branch cleared it.
    return static_cast<Interact*>(interactProps(handle).propGetPointer(kOfxPropInstanceData, false));
}

OfxStatus dispatchInteract(const std::string& a, OfxInteractHandle handle, const PropertySet& in,
                           InteractDescriptor& desc)
{
    // Describe and create are handled before instanceOf because no Interact exists yet for those
    // actions. Any other action on a handle that has no instance returns kOfxStatErrBadHandle.
    if (a == kOfxActionDescribe) {
        desc.setInteractHandle(handle);
        desc.describe();
        return kOfxStatOK;
    }
    if (a == kOfxActionCreateInstance) {
        PropertySet props = interactProps(handle);
        auto effectHandle = static_cast<OfxImageEffectHandle>(props.propGetPointer(kOfxPropEffectInstance, false));
        Interact* interact = desc.createInstance(handle, ImageEffect::fromHandle(effectHandle));
        // A null result from createInstance fails the action and leaves the instance data unset,
        // so later actions on this handle report a bad handle.
        if (!interact) return kOfxStatFailed;
        props.propSetPointer(kOfxPropInstanceData, interact);
        return kOfxStatOK;
    }
    Interact* interact = instanceOf(handle);
    if (!interact) return kOfxStatErrBadHandle;
    if (a == kOfxActionDestroyInstance) {
        // The property is cleared before the delete. A later action on the same handle then finds
        // null and returns kOfxStatErrBadHandle instead of reaching the deleted object.
        interactProps(handle).propSetPointer(kOfxPropInstanceData, nullptr, false);
        delete interact;
        return kOfxStatOK;
    }
    if (a == kOfxInteractActionDraw) {
        auto args = readCommon<DrawArgs>(in);
        args.pixelScale = readPoint(in, kOfxInteractPropPixelScale, {1, 1});
        args.backGroundColour = readColour(in, kOfxInteractPropBackgroundColour);
        // A handler returning false gives kOfxStatReplyDefault, which lets the host do its default
        // drawing. True gives kOfxStatOK.
        return interact->draw(args) ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (a == kOfxInteractActionPenMotion || a == kOfxInteractActionPenDown || a == kOfxInteractActionPenUp) {
        auto args = readCommon<PenArgs>(in);
        args.pixelScale = readPoint(in, kOfxInteractPropPixelScale, {1, 1});
        args.penPosition = readPoint(in, kOfxInteractPropPenPosition, {0, 0});
        // The viewport position is read as two integers without the dimension check that readPoint
        // applies.
        args.penViewportPosition = {in.propGetInt(kOfxInteractPropPenViewportPosition, 0, false),
                                    in.propGetInt(kOfxInteractPropPenViewportPosition, 1, false)};
        args.penPressure = in.propGetDouble(kOfxInteractPropPenPressure, false);
        bool taken = false;
        if (a == kOfxInteractActionPenMotion) taken = interact->penMotion(args);
        else if (a == kOfxInteractActionPenDown) taken = interact->penDown(args);
        else taken = interact->penUp(args);
        // Only the handler matching the action runs. Its boolean says whether the event was
        // consumed; false yields kOfxStatReplyDefault.
        return taken ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (a == kOfxInteractActionKeyDown || a == kOfxInteractActionKeyUp || a == kOfxInteractActionKeyRepeat) {
        auto args = readCommon<KeyArgs>(in);
        args.keySymbol = in.propGetInt(kOfxPropKeySym, false);
        args.keyString = in.propGetString(kOfxPropKeyString, false);
        bool taken = false;
        if (a == kOfxInteractActionKeyDown) taken = interact->keyDown(args);
        else if (a == kOfxInteractActionKeyUp) taken = interact->keyUp(args);
        else taken = interact->keyRepeat(args);
        return taken ? kOfxStatOK : kOfxStatReplyDefault;
    }
    if (a == kOfxInteractActionGainFocus || a == kOfxInteractActionLoseFocus) {
        auto args = readCommon<FocusArgs>(in);
        args.pixelScale = readPoint(in, kOfxInteractPropPixelScale, {1, 1});
        args.backGroundColour = readColour(in, kOfxInteractPropBackgroundColour);
        // Focus handlers return nothing, so both focus actions always answer kOfxStatOK.
        if (a == kOfxInteractActionGainFocus) interact->gainFocus(args);
        else interact->loseFocus(args);
        return kOfxStatOK;
    }
    // Any action not matched above is left to the host's default behaviour.
    return kOfxStatReplyDefault;
}

// Runs inside the entry point's catch handlers, so it swallows anything postMessage throws. This
// keeps a second exception from escaping, which noexcept would turn into termination. Null strings
// are posted as empty ones.
void report(const char* action, const char* text) noexcept
{
    try {
        postMessage(nullptr, eMessageError, action ? action : "", text ? text : "");
    } catch (...) {
    }
}
} // namespace

// Host entry for interact actions: every exception becomes a status. A Suite exception carrying
// kOfxStatOK is reported as kOfxStatFailed, so a failure never looks like success. bad_alloc must
// be caught before std::exception, which it derives from, to yield kOfxStatErrMemory. Each failure
// is also posted as an error message naming the action.
OfxStatus Private::interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                     OfxPropertySetHandle outArgs, InteractDescriptor& desc)
{
    try {
        return dispatchInteract(action ? action : "", static_cast<OfxInteractHandle>(const_cast<void*>(handle)),
                                PropertySet(inArgs), desc);
    } catch (const Exception::Suite& e) {
        report(action, e.what());
        return e.status() == kOfxStatOK ? kOfxStatFailed : e.status();
    } catch (const std::bad_alloc& e) {
        report(action, e.what());
        return kOfxStatErrMemory;
    } catch (const std::exception& e) {
        report(action, e.what());
        return kOfxStatFailed;
    } catch (...) {
        report(action, "Unknown error");
        return kOfxStatErrUnknown;
    }
}

} // namespace OFX
