// Parameter descriptors and run-time parameters over the host's parameter suite.

#include "ofxsParam.h"

#include <algorithm>
#include <mutex>

namespace OFX {

namespace {
// The parameter scope of the current thread. ParamScope sets it and currentParamScope reads it.
// Being thread_local, each thread nests its scopes on its own.
thread_local std::string t_scope;

// The enumeration values of string choices defined as plain choices, by scope and name. Never
// destroyed: hosts may create instances while the process exits.
struct PlainChoices {
    // Guards the map below and also the vectors it points to, which StrChoiceParamDescriptor
    // modifies through its shared fallbackEnums_.
    std::mutex mutex;
    // Keyed by plainChoiceKey. Each vector is shared with the descriptor that defined it, so
    // options appended after registration are visible here when a ParamSet later fetches the
    // parameter.
    std::map<std::string, std::shared_ptr<std::vector<std::string>>> enums;
};
PlainChoices& plainChoices()
{
    // Function-local static initialisation is thread-safe in C++11 and later. The object is
    // heap-allocated and never deleted.
    static PlainChoices* p = new PlainChoices;
    return *p;
}
// For example, scope "fx" with name "mode" gives "fx\nmode". The separator keeps scope "a" with
// name "bc" apart from scope "ab" with name "c".
std::string plainChoiceKey(const std::string& scope, const std::string& name) { return scope + '\n' + name; }

bool hostHasStrChoice()
{
    const ImageEffectHostDescription* host = getImageEffectHostDescription();
    // With no host description available, string choices are assumed to be supported. Only a host
    // description that reports false selects the plain-choice fallback.
    return !host || host->supportsStrChoice;
}

const OfxParameterSuiteV1& suite()
{
    // Every host call in this file goes through here. A missing parameter suite therefore surfaces
    // as HostInadequate rather than as a null dereference.
    if (!Private::gParamSuite) throw Exception::HostInadequate("the host's parameter suite is not fetched");
    return *Private::gParamSuite;
}

void check(OfxStatus status) { throwSuiteStatusException(status); }

const char* doubleTypeString(DoubleTypeEnum v)
{
    switch (v) {
    case eDoubleTypePlain: return kOfxParamDoubleTypePlain;
    case eDoubleTypeAngle: return kOfxParamDoubleTypeAngle;
    case eDoubleTypeScale: return kOfxParamDoubleTypeScale;
    case eDoubleTypeTime: return kOfxParamDoubleTypeTime;
    case eDoubleTypeAbsoluteTime: return kOfxParamDoubleTypeAbsoluteTime;
    case eDoubleTypeX: return kOfxParamDoubleTypeX;
    case eDoubleTypeXAbsolute: return kOfxParamDoubleTypeXAbsolute;
    case eDoubleTypeY: return kOfxParamDoubleTypeY;
    case eDoubleTypeYAbsolute: return kOfxParamDoubleTypeYAbsolute;
    case eDoubleTypeXY: return kOfxParamDoubleTypeXY;
    case eDoubleTypeXYAbsolute: return kOfxParamDoubleTypeXYAbsolute;
    }
    // Reached only for a value outside the enumerators listed, which then maps to the plain type.
    return kOfxParamDoubleTypePlain;
}

const char* stringTypeString(StringTypeEnum v)
{
    switch (v) {
    case eStringTypeSingleLine: return kOfxParamStringIsSingleLine;
    case eStringTypeMultiLine: return kOfxParamStringIsMultiLine;
    case eStringTypeFilePath: return kOfxParamStringIsFilePath;
    case eStringTypeDirectoryPath: return kOfxParamStringIsDirectoryPath;
    case eStringTypeLabel: return kOfxParamStringIsLabel;
    case eStringTypeRichTextFormat: return kOfxParamStringIsRichTextFormat;
    }
    // Reached only for a value outside the listed enumerators, which then maps to a single-line
    // string.
    return kOfxParamStringIsSingleLine;
}

// Adds the line "<option>: <label>" to the hint of a choice.
void appendHintLine(PropertySet& props, const std::string& option, const std::string& label)
{
    // An empty label adds nothing, so the hint only lists options that have a label.
    if (label.empty()) return;
    std::string hint = props.propGetString(kOfxParamPropHint, false);
    // For example, a hint "a: Alpha" followed by option "b" with label "Beta" becomes "a:
    // Alpha\nb: Beta". An empty hint gets no leading newline.
    if (!hint.empty()) hint += "\n";
    hint += option + ": " + label;
    props.propSetString(kOfxParamPropHint, hint, false);
}
} // namespace

const char* mapParamTypeEnumToString(ParamTypeEnum type)
{
    switch (type) {
    case eStringParam: return kOfxParamTypeString;
    case eIntParam: return kOfxParamTypeInteger;
    case eInt2DParam: return kOfxParamTypeInteger2D;
    case eInt3DParam: return kOfxParamTypeInteger3D;
    case eDoubleParam: return kOfxParamTypeDouble;
    case eDouble2DParam: return kOfxParamTypeDouble2D;
    case eDouble3DParam: return kOfxParamTypeDouble3D;
    case eRGBParam: return kOfxParamTypeRGB;
    case eRGBAParam: return kOfxParamTypeRGBA;
    case eBooleanParam: return kOfxParamTypeBoolean;
    case eChoiceParam: return kOfxParamTypeChoice;
    case eStrChoiceParam: return kOfxParamTypeStrChoice;
    case eCustomParam: return kOfxParamTypeCustom;
    case eGroupParam: return kOfxParamTypeGroup;
    case ePageParam: return kOfxParamTypePage;
    case ePushButtonParam: return kOfxParamTypePushButton;
    case eDummyParam: break;
    }
    return "";
}

// Reverses mapParamTypeEnumToString with a linear scan over the 16 real types. This keeps both
// directions defined by one table. eDummyParam is not in the list, so an unknown or empty string
// falls through to return eDummyParam.
ParamTypeEnum mapParamTypeStringToEnum(const std::string& type)
{
    static const ParamTypeEnum all[] = {eStringParam, eIntParam,       eInt2DParam,     eInt3DParam,  eDoubleParam,
                                        eDouble2DParam, eDouble3DParam, eRGBParam,      eRGBAParam,   eBooleanParam,
                                        eChoiceParam, eStrChoiceParam,  eCustomParam,   eGroupParam,  ePageParam,
                                        ePushButtonParam};
    for (ParamTypeEnum t : all)
        if (type == mapParamTypeEnumToString(t)) return t;
    return eDummyParam;
}

// ---- descriptors ----

ParamDescriptor::ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
    : name_(name), type_(type), props_(props)
{
}

void ParamDescriptor::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
void ParamDescriptor::setShortLabel(const std::string& label) { props_.propSetString(kOfxPropShortLabel, label, false); }
void ParamDescriptor::setLongLabel(const std::string& label) { props_.propSetString(kOfxPropLongLabel, label, false); }
// Writes the three label properties in turn through the single setters.
void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}
void ParamDescriptor::setHint(const std::string& hint) { props_.propSetString(kOfxParamPropHint, hint, false); }
void ParamDescriptor::setScriptName(const std::string& name) { props_.propSetString(kOfxParamPropScriptName, name, false); }
void ParamDescriptor::setIsSecret(bool v) { props_.propSetInt(kOfxParamPropSecret, v, false); }
void ParamDescriptor::setEnabled(bool v) { props_.propSetInt(kOfxParamPropEnabled, v, false); }
void ParamDescriptor::setParent(const GroupParamDescriptor& group)
{
    // A parent is referenced by the group's name, not by handle, so the group must keep that name.
    props_.propSetString(kOfxParamPropParent, group.getName(), false);
}
void ParamDescriptor::setIsPersistant(bool v) { props_.propSetInt(kOfxParamPropPersistant, v, false); }
void ParamDescriptor::setEvaluateOnChange(bool v) { props_.propSetInt(kOfxParamPropEvaluateOnChange, v, false); }
void ParamDescriptor::setCanUndo(bool v) { props_.propSetInt(kOfxParamPropCanUndo, v, false); }
void ParamDescriptor::setAnimates(bool v) { props_.propSetInt(kOfxParamPropAnimates, v, false); }

void DoubleParamDescriptor::setDefault(double v) { props_.propSetDouble(kOfxParamPropDefault, v); }
// The minimum is written before the maximum, and the order of the two values is not checked here.
void DoubleParamDescriptor::setRange(double min, double max)
{
    props_.propSetDouble(kOfxParamPropMin, min);
    props_.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParamDescriptor::setDisplayRange(double min, double max)
{
    props_.propSetDouble(kOfxParamPropDisplayMin, min, false);
    props_.propSetDouble(kOfxParamPropDisplayMax, max, false);
}
void DoubleParamDescriptor::setIncrement(double v) { props_.propSetDouble(kOfxParamPropIncrement, v, false); }
void DoubleParamDescriptor::setDigits(int v) { props_.propSetInt(kOfxParamPropDigits, v, false); }
void DoubleParamDescriptor::setDoubleType(DoubleTypeEnum v)
{
    props_.propSetString(kOfxParamPropDoubleType, doubleTypeString(v), false);
}

void Double2DParamDescriptor::setDefault(double x, double y)
{
    // Index 0 holds x and index 1 holds y; the same layout is used for every 2D property below.
    props_.propSetDouble(kOfxParamPropDefault, x, 0);
    props_.propSetDouble(kOfxParamPropDefault, y, 1);
}
// The arguments come as xmin, ymin, xmax, ymax. Each min and max property is then filled per
// dimension: 0 for x and 1 for y.
void Double2DParamDescriptor::setRange(double xmin, double ymin, double xmax, double ymax)
{
    props_.propSetDouble(kOfxParamPropMin, xmin, 0);
    props_.propSetDouble(kOfxParamPropMin, ymin, 1);
    props_.propSetDouble(kOfxParamPropMax, xmax, 0);
    props_.propSetDouble(kOfxParamPropMax, ymax, 1);
}
void Double2DParamDescriptor::setDisplayRange(double xmin, double ymin, double xmax, double ymax)
{
    props_.propSetDouble(kOfxParamPropDisplayMin, xmin, 0, false);
    props_.propSetDouble(kOfxParamPropDisplayMin, ymin, 1, false);
    props_.propSetDouble(kOfxParamPropDisplayMax, xmax, 0, false);
    props_.propSetDouble(kOfxParamPropDisplayMax, ymax, 1, false);
}
void Double2DParamDescriptor::setIncrement(double v) { props_.propSetDouble(kOfxParamPropIncrement, v, false); }
void Double2DParamDescriptor::setDigits(int v) { props_.propSetInt(kOfxParamPropDigits, v, false); }
void Double2DParamDescriptor::setDoubleType(DoubleTypeEnum v)
{
    props_.propSetString(kOfxParamPropDoubleType, doubleTypeString(v), false);
}
void Double2DParamDescriptor::setDefaultCoordinateSystem(CoordinateSystemEnum v)
{
    // Any value other than eCoordinatesNormalised selects canonical coordinates.
    props_.propSetString(kOfxParamPropDefaultCoordinateSystem,
                         v == eCoordinatesNormalised ? kOfxParamCoordinatesNormalised : kOfxParamCoordinatesCanonical,
                         false);
}
void Double2DParamDescriptor::setDimensionLabels(const std::string& x, const std::string& y)
{
    props_.propSetString(kOfxParamPropDimensionLabel, x, 0, false);
    props_.propSetString(kOfxParamPropDimensionLabel, y, 1, false);
}
void Double2DParamDescriptor::setUseHostOverlayHandle(bool v)
{
    props_.propSetInt(kOfxParamPropUseHostOverlayHandle, v, false);
}
bool Double2DParamDescriptor::getHostHasNativeOverlayHandle() const
{
    // This property is set by the host. Any nonzero value reads as true.
    return props_.propGetInt(kOfxParamPropHasHostOverlayHandle, false) != 0;
}

void IntParamDescriptor::setDefault(int v) { props_.propSetInt(kOfxParamPropDefault, v); }
void IntParamDescriptor::setRange(int min, int max)
{
    props_.propSetInt(kOfxParamPropMin, min);
    props_.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max)
{
    props_.propSetInt(kOfxParamPropDisplayMin, min, false);
    props_.propSetInt(kOfxParamPropDisplayMax, max, false);
}

void BooleanParamDescriptor::setDefault(bool v) { props_.propSetInt(kOfxParamPropDefault, v); }

void ChoiceParamDescriptor::setDefault(int v) { props_.propSetInt(kOfxParamPropDefault, v); }
// The new option goes at index n, the current dimension, so it is appended. For example, with 2
// options the new one lands at index 2. A plain choice has no separate label property, so the
// label only goes into the hint.
void ChoiceParamDescriptor::appendOption(const std::string& option, const std::string& label)
{
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption);
    props_.propSetString(kOfxParamPropChoiceOption, option, n);
    appendHintLine(props_, option, label);
}
int ChoiceParamDescriptor::getNOptions() { return props_.propGetDimension(kOfxParamPropChoiceOption); }
void ChoiceParamDescriptor::resetOptions() { props_.propReset(kOfxParamPropChoiceOption); }

// When the host supports string choices (fallbackEnums_ null), the default is stored as the string
// itself. Under the plain-choice fallback, the default is the option's index. For example, with
// enums ["a", "b"], setDefault("b") stores 1 and clears any pending default. setDefault("c")
// stores nothing and keeps "c" pending.
void StrChoiceParamDescriptor::setDefault(const std::string& enumValue)
{
    if (!fallbackEnums_) {
        props_.propSetString(kOfxParamPropDefault, enumValue);
        return;
    }
    // The lock is needed because the vector is shared with the registry that
    // ParamSet::fetchStrChoiceParam reads.
    std::lock_guard lock(plainChoices().mutex);
    const auto& enums = *fallbackEnums_;
    const auto it = std::find(enums.begin(), enums.end(), enumValue);
    // A default named before its option is appended takes effect when the option comes.
    pendingDefault_ = it == enums.end() ? enumValue : std::string();
    if (it != enums.end()) props_.propSetInt(kOfxParamPropDefault, static_cast<int>(it - enums.begin()));
}
// The visible option list holds the label at index n. The enum value goes either into
// kOfxParamPropChoiceEnum at the same index or, under the fallback, into the shared vector.
void StrChoiceParamDescriptor::appendOption(const std::string& enumValue, const std::string& label)
{
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption);
    props_.propSetString(kOfxParamPropChoiceOption, label, n);
    if (!fallbackEnums_) {
        props_.propSetString(kOfxParamPropChoiceEnum, enumValue, n);
        return;
    }
    std::lock_guard lock(plainChoices().mutex);
    // Resizing to n first puts the pushed value at index n, in step with the option index. For
    // example, n = 3 with a vector of size 2 pads one empty entry and the value lands at index 3.
    // A longer vector is truncated to n.
    fallbackEnums_->resize(static_cast<size_t>(n));
    fallbackEnums_->push_back(enumValue);
    // A default named earlier takes effect here. For example, setDefault("c") followed by
    // appendOption("c", ...) at n = 2 sets the default to 2.
    if (!pendingDefault_.empty() && pendingDefault_ == enumValue) {
        props_.propSetInt(kOfxParamPropDefault, n);
        pendingDefault_.clear();
    }
}
int StrChoiceParamDescriptor::getNOptions() { return props_.propGetDimension(kOfxParamPropChoiceOption); }
// Both the option labels and the enum values are cleared. A pending default is kept and can still
// match a later appended option.
void StrChoiceParamDescriptor::resetOptions()
{
    props_.propReset(kOfxParamPropChoiceOption);
    if (!fallbackEnums_) {
        props_.propReset(kOfxParamPropChoiceEnum);
        return;
    }
    std::lock_guard lock(plainChoices().mutex);
    fallbackEnums_->clear();
}

void StringParamDescriptor::setDefault(const std::string& v) { props_.propSetString(kOfxParamPropDefault, v); }
void StringParamDescriptor::setStringType(StringTypeEnum v)
{
    props_.propSetString(kOfxParamPropStringMode, stringTypeString(v), false);
}
void StringParamDescriptor::setFilePathExists(bool v)
{
    props_.propSetInt(kOfxParamPropStringFilePathExists, v, false);
}

void GroupParamDescriptor::setOpen(bool v) { props_.propSetInt(kOfxParamPropGroupOpen, v, false); }

void PageParamDescriptor::addChild(const ParamDescriptor& p)
{
    // The child's name is appended at the next index of the page's child list.
    const int n = props_.propGetDimension(kOfxParamPropPageChild);
    props_.propSetString(kOfxParamPropPageChild, p.getName(), n);
}

// Defining a name a second time returns the existing descriptor when the type matches and throws
// TypeRequest otherwise. hostType, when given, replaces the type string sent to the host, but the
// descriptor still records `type`. The descriptor is owned by defined_, so the returned pointer
// lives as long as this set.
template <class T, class... Extra>
T* ParamSetDescriptor::define(const std::string& name, ParamTypeEnum type, const char* hostType, Extra&&... extra)
{
    if (auto it = defined_.find(name); it != defined_.end()) {
        if (it->second->getType() != type) throw Exception::TypeRequest("parameter \"" + name + "\" defined twice");
        return static_cast<T*>(it->second.get());
    }
    OfxPropertySetHandle props = nullptr;
    // A failing paramDefine throws before anything is recorded in defined_.
    check(suite().paramDefine(paramSet_, hostType ? hostType : mapParamTypeEnumToString(type), name.c_str(), &props));
    auto descriptor = std::make_unique<T>(name, props, std::forward<Extra>(extra)...);
    T* result = descriptor.get();
    defined_.emplace(name, std::move(descriptor));
    return result;
}

DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name)
{
    return define<DoubleParamDescriptor>(name, eDoubleParam);
}
Double2DParamDescriptor* ParamSetDescriptor::defineDouble2DParam(const std::string& name)
{
    return define<Double2DParamDescriptor>(name, eDouble2DParam);
}
IntParamDescriptor* ParamSetDescriptor::defineIntParam(const std::string& name)
{
    return define<IntParamDescriptor>(name, eIntParam);
}
BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name)
{
    return define<BooleanParamDescriptor>(name, eBooleanParam);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name)
{
    return define<ChoiceParamDescriptor>(name, eChoiceParam);
}
StrChoiceParamDescriptor* ParamSetDescriptor::defineStrChoiceParam(const std::string& name)
{
    // The ordinary path is taken when the host supports string choices, and also for a repeat
    // definition, which returns the existing descriptor. Otherwise the parameter is defined on the
    // host as a plain choice. Its enum vector is shared with the descriptor and registered under
    // the current scope and name, so fetching it later in the same scope yields a string choice.
    // Registration follows define, so a throwing define registers nothing.
    if (hostHasStrChoice() || defined_.count(name)) return define<StrChoiceParamDescriptor>(name, eStrChoiceParam);
    auto enums = std::make_shared<std::vector<std::string>>();
    StrChoiceParamDescriptor* d = define<StrChoiceParamDescriptor>(name, eStrChoiceParam, kOfxParamTypeChoice, enums);
    std::lock_guard lock(plainChoices().mutex);
    plainChoices().enums[plainChoiceKey(Private::currentParamScope(), name)] = enums;
    return d;
}
StringParamDescriptor* ParamSetDescriptor::defineStringParam(const std::string& name)
{
    return define<StringParamDescriptor>(name, eStringParam);
}
PushButtonParamDescriptor* ParamSetDescriptor::definePushButtonParam(const std::string& name)
{
    return define<PushButtonParamDescriptor>(name, ePushButtonParam);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name)
{
    return define<GroupParamDescriptor>(name, eGroupParam);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name)
{
    return define<PageParamDescriptor>(name, ePageParam);
}

// ---- run-time parameters ----

Param::Param(const ParamSet* set, const std::string& name, ParamTypeEnum type, OfxParamHandle handle)
    : set_(set), name_(name), type_(type), handle_(handle)
{
    // Construction fails with an exception if the host cannot give the parameter's property set.
    OfxPropertySetHandle props = nullptr;
    check(suite().paramGetPropertySet(handle, &props));
    props_.propSetHandle(props);
}

void Param::setLabel(const std::string& label) { props_.propSetString(kOfxPropLabel, label); }
void Param::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    props_.propSetString(kOfxPropLabel, label);
    props_.propSetString(kOfxPropShortLabel, shortLabel, false);
    props_.propSetString(kOfxPropLongLabel, longLabel, false);
}
void Param::setHint(const std::string& hint) { props_.propSetString(kOfxParamPropHint, hint, false); }
void Param::setIsSecret(bool v) { props_.propSetInt(kOfxParamPropSecret, v, false); }
void Param::setEnabled(bool v) { props_.propSetInt(kOfxParamPropEnabled, v, false); }
void Param::setEvaluateOnChange(bool v) { props_.propSetInt(kOfxParamPropEvaluateOnChange, v, false); }
std::string Param::getLabel() const { return props_.propGetString(kOfxPropLabel, false); }
std::string Param::getHint() const { return props_.propGetString(kOfxParamPropHint, false); }
std::string Param::getParentName() const { return props_.propGetString(kOfxParamPropParent, false); }
bool Param::getIsSecret() const { return props_.propGetInt(kOfxParamPropSecret, false) != 0; }
bool Param::getIsEnabled() const
{
    // A host that does not report the property shows the parameter enabled.
    if (props_.propGetDimension(kOfxParamPropEnabled, false) == 0) return true;
    return props_.propGetInt(kOfxParamPropEnabled, false) != 0;
}
bool Param::getEvaluateOnChange() const { return props_.propGetInt(kOfxParamPropEvaluateOnChange, false) != 0; }

bool ValueParam::getIsAnimating() const { return props_.propGetInt(kOfxParamPropIsAnimating, false) != 0; }
bool ValueParam::getIsAutoKeying() const { return props_.propGetInt(kOfxParamPropIsAutoKeying, false) != 0; }
bool ValueParam::getIsPersistant() const { return props_.propGetInt(kOfxParamPropPersistant, false) != 0; }
unsigned int ValueParam::getNumKeys() const
{
    unsigned int n = 0;
    check(suite().paramGetNumKeys(handle_, &n));
    return n;
}
double ValueParam::getKeyTime(int nthKey) const
{
    OfxTime t = 0;
    check(suite().paramGetKeyTime(handle_, static_cast<unsigned int>(nthKey), &t));
    return t;
}
// kOfxStatFailed is read as "no key found in that direction" and gives -1. Any other failing
// status throws.
int ValueParam::getKeyIndex(double time, KeySearchEnum searchDir) const
{
    int index = -1;
    const OfxStatus status = suite().paramGetKeyIndex(handle_, time, static_cast<int>(searchDir), &index);
    if (status == kOfxStatFailed) return -1;
    check(status);
    return index;
}
void ValueParam::deleteKeyAtTime(double time) { check(suite().paramDeleteKey(handle_, time)); }
// A host lacking the feature gives false rather than an exception. Other failures throw.
bool ValueParam::deleteAllKeys()
{
    const OfxStatus status = suite().paramDeleteAllKeys(handle_);
    if (status == kOfxStatErrMissingHostFeature) return false;
    check(status);
    return true;
}

void DoubleParam::setDefault(double v) { props_.propSetDouble(kOfxParamPropDefault, v); }
void DoubleParam::setRange(double min, double max)
{
    props_.propSetDouble(kOfxParamPropMin, min);
    props_.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParam::setDisplayRange(double min, double max)
{
    props_.propSetDouble(kOfxParamPropDisplayMin, min, false);
    props_.propSetDouble(kOfxParamPropDisplayMax, max, false);
}
void DoubleParam::setIncrement(double v) { props_.propSetDouble(kOfxParamPropIncrement, v, false); }
double DoubleParam::getDefault() const { return props_.propGetDouble(kOfxParamPropDefault); }
void DoubleParam::getRange(double& min, double& max) const
{
    min = props_.propGetDouble(kOfxParamPropMin);
    max = props_.propGetDouble(kOfxParamPropMax);
}
void DoubleParam::getDisplayRange(double& min, double& max) const
{
    min = props_.propGetDouble(kOfxParamPropDisplayMin);
    max = props_.propGetDouble(kOfxParamPropDisplayMax);
}
void DoubleParam::getValue(double& v) const { check(suite().paramGetValue(handle_, &v)); }
// The returning overloads delegate to the out-parameter form. Any host failure throws there, so
// the initial 0 is never returned.
double DoubleParam::getValue() const
{
    double v = 0;
    getValue(v);
    return v;
}
void DoubleParam::getValueAtTime(double t, double& v) const { check(suite().paramGetValueAtTime(handle_, t, &v)); }
double DoubleParam::getValueAtTime(double t) const
{
    double v = 0;
    getValueAtTime(t, v);
    return v;
}
void DoubleParam::setValue(double v) { check(suite().paramSetValue(handle_, v)); }
void DoubleParam::setValueAtTime(double t, double v) { check(suite().paramSetValueAtTime(handle_, t, v)); }

void Double2DParam::setDefault(double x, double y)
{
    props_.propSetDouble(kOfxParamPropDefault, x, 0);
    props_.propSetDouble(kOfxParamPropDefault, y, 1);
}
void Double2DParam::getDefault(double& x, double& y) const
{
    x = props_.propGetDouble(kOfxParamPropDefault, 0);
    y = props_.propGetDouble(kOfxParamPropDefault, 1);
}
// The host writes x and then y through the two pointers.
void Double2DParam::getValue(double& x, double& y) const { check(suite().paramGetValue(handle_, &x, &y)); }
OfxPointD Double2DParam::getValue() const
{
    OfxPointD p{0, 0};
    getValue(p.x, p.y);
    return p;
}
void Double2DParam::getValueAtTime(double t, double& x, double& y) const
{
    check(suite().paramGetValueAtTime(handle_, t, &x, &y));
}
OfxPointD Double2DParam::getValueAtTime(double t) const
{
    OfxPointD p{0, 0};
    getValueAtTime(t, p.x, p.y);
    return p;
}
void Double2DParam::setValue(double x, double y) { check(suite().paramSetValue(handle_, x, y)); }
void Double2DParam::setValueAtTime(double t, double x, double y)
{
    check(suite().paramSetValueAtTime(handle_, t, x, y));
}
bool Double2DParam::getHostHasNativeOverlayHandle() const
{
    return props_.propGetInt(kOfxParamPropHasHostOverlayHandle, false) != 0;
}

void IntParam::setDefault(int v) { props_.propSetInt(kOfxParamPropDefault, v); }
void IntParam::setRange(int min, int max)
{
    props_.propSetInt(kOfxParamPropMin, min);
    props_.propSetInt(kOfxParamPropMax, max);
}
void IntParam::setDisplayRange(int min, int max)
{
    props_.propSetInt(kOfxParamPropDisplayMin, min, false);
    props_.propSetInt(kOfxParamPropDisplayMax, max, false);
}
int IntParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault); }
void IntParam::getRange(int& min, int& max) const
{
    min = props_.propGetInt(kOfxParamPropMin);
    max = props_.propGetInt(kOfxParamPropMax);
}
void IntParam::getDisplayRange(int& min, int& max) const
{
    min = props_.propGetInt(kOfxParamPropDisplayMin);
    max = props_.propGetInt(kOfxParamPropDisplayMax);
}
void IntParam::getValue(int& v) const { check(suite().paramGetValue(handle_, &v)); }
int IntParam::getValue() const
{
    int v = 0;
    getValue(v);
    return v;
}
void IntParam::getValueAtTime(double t, int& v) const { check(suite().paramGetValueAtTime(handle_, t, &v)); }
int IntParam::getValueAtTime(double t) const
{
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void IntParam::setValue(int v) { check(suite().paramSetValue(handle_, v)); }
void IntParam::setValueAtTime(double t, int v) { check(suite().paramSetValueAtTime(handle_, t, v)); }

void BooleanParam::setDefault(bool v) { props_.propSetInt(kOfxParamPropDefault, v); }
bool BooleanParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault) != 0; }
// The host stores booleans as ints, and any nonzero value reads as true.
void BooleanParam::getValue(bool& v) const
{
    int i = 0;
    check(suite().paramGetValue(handle_, &i));
    v = i != 0;
}
bool BooleanParam::getValue() const
{
    bool v = false;
    getValue(v);
    return v;
}
void BooleanParam::getValueAtTime(double t, bool& v) const
{
    int i = 0;
    check(suite().paramGetValueAtTime(handle_, t, &i));
    v = i != 0;
}
bool BooleanParam::getValueAtTime(double t) const
{
    bool v = false;
    getValueAtTime(t, v);
    return v;
}
// The bool is sent to the host as the int 0 or 1.
void BooleanParam::setValue(bool v) { check(suite().paramSetValue(handle_, static_cast<int>(v))); }
void BooleanParam::setValueAtTime(double t, bool v)
{
    check(suite().paramSetValueAtTime(handle_, t, static_cast<int>(v)));
}

void ChoiceParam::setDefault(int v) { props_.propSetInt(kOfxParamPropDefault, v); }
int ChoiceParam::getDefault() const { return props_.propGetInt(kOfxParamPropDefault); }
void ChoiceParam::getValue(int& v) const { check(suite().paramGetValue(handle_, &v)); }
int ChoiceParam::getValue() const
{
    int v = 0;
    getValue(v);
    return v;
}
void ChoiceParam::getValueAtTime(double t, int& v) const { check(suite().paramGetValueAtTime(handle_, t, &v)); }
int ChoiceParam::getValueAtTime(double t) const
{
    int v = 0;
    getValueAtTime(t, v);
    return v;
}
void ChoiceParam::setValue(int v) { check(suite().paramSetValue(handle_, v)); }
void ChoiceParam::setValueAtTime(double t, int v) { check(suite().paramSetValueAtTime(handle_, t, v)); }
// The number of options is the dimension of the option list.
int ChoiceParam::getNOptions() const { return props_.propGetDimension(kOfxParamPropChoiceOption); }
// Appends at the current end, as the descriptor version does. The label only goes into the hint.
void ChoiceParam::appendOption(const std::string& option, const std::string& label)
{
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption);
    props_.propSetString(kOfxParamPropChoiceOption, option, n);
    appendHintLine(props_, option, label);
}
void ChoiceParam::setOption(int item, const std::string& option)
{
    // Overwrites the option text at index item in place.
    props_.propSetString(kOfxParamPropChoiceOption, option, item);
}
void ChoiceParam::getOption(int item, std::string& option) const
{
    option = props_.propGetString(kOfxParamPropChoiceOption, item);
}
std::string ChoiceParam::getOption(int item) const { return props_.propGetString(kOfxParamPropChoiceOption, item); }
void ChoiceParam::resetOptions() { props_.propReset(kOfxParamPropChoiceOption); }

// Switches this parameter to index-based storage. Values and defaults are then held on the host as
// indices and mapped through enums_. The vector is taken by value, so later changes to the
// registry do not reach this parameter.
void StrChoiceParam::useEnumsOfPlainChoice(std::vector<std::string> enums)
{
    plainChoice_ = true;
    enums_ = std::move(enums);
}
std::string StrChoiceParam::enumAt(int index) const
{
    // An index without an option reads as no selection.
    return index >= 0 && static_cast<size_t>(index) < enums_.size() ? enums_[static_cast<size_t>(index)] : std::string();
}
// An unknown value throws a Suite exception with kOfxStatErrValue. setDefault, setValue and
// setValueAtTime therefore fail before anything is written.
int StrChoiceParam::indexOf(const std::string& enumValue) const
{
    const auto it = std::find(enums_.begin(), enums_.end(), enumValue);
    if (it == enums_.end()) throw Exception::Suite(kOfxStatErrValue, "\"" + enumValue + "\" is no option of " + name_);
    return static_cast<int>(it - enums_.begin());
}
void StrChoiceParam::setDefault(const std::string& v)
{
    // Under the plain choice the host holds an index, so the string is converted first. For
    // example, "b" with enums_ ["a", "b"] is stored as 1.
    if (plainChoice_) props_.propSetInt(kOfxParamPropDefault, indexOf(v));
    else props_.propSetString(kOfxParamPropDefault, v);
}
std::string StrChoiceParam::getDefault() const
{
    // The stored index is mapped back to its enum value. An index with no option gives an empty
    // string.
    if (plainChoice_) return enumAt(props_.propGetInt(kOfxParamPropDefault));
    return props_.propGetString(kOfxParamPropDefault);
}
// Under the plain choice the host returns an index, which enumAt maps back to the value. Otherwise
// the host's string is copied, and a null string gives "".
void StrChoiceParam::getValue(std::string& v) const
{
    if (plainChoice_) {
        int i = 0;
        check(suite().paramGetValue(handle_, &i));
        v = enumAt(i);
        return;
    }
    char* s = nullptr;
    check(suite().paramGetValue(handle_, &s));
    v = s ? s : "";
}
std::string StrChoiceParam::getValue() const
{
    std::string v;
    getValue(v);
    return v;
}
void StrChoiceParam::getValueAtTime(double t, std::string& v) const
{
    if (plainChoice_) {
        int i = 0;
        check(suite().paramGetValueAtTime(handle_, t, &i));
        v = enumAt(i);
        return;
    }
    char* s = nullptr;
    check(suite().paramGetValueAtTime(handle_, t, &s));
    v = s ? s : "";
}
std::string StrChoiceParam::getValueAtTime(double t) const
{
    std::string v;
    getValueAtTime(t, v);
    return v;
}
void StrChoiceParam::setValue(const std::string& v)
{
    // Under the plain choice the value is converted to its index before calling the host.
    // Otherwise the string is passed to the host directly.
    if (plainChoice_) check(suite().paramSetValue(handle_, indexOf(v)));
    else check(suite().paramSetValue(handle_, v.c_str()));
}
void StrChoiceParam::setValueAtTime(double t, const std::string& v)
{
    if (plainChoice_) check(suite().paramSetValueAtTime(handle_, t, indexOf(v)));
    else check(suite().paramSetValueAtTime(handle_, t, v.c_str()));
}
int StrChoiceParam::getNOptions() const { return props_.propGetDimension(kOfxParamPropChoiceOption); }
// Keeps enums_ aligned with the option index in the same way as the descriptor's appendOption.
// Here enums_ is this parameter's own copy, not the shared registry.
void StrChoiceParam::appendOption(const std::string& enumValue, const std::string& label)
{
    const int n = props_.propGetDimension(kOfxParamPropChoiceOption);
    props_.propSetString(kOfxParamPropChoiceOption, label, n);
    if (!plainChoice_) {
        props_.propSetString(kOfxParamPropChoiceEnum, enumValue, n);
        return;
    }
    enums_.resize(static_cast<size_t>(n));
    enums_.push_back(enumValue);
}
void StrChoiceParam::setOption(int item, const std::string& label)
{
    props_.propSetString(kOfxParamPropChoiceOption, label, item);
}
// The label always comes from the option list. The enum value comes from enums_ or from
// kOfxParamPropChoiceEnum, depending on the mode.
void StrChoiceParam::getOption(int item, std::string& enumValue, std::string& label) const
{
    label = props_.propGetString(kOfxParamPropChoiceOption, item);
    enumValue = plainChoice_ ? enumAt(item) : props_.propGetString(kOfxParamPropChoiceEnum, item);
}
void StrChoiceParam::resetOptions()
{
    // The labels are cleared together with whichever store holds the enum values, so the two stay
    // the same length.
    props_.propReset(kOfxParamPropChoiceOption);
    if (plainChoice_) enums_.clear();
    else props_.propReset(kOfxParamPropChoiceEnum);
}

void StringParam::setDefault(const std::string& v) { props_.propSetString(kOfxParamPropDefault, v); }
std::string StringParam::getDefault() const { return props_.propGetString(kOfxParamPropDefault); }
// The host's string is copied into v, and a null pointer gives an empty string.
void StringParam::getValue(std::string& v) const
{
    char* s = nullptr;
    check(suite().paramGetValue(handle_, &s));
    v = s ? s : "";
}
std::string StringParam::getValue() const
{
    std::string v;
    getValue(v);
    return v;
}
void StringParam::getValueAtTime(double t, std::string& v) const
{
    char* s = nullptr;
    check(suite().paramGetValueAtTime(handle_, t, &s));
    v = s ? s : "";
}
std::string StringParam::getValueAtTime(double t) const
{
    std::string v;
    getValueAtTime(t, v);
    return v;
}
void StringParam::setValue(const std::string& v) { check(suite().paramSetValue(handle_, v.c_str())); }
void StringParam::setValueAtTime(double t, const std::string& v)
{
    check(suite().paramSetValueAtTime(handle_, t, v.c_str()));
}

bool GroupParam::getIsOpen() const { return props_.propGetInt(kOfxParamPropGroupOpen, false) != 0; }

// ---- parameter sets ----

ParamSet::~ParamSet() = default;

// Fetched names answer from the cache. Otherwise the host is asked, and the answer is true only
// for an OK status with a non-null handle. A host failure gives false here rather than an
// exception; only a missing suite throws.
bool ParamSet::paramExists(const std::string& name) const
{
    if (fetched_.count(name)) return true;
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    return suite().paramGetHandle(paramSet_, name.c_str(), &handle, &props) == kOfxStatOK && handle;
}

namespace {
// The enumeration values of a string choice defined as a plain choice in this scope; null when it is not one.
std::shared_ptr<std::vector<std::string>> plainChoiceEnums(const std::string& scope, const std::string& name)
{
    // Returns the shared vector under the lock, so the caller can copy its contents later while
    // holding the lock again.
    std::lock_guard lock(plainChoices().mutex);
    const auto it = plainChoices().enums.find(plainChoiceKey(scope, name));
    return it == plainChoices().enums.end() ? nullptr : it->second;
}
} // namespace

ParamTypeEnum ParamSet::getParamType(const std::string& name) const
{
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    // An unknown name throws through check.
    check(suite().paramGetHandle(paramSet_, name.c_str(), &handle, &props));
    const ParamTypeEnum type = mapParamTypeStringToEnum(PropertySet(props).propGetString(kOfxParamPropType));
    // A host plain choice that was registered as a string-choice fallback in this set's scope is
    // reported as eStrChoiceParam. The type then matches what fetchStrChoiceParam returns.
    if (type == eChoiceParam && plainChoiceEnums(scope_, name)) return eStrChoiceParam;
    return type;
}

// Each name is wrapped once and cached in fetched_, which owns it. A cached entry of another type
// throws TypeRequest. A new entry throws when the host's type string does not map to the expected
// type.
template <class T>
T* ParamSet::fetch(const std::string& name, ParamTypeEnum type)
{
    if (auto it = fetched_.find(name); it != fetched_.end()) {
        if (it->second->getType() != type) throw Exception::TypeRequest("parameter \"" + name + "\" has another type");
        return static_cast<T*>(it->second.get());
    }
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    check(suite().paramGetHandle(paramSet_, name.c_str(), &handle, &props));
    if (mapParamTypeStringToEnum(PropertySet(props).propGetString(kOfxParamPropType)) != type)
        throw Exception::TypeRequest("parameter \"" + name + "\" has another type");
    auto param = std::make_unique<T>(this, name, type, handle);
    T* result = param.get();
    fetched_.emplace(name, std::move(param));
    return result;
}

DoubleParam* ParamSet::fetchDoubleParam(const std::string& name) { return fetch<DoubleParam>(name, eDoubleParam); }
Double2DParam* ParamSet::fetchDouble2DParam(const std::string& name)
{
    return fetch<Double2DParam>(name, eDouble2DParam);
}
IntParam* ParamSet::fetchIntParam(const std::string& name) { return fetch<IntParam>(name, eIntParam); }
BooleanParam* ParamSet::fetchBooleanParam(const std::string& name) { return fetch<BooleanParam>(name, eBooleanParam); }
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name) { return fetch<ChoiceParam>(name, eChoiceParam); }
StrChoiceParam* ParamSet::fetchStrChoiceParam(const std::string& name)
{
    // A cached entry goes through fetch, which checks that it is a string choice.
    if (fetched_.count(name)) return fetch<StrChoiceParam>(name, eStrChoiceParam);
    OfxParamHandle handle = nullptr;
    OfxPropertySetHandle props = nullptr;
    check(suite().paramGetHandle(paramSet_, name.c_str(), &handle, &props));
    const auto enums = plainChoiceEnums(scope_, name);
    // Without a registered fallback, or when the host type is not a plain choice, the normal fetch
    // applies. It throws if the host type is not a string choice either.
    if (!enums || mapParamTypeStringToEnum(PropertySet(props).propGetString(kOfxParamPropType)) != eChoiceParam)
        return fetch<StrChoiceParam>(name, eStrChoiceParam);
    // Built directly rather than through fetch, because fetch would reject the host's plain-choice
    // type for eStrChoiceParam.
    auto param = std::make_unique<StrChoiceParam>(this, name, eStrChoiceParam, handle);
    {
        std::lock_guard lock(plainChoices().mutex);
        // The copy is made under the lock because a descriptor may still be appending to the
        // shared vector.
        param->useEnumsOfPlainChoice(*enums);
    }
    StrChoiceParam* result = param.get();
    fetched_.emplace(name, std::move(param));
    return result;
}
StringParam* ParamSet::fetchStringParam(const std::string& name) { return fetch<StringParam>(name, eStringParam); }
PushButtonParam* ParamSet::fetchPushButtonParam(const std::string& name)
{
    return fetch<PushButtonParam>(name, ePushButtonParam);
}
GroupParam* ParamSet::fetchGroupParam(const std::string& name) { return fetch<GroupParam>(name, eGroupParam); }
PageParam* ParamSet::fetchPageParam(const std::string& name) { return fetch<PageParam>(name, ePageParam); }

// Saves the thread's previous scope and restores it on destruction, so scopes nest. For example,
// inside ParamScope("a"), a nested ParamScope("b") gives way to "a" again when it ends.
Private::ParamScope::ParamScope(const std::string& scope) : previous_(t_scope) { t_scope = scope; }
Private::ParamScope::~ParamScope() { t_scope = previous_; }
// Returns a reference to this thread's scope. The next ParamScope on the thread changes what it
// shows.
const std::string& Private::currentParamScope() { return t_scope; }

// The statuses of paramEditBegin and paramEditEnd are not checked, so these calls throw only when
// the suite is missing. Each begin is meant to be followed by endEditBlock.
void ParamSet::beginEditBlock(const std::string& name) { suite().paramEditBegin(paramSet_, name.c_str()); }
void ParamSet::endEditBlock() { suite().paramEditEnd(paramSet_); }

} // namespace OFX
