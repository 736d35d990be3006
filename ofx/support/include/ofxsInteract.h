#pragma once
// Overlay interacts: the handles a plug-in draws and drags in the host's viewer.

#include <string>

#include "ofxsCore.h"

namespace OFX {

class ImageEffect;

struct InteractArgs {
    double time = 0;
    OfxPointD renderScale{1, 1};
};

struct DrawArgs : InteractArgs {
    OfxRGBColourD backGroundColour{0, 0, 0};
    OfxPointD pixelScale{1, 1};
};

struct PenArgs : InteractArgs {
    OfxPointD pixelScale{1, 1};
    OfxPointD penPosition{0, 0};
    OfxPointI penViewportPosition{0, 0};
    double penPressure = 0;
};

struct KeyArgs : InteractArgs {
    int keySymbol = 0;
    std::string keyString;
};

struct FocusArgs : InteractArgs {
    OfxPointD pixelScale{1, 1};
    OfxRGBColourD backGroundColour{0, 0, 0};
};

class Interact {
public:
    explicit Interact(OfxInteractHandle handle);
    virtual ~Interact() = default;
    Interact(const Interact&) = delete;
    Interact& operator=(const Interact&) = delete;

    OfxInteractHandle getHandle() const { return interactHandle_; }
    PropertySet& getProperties() { return interactProperties_; }
    OfxPointD getPixelScale() const;
    // Asks the host to draw the interact again.
    void requestRedraw() const;
    void swapBuffers() const;

    virtual bool draw(const DrawArgs& args) { return false; }
    virtual bool penMotion(const PenArgs& args) { return false; }
    virtual bool penDown(const PenArgs& args) { return false; }
    virtual bool penUp(const PenArgs& args) { return false; }
    virtual bool keyDown(const KeyArgs& args) { return false; }
    virtual bool keyUp(const KeyArgs& args) { return false; }
    virtual bool keyRepeat(const KeyArgs& args) { return false; }
    virtual void gainFocus(const FocusArgs& args) {}
    virtual void loseFocus(const FocusArgs& args) {}

protected:
    OfxInteractHandle interactHandle_;
    PropertySet interactProperties_;
};

// An overlay of an image effect; _effect is the instance the host shows it for.
class OverlayInteract : public Interact {
public:
    explicit OverlayInteract(OfxInteractHandle handle);

protected:
    ImageEffect* _effect = nullptr;
};

class InteractDescriptor {
public:
    virtual ~InteractDescriptor() = default;
    void setInteractHandle(OfxInteractHandle handle);
    PropertySet& getProperties() { return props_; }
    virtual void describe() {}
    virtual Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;

protected:
    OfxInteractHandle handle_ = nullptr;
    PropertySet props_;
};

class OverlayInteractDescriptor : public InteractDescriptor {};
using EffectOverlayDescriptor = OverlayInteractDescriptor;

namespace Private {
// The interact dispatcher: routes the host's interact actions to the descriptor and its instances.
// Never lets an exception out.
OfxStatus interactMainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                            OfxPropertySetHandle outArgs, InteractDescriptor& desc);
} // namespace Private

// A descriptor whose instances are INST(handle, effect); DESC is the descriptor class itself.
template <class DESC, class INST>
class DefaultEffectOverlayDescriptor : public EffectOverlayDescriptor {
public:
    Interact* createInstance(OfxInteractHandle handle, ImageEffect* effect) override
    {
        return new INST(handle, effect);
    }
    OfxPluginEntryPoint* getMainEntry() override { return &overlayMain; }

private:
    static OfxStatus overlayMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                                 OfxPropertySetHandle outArgs)
    {
        // Made on first use; a descriptor that throws while being made must not take the host down.
        DESC* desc = nullptr;
        try {
            static DESC made;
            desc = &made;
        } catch (...) {
            return kOfxStatFailed;
        }
        return Private::interactMainEntry(action, handle, inArgs, outArgs, *desc);
    }
};

} // namespace OFX
