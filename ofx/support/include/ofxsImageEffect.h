#pragma once
// Image effects: factories and entry points, effect descriptors, clips, images and instances.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofxsCore.h"
#include "ofxsInteract.h"
#include "ofxsParam.h"

namespace OFX {

class ImageEffect;
class ImageEffectDescriptor;

// ---- factories ----

class PluginFactory {
public:
    virtual ~PluginFactory() = default;
    virtual void load() {}
    virtual void unload() {}
    virtual void describe(ImageEffectDescriptor& desc) = 0;
    virtual void describeInContext(ImageEffectDescriptor& desc, ContextEnum context) = 0;
    virtual ImageEffect* createInstance(OfxImageEffectHandle handle, ContextEnum context) = 0;
    virtual const std::string& getID() const = 0;
    virtual const std::string& getUID() const = 0;
    virtual unsigned int getMajorVersion() const = 0;
    virtual unsigned int getMinorVersion() const = 0;
    virtual OfxPluginEntryPoint* getMainEntry() = 0;
};

using PluginFactoryArray = std::vector<PluginFactory*>;

namespace Plugin {
// Written by each plug-in binary: appends its factories. Called once, by the first entry-point call.
void getPluginIDs(PluginFactoryArray& ids);
} // namespace Plugin

namespace Private {
// The action dispatcher: routes an action to the factory with this unique key and its instances.
// Never lets an exception out: an exception becomes an error status and an error message to the host.
OfxStatus mainEntryStr(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                       OfxPropertySetHandle outArgs, const std::string& uid);
} // namespace Private

// Gives each factory class a static main entry bound to its unique key (identifier + major + minor).
template <class FACTORY>
class FactoryMainEntryHelper {
protected:
    FactoryMainEntryHelper(const std::string& id, unsigned int major, unsigned int minor)
    {
        uid_() = id + std::to_string(major) + std::to_string(minor);
    }
    static const std::string& getHandle() { return uid_(); }
    static OfxStatus mainEntry(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                               OfxPropertySetHandle outArgs)
    {
        return Private::mainEntryStr(action, handle, inArgs, outArgs, uid_());
    }
    static std::string& uid_()
    {
        static std::string uid;
        return uid;
    }
};

template <class FACTORY>
class PluginFactoryHelper : public FactoryMainEntryHelper<FACTORY>, public PluginFactory {
public:
    PluginFactoryHelper(const std::string& id, unsigned int major, unsigned int minor)
        : FactoryMainEntryHelper<FACTORY>(id, major, minor), id_(id), major_(major), minor_(minor)
    {
    }
    const std::string& getID() const override { return id_; }
    const std::string& getUID() const override { return FactoryMainEntryHelper<FACTORY>::getHandle(); }
    unsigned int getMajorVersion() const override { return major_; }
    unsigned int getMinorVersion() const override { return minor_; }
    OfxPluginEntryPoint* getMainEntry() override { return &FactoryMainEntryHelper<FACTORY>::mainEntry; }

protected:
    std::string id_;
    unsigned int major_;
    unsigned int minor_;
};

// ---- descriptors ----

class ClipDescriptor {
public:
    ClipDescriptor(const std::string& name, OfxPropertySetHandle props);
    const std::string& getName() const { return name_; }
    PropertySet& getPropertySet() { return props_; }
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void addSupportedComponent(PixelComponentEnum v);
    void setTemporalClipAccess(bool v);
    void setSupportsTiles(bool v);
    void setIsMask(bool v);
    void setOptional(bool v);
    void setFieldExtraction(const std::string& v);

private:
    std::string name_;
    PropertySet props_;
};

class ImageEffectDescriptor : public ParamSetDescriptor {
public:
    explicit ImageEffectDescriptor(OfxImageEffectHandle handle);
    ~ImageEffectDescriptor() override;

    OfxImageEffectHandle getImageEffectHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setVersion(int major, int minor, int micro, int build, const std::string& versionLabel);
    void setPluginGrouping(const std::string& group);
    void setPluginDescription(const std::string& description);
    void addSupportedContext(ContextEnum v);
    void addSupportedBitDepth(BitDepthEnum v);
    void setSingleInstance(bool v);
    void setHostFrameThreading(bool v);
    void setSupportsMultiResolution(bool v);
    void setSupportsTiles(bool v);
    void setTemporalClipAccess(bool v);
    void setRenderTwiceAlways(bool v);
    void setSupportsMultipleClipDepths(bool v);
    void setSupportsMultipleClipPARs(bool v);
    void setRenderThreadSafety(RenderSafetyEnum v);
    // A parameter whose change may change the clip preferences: hosts ask for them again.
    void addClipPreferencesSlaveParam(const ParamDescriptor& param);
    // Takes ownership of the descriptor and registers its main entry with the host.
    void setOverlayInteractDescriptor(EffectOverlayDescriptor* desc);

    ClipDescriptor* defineClip(const std::string& name);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    std::map<std::string, std::unique_ptr<ClipDescriptor>> clips_;
    std::unique_ptr<EffectOverlayDescriptor> overlay_;
};

// ---- images and clips ----

class Image {
public:
    explicit Image(OfxPropertySetHandle props);
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    PropertySet& getPropertySet() { return props_; }
    void* getPixelData() const { return pixelData_; }
    OfxRectI getBounds() const { return bounds_; }
    OfxRectI getRegionOfDefinition() const { return rod_; }
    int getRowBytes() const { return rowBytes_; }
    BitDepthEnum getPixelDepth() const { return depth_; }
    PixelComponentEnum getPixelComponents() const { return components_; }
    int getPixelComponentCount() const;
    double getPixelAspectRatio() const { return pixelAspectRatio_; }
    OfxPointD getRenderScale() const { return renderScale_; }
    FieldEnum getField() const { return field_; }
    PreMultiplicationEnum getPreMultiplication() const { return preMultiplication_; }
    std::string getUniqueIdentifier() const;
    // Address of pixel (x, y) in host memory; null outside the bounds.
    void* getPixelAddress(int x, int y);

private:
    PropertySet props_;
    void* pixelData_ = nullptr;
    OfxRectI bounds_{0, 0, 0, 0};
    OfxRectI rod_{0, 0, 0, 0};
    int rowBytes_ = 0;
    BitDepthEnum depth_ = eBitDepthNone;
    PixelComponentEnum components_ = ePixelComponentNone;
    double pixelAspectRatio_ = 1;
    OfxPointD renderScale_{1, 1};
    FieldEnum field_ = eFieldNone;
    PreMultiplicationEnum preMultiplication_ = eImageOpaque;
};

class Clip {
public:
    Clip(ImageEffect* effect, const std::string& name, OfxImageClipHandle handle, OfxPropertySetHandle props);
    const std::string& name() const { return name_; }
    OfxImageClipHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    BitDepthEnum getPixelDepth() const;
    PixelComponentEnum getPixelComponents() const;
    BitDepthEnum getUnmappedPixelDepth() const;
    PixelComponentEnum getUnmappedPixelComponents() const;
    PreMultiplicationEnum getPreMultiplication() const;
    double getPixelAspectRatio() const;
    double getFrameRate() const;
    OfxRangeD getFrameRange() const;
    bool isConnected() const;
    OfxRectD getRegionOfDefinition(double t) const;
    // The image at the time; null when the host has none there. The caller deletes it.
    Image* fetchImage(double t);
    Image* fetchImage(double t, const OfxRectD& bounds);

private:
    ImageEffect* effect_;
    std::string name_;
    OfxImageClipHandle handle_;
    PropertySet props_;
};

// ---- action arguments ----

// The clip preferences action's answer: what is set goes to the host, the rest keeps its default.
class ClipPreferencesSetter {
public:
    explicit ClipPreferencesSetter(PropertySet out) : out_(out) {}
    void setOutputPremultiplication(PreMultiplicationEnum v);
    // Whether the output differs from frame to frame with the same parameters and input.
    void setOutputFrameVarying(bool v);
    bool changed() const { return changed_; }

private:
    PropertySet out_;
    bool changed_ = false;
};

struct RenderArguments {
    double time = 0;
    OfxPointD renderScale{0, 0};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
    bool sequentialRenderStatus = false;
    bool interactiveRenderStatus = false;
    bool renderQualityDraft = false;
    bool isEnabledOpenGLRender = false;
    bool isEnabledCudaRender = false;
    bool isEnabledOpenCLRender = false;
    bool isEnabledMetalRender = false;
    void* pCudaStream = nullptr;
    void* pOpenCLCmdQ = nullptr;
    void* pMetalCmdQ = nullptr;
};

struct InstanceChangedArgs {
    InstanceChangeReason reason = eChangeUserEdit;
    double time = 0;
    OfxPointD renderScale{1, 1};
};

struct IsIdentityArguments {
    double time = 0;
    OfxPointD renderScale{1, 1};
    OfxRectI renderWindow{0, 0, 0, 0};
    FieldEnum fieldToRender = eFieldNone;
};

struct RegionOfDefinitionArguments {
    double time = 0;
    OfxPointD renderScale{1, 1};
};

struct BeginSequenceRenderArguments {
    OfxRangeD frameRange{0, 0};
    double frameStep = 1;
    OfxPointD renderScale{1, 1};
    bool isInteractive = false;
};

struct EndSequenceRenderArguments {
    OfxPointD renderScale{1, 1};
    bool isInteractive = false;
};

// ---- the instance ----

class ImageEffect : public ParamSet {
public:
    explicit ImageEffect(OfxImageEffectHandle handle);
    ~ImageEffect() override;

    OfxImageEffectHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }
    ContextEnum getContext() const { return context_; }

    // The clip of this name, fetched once and owned by the effect.
    Clip* fetchClip(const std::string& name);

    OfxPointD getProjectSize() const;
    OfxPointD getProjectOffset() const;
    OfxPointD getProjectExtent() const;
    double getProjectPixelAspectRatio() const;
    double getEffectDuration() const;
    double getFrameRate() const;
    bool isInteractive() const;
    bool abort() const;

    // Posts a message to the host; the text is passed as "%s", never as a format.
    OfxStatus sendMessage(MessageType type, const std::string& id, const std::string& msg);
    OfxStatus setPersistentMessage(MessageType type, const std::string& id, const std::string& msg);
    OfxStatus clearPersistentMessage();

    virtual void render(const RenderArguments& args) = 0;
    virtual bool isIdentity(const IsIdentityArguments& args, Clip*& identityClip, double& identityTime)
    {
        return false;
    }
    virtual bool getRegionOfDefinition(const RegionOfDefinitionArguments& args, OfxRectD& rod) { return false; }
    virtual void getClipPreferences(ClipPreferencesSetter& preferences) {}
    virtual void beginSequenceRender(const BeginSequenceRenderArguments& args) {}
    virtual void endSequenceRender(const EndSequenceRenderArguments& args) {}
    virtual void changedParam(const InstanceChangedArgs& args, const std::string& paramName) {}
    virtual void changedClip(const InstanceChangedArgs& args, const std::string& clipName) {}
    virtual void beginChanged(InstanceChangeReason reason) {}
    virtual void endChanged(InstanceChangeReason reason) {}
    virtual void purgeCaches() {}
    virtual void syncPrivateData() {}
    virtual void beginEdit() {}
    virtual void endEdit() {}

    // The instance behind an effect handle (null when none was made).
    static ImageEffect* fromHandle(OfxImageEffectHandle handle);

private:
    OfxImageEffectHandle handle_;
    PropertySet props_;
    ContextEnum context_ = eContextNone;
    std::map<std::string, std::unique_ptr<Clip>> clips_;
};

} // namespace OFX
