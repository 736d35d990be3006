// Parameters of the host: definitions with the standard's defaults, values, keys and interpolation.

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <map>

#include "celluvia/ofxhost/host.hpp"

namespace celluvia::ofxhost {

namespace {
// Models effect parameters. The first constructor fills a property set with the standard's
// defaults for the parameter's type, and the second copies a descriptor's properties into an
// instance and starts it at the default value. Each parameter holds either one steady value or a
// time-ordered map of keys; set, set_key and the delete functions keep IsAnimating in step with
// whether keys exist, and every stored value passes through clamp. value_at interpolates linearly
// between keys for double types and steps for the rest, and ParamSet owns the parameters and
// indexes them by name.
bool is_double_type(const std::string& t)
{
    return t == kOfxParamTypeDouble || t == kOfxParamTypeDouble2D || t == kOfxParamTypeDouble3D ||
           t == kOfxParamTypeRGB || t == kOfxParamTypeRGBA;
}
// Types stored as numbers but meant to be whole; clamp rounds their values.
bool is_int_type(const std::string& t)
{
    return t == kOfxParamTypeInteger || t == kOfxParamTypeInteger2D || t == kOfxParamTypeInteger3D ||
           t == kOfxParamTypeBoolean || t == kOfxParamTypeChoice;
}
} // namespace

// Labels and script name all start as the parameter's name. The type-specific block defines
// Default with as many entries as dimension(); text types get one string, and groups and pages get
// no Default.
Param::Param(Instance* owner, const std::string& name, const std::string& type)
    : owner_(owner), name_(name), type_(type)
{
    auto& p = props_;
    p.define_string(kOfxPropType, kOfxTypeParameter);
    p.define_string(kOfxPropName, name);
    p.define_string(kOfxPropLabel, name);
    p.define_string(kOfxPropShortLabel, name);
    p.define_string(kOfxPropLongLabel, name);
    p.define_string(kOfxParamPropType, type);
    p.define_int(kOfxParamPropSecret, 0);
    p.define_string(kOfxParamPropHint, "");
    p.define_string(kOfxParamPropScriptName, name);
    p.define_string(kOfxParamPropParent, "");
    p.define_int(kOfxParamPropEnabled, 1);
    p.define_pointer(kOfxParamPropDataPtr, nullptr);
    p.define_int(kOfxParamPropCanUndo, 1);
    p.define_strings(kOfxPropIcon, {"", ""});
    // Groups, pages and push buttons hold no value, so they get none of the value, animation or
    // interact properties.
    if (is_value()) {
        // As the standard: booleans, choices and text (strings, custom) do not animate unless the
        // plug-in asks; numbers and colours do.
        const bool steady = is_text() || type == kOfxParamTypeBoolean || type == kOfxParamTypeChoice;
        p.define_int(kOfxParamPropAnimates, steady ? 0 : 1);
        p.define_int(kOfxParamPropIsAnimating, 0);
        p.define_int(kOfxParamPropIsAutoKeying, 0);
        p.define_int(kOfxParamPropPersistant, 1);
        p.define_int(kOfxParamPropEvaluateOnChange, 1);
        p.define_int(kOfxParamPropPluginMayWrite, 0);
        p.define_string(kOfxParamPropCacheInvalidation, kOfxParamInvalidateValueChange);
        p.define_pointer(kOfxParamPropInteractV1, nullptr);
        p.define_doubles(kOfxParamPropInteractSize, {0, 0});
        p.define_double(kOfxParamPropInteractSizeAspect, 1);
        p.define_doubles(kOfxParamPropInteractMinimumSize, {10, 10});
        p.define_ints(kOfxParamPropInteractPreferedSize, {10, 10});
    }
    // dimension() reads type_, already set by the initialiser list; for example RGBA gives 4 and a
    // string 0.
    const int n = dimension();
    if (is_double_type(type)) {
        p.define_doubles(kOfxParamPropDefault, std::vector<double>(size_t(n), 0.0));
        // Bounds start fully open at plus and minus DBL_MAX; to_canonical leaves such open ends
        // unscaled.
        p.define_doubles(kOfxParamPropMin, std::vector<double>(size_t(n), -DBL_MAX));
        p.define_doubles(kOfxParamPropMax, std::vector<double>(size_t(n), DBL_MAX));
        // As the standard: a colour is shown from 0 to 1 and may still be set beyond; other doubles
        // show their whole range.
        const bool colour = type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
        p.define_doubles(kOfxParamPropDisplayMin, std::vector<double>(size_t(n), colour ? 0.0 : -DBL_MAX));
        p.define_doubles(kOfxParamPropDisplayMax, std::vector<double>(size_t(n), colour ? 1.0 : DBL_MAX));
        p.define_double(kOfxParamPropIncrement, 1);
        p.define_int(kOfxParamPropDigits, 2);
        if (type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D || type == kOfxParamTypeDouble3D) {
            p.define_string(kOfxParamPropDoubleType, kOfxParamDoubleTypePlain);
            p.define_int(kOfxParamPropShowTimeMarker, 0);
        }
        if (type == kOfxParamTypeDouble || type == kOfxParamTypeDouble2D)
            p.define_string(kOfxParamPropDefaultCoordinateSystem, kOfxParamCoordinatesCanonical);
        if (type == kOfxParamTypeDouble2D) {
            p.define_int(kOfxParamPropHasHostOverlayHandle, 0);
            p.define_int(kOfxParamPropUseHostOverlayHandle, 0);
        }
    } else if (type == kOfxParamTypeInteger || type == kOfxParamTypeInteger2D || type == kOfxParamTypeInteger3D) {
        // Integer types start with the full int range for both their real and their display
        // bounds.
        p.define_ints(kOfxParamPropDefault, std::vector<int>(size_t(n), 0));
        p.define_ints(kOfxParamPropMin, std::vector<int>(size_t(n), INT_MIN));
        p.define_ints(kOfxParamPropMax, std::vector<int>(size_t(n), INT_MAX));
        p.define_ints(kOfxParamPropDisplayMin, std::vector<int>(size_t(n), INT_MIN));
        p.define_ints(kOfxParamPropDisplayMax, std::vector<int>(size_t(n), INT_MAX));
    } else if (type == kOfxParamTypeBoolean) {
        p.define_int(kOfxParamPropDefault, 0);
    } else if (type == kOfxParamTypeChoice) {
        p.define_int(kOfxParamPropDefault, 0);
        // Options start empty; until the plug-in adds some, clamp does not bound a choice's index
        // by them.
        p.define_strings(kOfxParamPropChoiceOption, {});
        p.define_ints(kOfxParamPropChoiceOrder, {});
    } else if (type == kOfxParamTypeStrChoice) {
        p.define_string(kOfxParamPropDefault, "");
        p.define_strings(kOfxParamPropChoiceOption, {});
        p.define_strings(kOfxParamPropChoiceEnum, {});
        p.define_ints(kOfxParamPropChoiceOrder, {});
    } else if (type == kOfxParamTypeString) {
        p.define_string(kOfxParamPropDefault, "");
        p.define_string(kOfxParamPropStringMode, kOfxParamStringIsSingleLine);
        p.define_int(kOfxParamPropStringFilePathExists, 1);
    } else if (type == kOfxParamTypeCustom) {
        p.define_string(kOfxParamPropDefault, "");
        p.define_pointer(kOfxParamPropCustomInterpCallbackV1, nullptr);
    } else if (type == kOfxParamTypeGroup) {
        p.define_int(kOfxParamPropGroupOpen, 1);
        p.define_int(kOfxParamPropGroupIsTab, 0);
    } else if (type == kOfxParamTypePage) {
        p.define_strings(kOfxParamPropPageChild, {});
    }
    // Every parameter of more than one dimension names its dimensions.
    if (n > 1) {
        const bool colour = type == kOfxParamTypeRGB || type == kOfxParamTypeRGBA;
        // Example: RGB keeps r, g, b after the resize and Double2D keeps x, y; RGBA's 4 fits the
        // colour list.
        std::vector<std::string> labels = colour ? std::vector<std::string>{"r", "g", "b", "a"}
                                                 : std::vector<std::string>{"x", "y", "z"};
        labels.resize(size_t(n));
        p.define_strings(kOfxParamPropDimensionLabel, labels);
    }
}

// The instance copies the descriptor's properties as they stand now and starts at their default,
// unclamped.
Param::Param(Instance* owner, const Param& descriptor)
    : owner_(owner), name_(descriptor.name_), type_(descriptor.type_), props_(descriptor.props_)
{
    value_ = default_value();
}

bool Param::is_text() const
{
    return type_ == kOfxParamTypeString || type_ == kOfxParamTypeStrChoice || type_ == kOfxParamTypeCustom;
}

bool Param::is_value() const
{
    return type_ != kOfxParamTypeGroup && type_ != kOfxParamTypePage && type_ != kOfxParamTypePushButton;
}

// Text types count 0 because their value lives in Value::text rather than numbers; non-value types
// hold nothing.
int Param::dimension() const
{
    if (type_ == kOfxParamTypeDouble2D || type_ == kOfxParamTypeInteger2D) return 2;
    if (type_ == kOfxParamTypeDouble3D || type_ == kOfxParamTypeInteger3D || type_ == kOfxParamTypeRGB) return 3;
    if (type_ == kOfxParamTypeRGBA) return 4;
    if (is_text() || !is_value()) return 0;
    return 1;
}

// Numeric defaults are read through get_double, one per dimension, so every numeric type's value
// is a list of doubles.
Value Param::default_value() const
{
    Value v;
    if (is_text()) {
        v.text = props_.get_string(kOfxParamPropDefault);
        return v;
    }
    for (int i = 0; i < dimension(); ++i) v.numbers.push_back(props_.get_double(kOfxParamPropDefault, i));
    return v;
}

// Before the first key or after the last, the nearest key holds. Example: keys 10 at time 0 and 20
// at time 10; time 2.5 gives f = 0.25 and 12.5 for a double, 10 for an integer.
Value Param::value_at(double time) const
{
    if (keys_.empty()) return value_;
    // lower_bound gives the first key at or after time.
    auto after = keys_.lower_bound(time);
    if (after == keys_.begin()) return after->second;
    if (after == keys_.end()) return std::prev(after)->second;
    if (after->first == time) return after->second;
    auto before = std::prev(after);
    if (!is_double_type(type_)) return before->second; // steps for everything but doubles
    const double f = (time - before->first) / (after->first - before->first);
    Value v = before->second;
    // Only components both keys have are interpolated; any others keep the earlier key's value.
    for (size_t i = 0; i < v.numbers.size() && i < after->second.numbers.size(); ++i)
        v.numbers[i] = before->second.numbers[i] + f * (after->second.numbers[i] - before->second.numbers[i]);
    return v;
}

Value Param::clamp(Value v) const
{
    if (is_text()) return v;
    // Pads or cuts numbers to dimension(), padding with 0, so a short value still clamps per
    // dimension.
    v.numbers.resize(size_t(dimension()), 0.0);
    for (size_t i = 0; i < v.numbers.size(); ++i) {
        double& x = v.numbers[i];
        // std::round sends halves away from zero: 2.5 becomes 3 and -2.5 becomes -3.
        if (is_int_type(type_)) x = std::round(x);
        // A range may be given from its upper bound down; clamp into the interval between the two.
        const bool has_min = props_.dimension(kOfxParamPropMin) > int(i);
        const bool has_max = props_.dimension(kOfxParamPropMax) > int(i);
        const double a = has_min ? props_.get_double(kOfxParamPropMin, int(i)) : -DBL_MAX;
        const double b = has_max ? props_.get_double(kOfxParamPropMax, int(i)) : DBL_MAX;
        x = std::clamp(x, std::min(a, b), std::max(a, b));
    }
    // Booleans end as exactly 0 or 1: 0.4 has already rounded to 0, and 7 becomes 1.
    if (type_ == kOfxParamTypeBoolean && !v.numbers.empty()) v.numbers[0] = v.numbers[0] != 0 ? 1 : 0;
    if (type_ == kOfxParamTypeChoice && !v.numbers.empty()) {
        const int n = props_.dimension(kOfxParamPropChoiceOption);
        // Indices run from 0 to n-1, so with 3 options 5 becomes 2; with no options the index
        // stays as clamped above.
        if (n > 0) v.numbers[0] = std::clamp(v.numbers[0], 0.0, double(n - 1));
    }
    return v;
}

// Converts a normalised Double or Double2D whose DoubleType names an axis into canonical
// coordinates: each bounded default and range entry is scaled by the project size, plus the offset
// for absolute kinds, and the value is reset. Example: XYAbsolute default {0.5, 0.5}, size 1920 by
// 1080, offset (0, 0) gives {960, 540}.
void Param::to_canonical(OfxPointD project_size, OfxPointD project_offset)
{
    if (type_ != kOfxParamTypeDouble && type_ != kOfxParamTypeDouble2D) return;
    if (props_.get_string(kOfxParamPropDefaultCoordinateSystem) != kOfxParamCoordinatesNormalised) return;
    // Per dimension, the axis it measures; positions start at the project's offset, sizes do not.
    struct Axis {
        bool y;
        bool absolute;
    };
    static const std::map<std::string, std::vector<Axis>> kinds = {
        {kOfxParamDoubleTypeX, {{false, false}}},
        {kOfxParamDoubleTypeXAbsolute, {{false, true}}},
        {kOfxParamDoubleTypeY, {{true, false}}},
        {kOfxParamDoubleTypeYAbsolute, {{true, true}}},
        {kOfxParamDoubleTypeXY, {{false, false}, {true, false}}},
        {kOfxParamDoubleTypeXYAbsolute, {{false, true}, {true, true}}},
    };
    const auto kind = kinds.find(props_.get_string(kOfxParamPropDoubleType));
    // Unknown double types, or a kind whose axis count differs from the dimension (such as XY on a
    // one-dimensional Double), are left as they are.
    if (kind == kinds.end() || int(kind->second.size()) != dimension()) return;
    for (const char* name : {kOfxParamPropDefault, kOfxParamPropMin, kOfxParamPropMax, kOfxParamPropDisplayMin,
                             kOfxParamPropDisplayMax}) {
        const PropertySet::Property* p = props_.find(name);
        if (!p || p->type != PropertySet::Type::Double) continue;
        std::vector<double> values = p->doubles;
        for (size_t i = 0; i < values.size() && i < kind->second.size(); ++i) {
            // The negated test also skips NaN, which fails every comparison.
            if (!(std::fabs(values[i]) < DBL_MAX)) continue; // an open end stays open
            const Axis a = kind->second[i];
            values[i] = values[i] * (a.y ? project_size.y : project_size.x) +
                        (a.absolute ? (a.y ? project_offset.y : project_offset.x) : 0.0);
        }
        props_.define_doubles(name, values);
    }
    // The value becomes the converted default, clamped to the converted range; existing keys are
    // not touched.
    value_ = clamp(default_value());
}

void Param::mark_animating()
{
    // IsAnimating mirrors whether keys exist; each key change calls this.
    int animating = keys_.empty() ? 0 : 1;
    props_.set(kOfxParamPropIsAnimating, 0, PropertySet::Type::Int, &animating);
}

// With keys, time picks the key written, which is added if absent; without keys, time is ignored
// and the one value is replaced. A missing Animates property counts as animating, and a
// non-animating parameter loses any keys first.
void Param::set(const Value& v, double time)
{
    // A parameter that does not animate holds one value and no keys.
    const bool animates = !props_.has(kOfxParamPropAnimates) || props_.get_int(kOfxParamPropAnimates) != 0;
    if (!animates && !keys_.empty()) {
        keys_.clear();
        mark_animating();
    }
    if (keys_.empty()) value_ = clamp(v);
    else keys_[time] = clamp(v);
}

void Param::set_key(double time, const Value& v)
{
    // Adds or replaces the key at exactly this time; once a key exists, value_at ignores value_.
    keys_[time] = clamp(v);
    mark_animating();
}

// False when no key sat at exactly this time; IsAnimating is refreshed either way, so deleting the
// last key clears it.
bool Param::delete_key(double time)
{
    const bool found = keys_.erase(time) != 0;
    mark_animating();
    return found;
}

void Param::delete_all_keys(double time)
{
    // The value at time becomes the steady value before the keys go. Example: keys 10 at 0 and 20
    // at 10 with time 5 leave 15.
    if (!keys_.empty()) value_ = value_at(time);
    keys_.clear();
    mark_animating();
}

ParamSet::ParamSet(Instance* owner) : owner_(owner) { props_.define_strings(kOfxPluginPropParamPageOrder, {}); }

// Null when absent; the pointer stays valid while its owner in params_ lives.
Param* ParamSet::find(const std::string& name)
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

const Param* ParamSet::find(const std::string& name) const
{
    auto it = by_name_.find(name);
    return it == by_name_.end() ? nullptr : it->second;
}

// Takes ownership. With a duplicate name, by_name_ points to the newer parameter while the older
// one stays in params_.
Param& ParamSet::add(std::unique_ptr<Param> p)
{
    // The reference is taken before the move, since p is empty afterwards.
    Param& ref = *p;
    by_name_[p->name()] = p.get();
    params_.push_back(std::move(p));
    return ref;
}

} // namespace celluvia::ofxhost
