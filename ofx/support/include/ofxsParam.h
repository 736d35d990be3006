/*
 * Declares the two sides of effect parameters: descriptors that a plug-in defines while describing
 * itself, and the run-time parameters an instance fetches later. ParamSetDescriptor creates and
 * owns each descriptor, and ParamSet creates and owns each fetched Param, both keyed by name, so
 * the raw pointers they return stay valid as long as the owning set. Every object wraps a host
 * handle and a PropertySet, and its setters and getters read and write host properties through
 * that set. A ParamSet copies the current thread's ParamScope when it is constructed, which lets a
 * string choice that the host holds as a plain choice map its indices back to enumeration values.
 */
#pragma once
// Parameters: descriptors used while describing, and the run-time parameters of an instance.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ofxsCore.h"

namespace OFX {

// Type tag kept by every descriptor and run-time parameter; the two mapping functions below
// convert it to and from the host's type strings.
enum ParamTypeEnum {
    eDummyParam,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eStrChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
};

// Passed to setDoubleType so the host knows how to present and convert the value, for example as
// an angle, a time or an X/Y position.
enum DoubleTypeEnum {
    eDoubleTypePlain,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute,
};

// Used by setDefaultCoordinateSystem: a normalised default is read relative to the project rather
// than as canonical coordinates.
enum CoordinateSystemEnum { eCoordinatesCanonical, eCoordinatesNormalised };

enum StringTypeEnum {
    eStringTypeSingleLine,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat,
};

// The sign of each value gives the direction in which getKeyIndex searches; zero asks for a key at
// the time itself.
enum KeySearchEnum { eKeySearchBackwards = -1, eKeySearchNear = 0, eKeySearchForwards = 1 };

const char* mapParamTypeEnumToString(ParamTypeEnum type);
ParamTypeEnum mapParamTypeStringToEnum(const std::string& type);

class GroupParamDescriptor;
class PageParamDescriptor;

namespace Private {
// Names the plug-in and context whose parameters this thread defines or fetches (set by the dispatcher),
// so a string choice that fell back to a plain choice finds its enumeration values again.
class ParamScope {
public:
    // Copying is deleted so that each scope object is set and undone exactly once; previous_ keeps
    // the scope it replaced.
    explicit ParamScope(const std::string& scope);
    ~ParamScope();
    ParamScope(const ParamScope&) = delete;
    ParamScope& operator=(const ParamScope&) = delete;

private:
    std::string previous_;
};
// Returns a reference to the thread's current scope; ParamSet copies it, so later scope changes do
// not affect an existing set.
const std::string& currentParamScope();
} // namespace Private

// ---- descriptors ----

class ParamDescriptor {
public:
    // Copying is deleted because descriptors are owned through unique_ptr by ParamSetDescriptor
    // and are handed out only as raw pointers.
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);
    virtual ~ParamDescriptor() = default;
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    PropertySet& getPropertySet() { return props_; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setScriptName(const std::string& name);
    void setIsSecret(bool v);
    void setEnabled(bool v);
    // Takes the group by reference, so the group descriptor must already be defined before its
    // children are parented to it.
    void setParent(const GroupParamDescriptor& group);
    void setIsPersistant(bool v);
    // Both spellings do the same thing; this one only forwards to setIsPersistant.
    void setIsPersistent(bool v) { setIsPersistant(v); }
    void setEvaluateOnChange(bool v);
    void setCanUndo(bool v);
    void setAnimates(bool v);

protected:
    std::string name_;
    ParamTypeEnum type_;
    PropertySet props_;
};

// Common base for descriptors that hold a value; push buttons, groups and pages derive from
// ParamDescriptor directly.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
};

class DoubleParamDescriptor : public ValueParamDescriptor {
public:
    DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eDoubleParam, props) {}
    void setDefault(double v);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setIncrement(double v);
    void setDigits(int v);
    void setDoubleType(DoubleTypeEnum v);
};

class Double2DParamDescriptor : public ValueParamDescriptor {
public:
    Double2DParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eDouble2DParam, props) {}
    void setDefault(double x, double y);
    // The order is both minimums, then both maximums, not one pair per axis: x in 0..100 and y in
    // -1..1 is setRange(0, -1, 100, 1).
    void setRange(double xmin, double ymin, double xmax, double ymax);
    void setDisplayRange(double xmin, double ymin, double xmax, double ymax);
    void setIncrement(double v);
    void setDigits(int v);
    void setDoubleType(DoubleTypeEnum v);
    void setDefaultCoordinateSystem(CoordinateSystemEnum v);
    void setDimensionLabels(const std::string& x, const std::string& y);
    void setUseHostOverlayHandle(bool v);
    // Whether the host offers its own overlay handle for this parameter ("false" when it does not say).
    bool getHostHasNativeOverlayHandle() const;
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    IntParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eIntParam, props) {}
    void setDefault(int v);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eBooleanParam, props) {}
    void setDefault(bool v);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    ChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eChoiceParam, props) {}
    // The default is a zero-based index into the options appended below.
    void setDefault(int v);
    // Appends an option; a non-empty label adds the line "<option>: <label>" to the hint.
    void appendOption(const std::string& option, const std::string& label = {});
    // Not const because it reads the count through the host property set.
    int getNOptions();
    void resetOptions();
};

// In a host without string choices it is defined as a plain choice with the same options; the
// enumeration values stay with the plug-in and the run-time parameter maps indices back to them.
class StrChoiceParamDescriptor : public ValueParamDescriptor {
public:
    // A non-null fallback list puts the descriptor in plain-choice mode; it is shared so the list
    // can outlive this descriptor.
    StrChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props,
                             std::shared_ptr<std::vector<std::string>> fallbackEnums = {})
        : ValueParamDescriptor(name, eStrChoiceParam, props), fallbackEnums_(std::move(fallbackEnums)) {}
    // Takes an enumeration value, not an index; in plain-choice mode it must be converted to an
    // index into the fallback list.
    void setDefault(const std::string& enumValue);
    // Appends an option: its enumeration value (what getValue returns) and its label (what users see).
    void appendOption(const std::string& enumValue, const std::string& label);
    int getNOptions();
    void resetOptions();
    // True exactly when a fallback list was given at construction, whether or not that list is
    // empty.
    bool isPlainChoice() const { return fallbackEnums_ != nullptr; }

private:
    std::shared_ptr<std::vector<std::string>> fallbackEnums_;
    std::string pendingDefault_;
};

// Holds text; setStringType chooses whether the host shows a line, a block of text, a path or a
// label.
class StringParamDescriptor : public ValueParamDescriptor {
public:
    StringParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ValueParamDescriptor(name, eStringParam, props) {}
    void setDefault(const std::string& v);
    void setStringType(StringTypeEnum v);
    void setFilePathExists(bool v);
};

// Derives from ParamDescriptor, not ValueParamDescriptor, because a button holds no value.
class PushButtonParamDescriptor : public ParamDescriptor {
public:
    PushButtonParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePushButtonParam, props) {}
};

class GroupParamDescriptor : public ParamDescriptor {
public:
    GroupParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, eGroupParam, props) {}
    void setOpen(bool v);
};

class PageParamDescriptor : public ParamDescriptor {
public:
    PageParamDescriptor(const std::string& name, OfxPropertySetHandle props)
        : ParamDescriptor(name, ePageParam, props) {}
    // Adds the parameter to this page's list of children, in the order of the calls.
    void addChild(const ParamDescriptor& p);
};

// The parameters being defined on a descriptor. Descriptors are owned here; defining a name twice
// returns the first descriptor when the types agree.
class ParamSetDescriptor {
public:
    ParamSetDescriptor() = default;
    virtual ~ParamSetDescriptor() = default;
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    // Each define method returns a pointer owned by defined_; do not delete it, and do not keep it
    // past the life of the descriptor set.
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    Double2DParamDescriptor* defineDouble2DParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    StrChoiceParamDescriptor* defineStrChoiceParam(const std::string& name);
    StringParamDescriptor* defineStringParam(const std::string& name);
    PushButtonParamDescriptor* definePushButtonParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);

protected:
    // Derived descriptors hand over the host's parameter-set handle here; every define call goes
    // through it.
    void setParamSetHandle(OfxParamSetHandle handle) { paramSet_ = handle; }

private:
    // Defines the parameter in the host as hostType (its own type when null).
    template <class T, class... Extra>
    T* define(const std::string& name, ParamTypeEnum type, const char* hostType = nullptr, Extra&&... extra);

    OfxParamSetHandle paramSet_ = nullptr;
    // One entry per name; this map is what allows a second definition of the same name to return
    // the first descriptor.
    std::map<std::string, std::unique_ptr<ParamDescriptor>> defined_;
};

// ---- run-time parameters ----

class ParamSet;

class Param {
public:
    // set_ is a back pointer to the owning ParamSet, which is used, for example, to reach its
    // scope.
    Param(const ParamSet* set, const std::string& name, ParamTypeEnum type, OfxParamHandle handle);
    virtual ~Param() = default;
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& getName() const { return name_; }
    ParamTypeEnum getType() const { return type_; }
    OfxParamHandle getHandle() const { return handle_; }
    PropertySet& getPropertySet() { return props_; }

    void setLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setHint(const std::string& hint);
    void setIsSecret(bool v);
    void setEnabled(bool v);
    void setEvaluateOnChange(bool v);
    // These getters read host properties on each call and return copies of them.
    std::string getLabel() const;
    std::string getHint() const;
    std::string getParentName() const;
    bool getIsSecret() const;
    bool getIsEnabled() const;
    bool getEvaluateOnChange() const;

protected:
    // Non-owning; the ParamSet owns this Param through fetched_, so the set always outlives it.
    const ParamSet* set_;
    std::string name_;
    ParamTypeEnum type_;
    OfxParamHandle handle_;
    PropertySet props_;
};

class ValueParam : public Param {
public:
    using Param::Param;
    bool getIsAnimating() const;
    bool getIsAutoKeying() const;
    bool getIsPersistant() const;
    unsigned int getNumKeys() const;
    // Takes a signed index, while getNumKeys is unsigned; valid indices run from 0 to getNumKeys()
    // - 1.
    double getKeyTime(int nthKey) const;
    // Index of the key at (eKeySearchNear), before or after the time; -1 when there is none.
    int getKeyIndex(double time, KeySearchEnum searchDir) const;
    // Deletes only the key at that exact time; other keys and the animation curve stay as they
    // are.
    void deleteKeyAtTime(double time);
    // False when the host cannot delete keys (kOfxStatErrMissingHostFeature); other failures throw.
    bool deleteAllKeys();
};

class DoubleParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(double v);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setIncrement(double v);
    double getDefault() const;
    void getRange(double& min, double& max) const;
    void getDisplayRange(double& min, double& max) const;
    // The two forms give the same result, one through an out-parameter and one as the return
    // value; without a time they read the value at the current time.
    void getValue(double& v) const;
    double getValue() const;
    void getValueAtTime(double t, double& v) const;
    double getValueAtTime(double t) const;
    void setValue(double v);
    // On an animating parameter this sets a key at time t rather than one constant value.
    void setValueAtTime(double t, double v);
};

class Double2DParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(double x, double y);
    void getDefault(double& x, double& y) const;
    void getValue(double& x, double& y) const;
    // Returns the pair as x and y of an OfxPointD, the same values the out-parameter form yields.
    OfxPointD getValue() const;
    void getValueAtTime(double t, double& x, double& y) const;
    OfxPointD getValueAtTime(double t) const;
    void setValue(double x, double y);
    void setValueAtTime(double t, double x, double y);
    // Whether the host draws its own overlay handle for this parameter.
    bool getHostHasNativeOverlayHandle() const;
};

class IntParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(int v);
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
    int getDefault() const;
    void getRange(int& min, int& max) const;
    void getDisplayRange(int& min, int& max) const;
    void getValue(int& v) const;
    int getValue() const;
    void getValueAtTime(double t, int& v) const;
    int getValueAtTime(double t) const;
    void setValue(int v);
    void setValueAtTime(double t, int v);
};

class BooleanParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(bool v);
    bool getDefault() const;
    void getValue(bool& v) const;
    bool getValue() const;
    void getValueAtTime(double t, bool& v) const;
    bool getValueAtTime(double t) const;
    void setValue(bool v);
    void setValueAtTime(double t, bool v);
};

// The value is the zero-based index of the selected option.
class ChoiceParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(int v);
    int getDefault() const;
    void getValue(int& v) const;
    int getValue() const;
    void getValueAtTime(double t, int& v) const;
    int getValueAtTime(double t) const;
    void setValue(int v);
    void setValueAtTime(double t, int v);
    int getNOptions() const;
    // Appends an option; a non-empty label adds the line "<option>: <label>" to the hint.
    void appendOption(const std::string& option, const std::string& label = {});
    // Replaces the text of an existing option.
    void setOption(int item, const std::string& option);
    void getOption(int item, std::string& option) const;
    std::string getOption(int item) const;
    void resetOptions();
};

// Values are enumeration strings; in plain-choice mode the host stores an index, and enumAt and
// indexOf translate between the two.
class StrChoiceParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(const std::string& v);
    std::string getDefault() const;
    void getValue(std::string& v) const;
    std::string getValue() const;
    void getValueAtTime(double t, std::string& v) const;
    std::string getValueAtTime(double t) const;
    void setValue(const std::string& v);
    void setValueAtTime(double t, const std::string& v);
    int getNOptions() const;
    void appendOption(const std::string& enumValue, const std::string& label);
    void setOption(int item, const std::string& label);
    void getOption(int item, std::string& enumValue, std::string& label) const;
    void resetOptions();
    // A plain choice in a host without string choices: values travel as indices into these.
    void useEnumsOfPlainChoice(std::vector<std::string> enums);
    bool isPlainChoice() const { return plainChoice_; }

private:
    // enumAt turns a host index into an enumeration value, and indexOf turns an enumeration value
    // back into that index.
    std::string enumAt(int index) const;
    int indexOf(const std::string& enumValue) const;

    // Stays false unless useEnumsOfPlainChoice is called; enums_ is read only in that mode.
    bool plainChoice_ = false;
    std::vector<std::string> enums_;
};

class StringParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void setDefault(const std::string& v);
    std::string getDefault() const;
    void getValue(std::string& v) const;
    std::string getValue() const;
    void getValueAtTime(double t, std::string& v) const;
    std::string getValueAtTime(double t) const;
    void setValue(const std::string& v);
    void setValueAtTime(double t, const std::string& v);
};

class PushButtonParam : public Param {
public:
    using Param::Param;
};

// A group parameter holds no value; getIsOpen reports whether the group is shown expanded.
class GroupParam : public Param {
public:
    using Param::Param;
    bool getIsOpen() const;
};

class PageParam : public Param {
public:
    using Param::Param;
};

// The parameters of an instance. Fetched parameters are owned here and fetched once per name.
class ParamSet {
public:
    // The scope is copied once, here, so a set must be constructed while the dispatcher's scope
    // for its plug-in and context is in force.
    ParamSet() : scope_(Private::currentParamScope()) {}
    virtual ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    // Checks a name without fetching it, so nothing is added to fetched_.
    bool paramExists(const std::string& name) const;
    ParamTypeEnum getParamType(const std::string& name) const;

    // Each fetch caches its result in fetched_: a second call with the same name returns the same
    // object, owned by the set.
    DoubleParam* fetchDoubleParam(const std::string& name);
    Double2DParam* fetchDouble2DParam(const std::string& name);
    IntParam* fetchIntParam(const std::string& name);
    BooleanParam* fetchBooleanParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    StrChoiceParam* fetchStrChoiceParam(const std::string& name);
    StringParam* fetchStringParam(const std::string& name);
    PushButtonParam* fetchPushButtonParam(const std::string& name);
    GroupParam* fetchGroupParam(const std::string& name);
    PageParam* fetchPageParam(const std::string& name);

    // Groups the changes between the two calls into one undoable edit in the host.
    void beginEditBlock(const std::string& name);
    // Must follow a beginEditBlock call; the changes made between the two calls form one edit.
    void endEditBlock();

    OfxParamSetHandle getParamSetHandle() const { return paramSet_; }

protected:
    // Derived classes such as the effect instance set the host handle that every fetch goes
    // through.
    void setParamSetHandle(OfxParamSetHandle handle) { paramSet_ = handle; }

private:
    template <class T>
    T* fetch(const std::string& name, ParamTypeEnum type);

    OfxParamSetHandle paramSet_ = nullptr;
    std::string scope_;
    // Keyed by name, one Param per name, and released when the set is destroyed.
    std::map<std::string, std::unique_ptr<Param>> fetched_;
};

} // namespace OFX
