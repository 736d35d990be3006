#pragma once
// C++ layer over the OpenFX C interface: enums, exceptions, property sets, host suites and messages.

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ofxCore.h"
#include "ofxGPURender.h"
#include "ofxImageEffect.h"
#include "ofxInteract.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxParam.h"
#include "ofxProperty.h"

namespace OFX {

enum ContextEnum {
    eContextNone,
    eContextGenerator,
    eContextFilter,
    eContextTransition,
    eContextPaint,
    eContextGeneral,
    eContextRetimer,
};

enum BitDepthEnum { eBitDepthNone, eBitDepthUByte, eBitDepthUShort, eBitDepthHalf, eBitDepthFloat, eBitDepthCustom };

enum PixelComponentEnum {
    ePixelComponentNone,
    ePixelComponentRGBA,
    ePixelComponentRGB,
    ePixelComponentAlpha,
    ePixelComponentCustom,
};

enum PreMultiplicationEnum { eImageOpaque, eImagePreMultiplied, eImageUnPreMultiplied };

enum FieldEnum { eFieldNone, eFieldBoth, eFieldLower, eFieldUpper };

enum RenderSafetyEnum { eRenderUnsafe, eRenderInstanceSafe, eRenderFullySafe };

enum InstanceChangeReason { eChangeUserEdit, eChangePluginEdit, eChangeTime };

enum MessageType { eMessageFatal, eMessageError, eMessageWarning, eMessageMessage, eMessageLog, eMessageQuestion };

namespace Exception {

// A host call returned a failing status.
class Suite : public std::exception {
public:
    explicit Suite(OfxStatus status, const std::string& message = {});
    OfxStatus status() const noexcept { return status_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    OfxStatus status_;
    std::string text_;
};

// A failing status the dispatcher hands the host without a message of its own: the effect has told
// the host already, or means to say nothing this time.
class Silent : public Suite {
public:
    using Suite::Suite;
};

// The host does not know a property we asked for.
class PropertyUnknownToHost : public std::runtime_error {
public:
    explicit PropertyUnknownToHost(const std::string& name) : std::runtime_error(name) {}
};

// The host refused a property value.
class PropertyValueIllegalToHost : public std::runtime_error {
public:
    explicit PropertyValueIllegalToHost(const std::string& name) : std::runtime_error(name) {}
};

// The host lacks a suite or feature we cannot do without.
class HostInadequate : public std::runtime_error {
public:
    explicit HostInadequate(const std::string& what) : std::runtime_error(what) {}
};

// A parameter or clip was fetched as the wrong type.
class TypeRequest : public std::runtime_error {
public:
    explicit TypeRequest(const std::string& what) : std::runtime_error(what) {}
};

} // namespace Exception

// The memory status of a host call: std::bad_alloc, with the text hosts show for it.
class BadAllocation : public std::bad_alloc {
public:
    const char* what() const noexcept override { return "bad allocation"; }
};

// Name of a status code ("kOfxStatErrValue", ...).
const char* mapStatusToString(OfxStatus status);

// Raises the exception that stands for a failing status; does nothing for the OK and reply statuses.
void throwSuiteStatusException(OfxStatus status);
void throwHostMissingSuiteException(const std::string& name);

const char* mapMessageTypeEnumToString(MessageType type);
ContextEnum mapContextStringToEnum(const std::string& s);
const char* mapContextEnumToString(ContextEnum context);
BitDepthEnum mapBitDepthStringToEnum(const std::string& s);
const char* mapBitDepthEnumToString(BitDepthEnum depth);
PixelComponentEnum mapPixelComponentStringToEnum(const std::string& s);
const char* mapPixelComponentEnumToString(PixelComponentEnum components);
// An unknown or missing state is opaque: the alpha says nothing of the colours.
PreMultiplicationEnum mapPreMultiplicationStringToEnum(const std::string& s);
const char* mapPreMultiplicationEnumToString(PreMultiplicationEnum state);
FieldEnum mapFieldStringToEnum(const std::string& s);
InstanceChangeReason mapInstanceChangedReasonStringToEnum(const std::string& s);

// A property set of the host. Failing calls throw unless throwOnFailure is false; then a getter
// returns zero, null or the empty text.
class PropertySet {
public:
    explicit PropertySet(OfxPropertySetHandle handle = nullptr) : handle_(handle) {}
    void propSetHandle(OfxPropertySetHandle handle) { handle_ = handle; }
    OfxPropertySetHandle propSetHandle() const { return handle_; }

    int propGetDimension(const char* property, bool throwOnFailure = true) const;
    void propReset(const char* property);

    void propSetPointer(const char* property, void* value, int idx, bool throwOnFailure = true);
    void propSetString(const char* property, const std::string& value, int idx, bool throwOnFailure = true);
    void propSetDouble(const char* property, double value, int idx, bool throwOnFailure = true);
    void propSetInt(const char* property, int value, int idx, bool throwOnFailure = true);
    void propSetPointer(const char* property, void* value, bool throwOnFailure = true)
    {
        propSetPointer(property, value, 0, throwOnFailure);
    }
    void propSetString(const char* property, const std::string& value, bool throwOnFailure = true)
    {
        propSetString(property, value, 0, throwOnFailure);
    }
    void propSetDouble(const char* property, double value, bool throwOnFailure = true)
    {
        propSetDouble(property, value, 0, throwOnFailure);
    }
    void propSetInt(const char* property, int value, bool throwOnFailure = true)
    {
        propSetInt(property, value, 0, throwOnFailure);
    }

    void* propGetPointer(const char* property, int idx, bool throwOnFailure = true) const;
    std::string propGetString(const char* property, int idx, bool throwOnFailure = true) const;
    double propGetDouble(const char* property, int idx, bool throwOnFailure = true) const;
    int propGetInt(const char* property, int idx, bool throwOnFailure = true) const;
    void* propGetPointer(const char* property, bool throwOnFailure = true) const
    {
        return propGetPointer(property, 0, throwOnFailure);
    }
    std::string propGetString(const char* property, bool throwOnFailure = true) const
    {
        return propGetString(property, 0, throwOnFailure);
    }
    double propGetDouble(const char* property, bool throwOnFailure = true) const
    {
        return propGetDouble(property, 0, throwOnFailure);
    }
    int propGetInt(const char* property, bool throwOnFailure = true) const
    {
        return propGetInt(property, 0, throwOnFailure);
    }

private:
    OfxPropertySetHandle handle_;
};

// What the host told us about itself at load.
struct ImageEffectHostDescription {
    std::string hostName;
    std::string hostLabel;
    std::string versionLabel;
    int versionMajor = 0;
    int versionMinor = 0;
    int versionMicro = 0;
    bool hostIsBackground = false;
    bool supportsOverlays = false;
    bool supportsMultiResolution = false;
    bool supportsTiles = false;
    bool temporalClipAccess = false;
    bool supportsMultipleClipDepths = false;
    bool supportsMultipleClipPARs = false;
    bool supportsSetableFrameRate = false;
    bool supportsSetableFielding = false;
    bool supportsStringAnimation = false;
    bool supportsCustomInteract = false;
    bool supportsChoiceAnimation = false;
    bool supportsStrChoice = false;
    bool supportsBooleanAnimation = false;
    bool supportsCustomAnimation = false;
    bool supportsParametricAnimation = false;
    bool supportsOpenCLRender = false;
    bool supportsCudaRender = false;
    bool supportsCudaStream = false;
    bool supportsMetalRender = false;
    int maxParameters = -1;
    int maxPages = 0;
    int pageRowCount = 0;
    int pageColumnCount = 0;
    std::vector<ContextEnum> supportedContexts;
    std::vector<BitDepthEnum> supportedPixelDepths;
    std::vector<PixelComponentEnum> supportedComponents;
};

// The host's description; null before the load action.
const ImageEffectHostDescription* getImageEffectHostDescription();

// Posts a message through the host's message suite; the text always goes through "%s".
OfxStatus postMessage(void* handle, MessageType type, const std::string& id, const std::string& message);

namespace Memory {
void* allocate(size_t nBytes, void* handle = nullptr);
void free(void* ptr) noexcept;
} // namespace Memory

namespace Private {
extern OfxHost* gHost;
extern const OfxPropertySuiteV1* gPropSuite;
extern const OfxImageEffectSuiteV1* gEffectSuite;
extern const OfxParameterSuiteV1* gParamSuite;
extern const OfxMemorySuiteV1* gMemorySuite;
extern const OfxMultiThreadSuiteV1* gThreadSuite;
extern const OfxMessageSuiteV1* gMessageSuite;
extern const OfxMessageSuiteV2* gMessageSuiteV2;
extern const OfxInteractSuiteV1* gInteractSuite;

void setHost(OfxHost* host);
// Fetches the suites; throws HostInadequate when a required one is missing.
void fetchSuites();
// Reads the host's description into the process-wide record.
void readHostDescription();
} // namespace Private

} // namespace OFX
