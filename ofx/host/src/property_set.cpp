// Property sets and the property suite.

#include "celluvia/ofxhost/property_set.hpp"

#include <cstring>

#include "ofxProperty.h"

namespace celluvia::ofxhost {

// The count comes only from the vector that matches `type`, so an Int property reports
// `ints.size()` whatever the other three vectors hold.
size_t PropertySet::Property::size() const
{
    switch (type) {
    case Type::Int: return ints.size();
    case Type::Double: return doubles.size();
    case Type::String: return strings.size();
    case Type::Pointer: return pointers.size();
    }
    // Reached only if `type` holds a value outside the four enumerators.
    return 0;
}

// Only the vector for the property's type changes. Growing appends value-initialised elements (0,
// 0.0, empty string, nullptr). Shrinking to zero empties the property but keeps its type, which
// set() later checks against.
void PropertySet::Property::resize(size_t n)
{
    switch (type) {
    case Type::Int: ints.resize(n); break;
    case Type::Double: doubles.resize(n); break;
    case Type::String: strings.resize(n); break;
    case Type::Pointer: pointers.resize(n); break;
    }
}

// Stores the values as both the current value and the default that reset() restores. Defining an
// existing name replaces both, even if its old type differed.
void PropertySet::define_ints(const std::string& name, std::vector<int> values)
{
    Property p;
    p.type = Type::Int;
    p.ints = std::move(values);
    // The copy into `defaults_` has to come before `p` is moved into `props_`. In the other order
    // the default would receive a moved-from, empty vector.
    defaults_[name] = p;
    props_[name] = std::move(p);
}

// Same two-map pattern as define_ints, for doubles.
void PropertySet::define_doubles(const std::string& name, std::vector<double> values)
{
    Property p;
    p.type = Type::Double;
    p.doubles = std::move(values);
    defaults_[name] = p;
    props_[name] = std::move(p);
}

// Same two-map pattern as define_ints, for strings.
void PropertySet::define_strings(const std::string& name, std::vector<std::string> values)
{
    Property p;
    p.type = Type::String;
    p.strings = std::move(values);
    defaults_[name] = p;
    props_[name] = std::move(p);
}

// Same two-map pattern as define_ints, for raw pointers. Only the pointer values are stored, never
// what they point at.
void PropertySet::define_pointers(const std::string& name, std::vector<void*> values)
{
    Property p;
    p.type = Type::Pointer;
    p.pointers = std::move(values);
    defaults_[name] = p;
    props_[name] = std::move(p);
}

// Returns null for an unknown name. The getters turn that into their fallback, and the suite
// functions turn it into kOfxStatErrUnknown.
const PropertySet::Property* PropertySet::find(const std::string& name) const
{
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

PropertySet::Property* PropertySet::find(const std::string& name)
{
    auto it = props_.find(name);
    return it == props_.end() ? nullptr : &it->second;
}

// Dropping the default as well means that if set() later recreates the name, the property has no
// default, so reset() then empties it rather than restoring values.
void PropertySet::erase(const std::string& name)
{
    props_.erase(name);
    defaults_.erase(name);
}

// An unknown name and a defined but empty property both give 0 here. propGetDimension tells them
// apart by returning kOfxStatErrUnknown.
int PropertySet::dimension(const std::string& name) const
{
    const Property* p = find(name);
    return p ? static_cast<int>(p->size()) : 0;
}

// Returns `fallback` for an unknown name, a non-Int type, or an index outside [0, size). Double
// properties are not converted.
int PropertySet::get_int(const std::string& name, int idx, int fallback) const
{
    const Property* p = find(name);
    if (!p || p->type != Type::Int || idx < 0 || static_cast<size_t>(idx) >= p->ints.size()) return fallback;
    return p->ints[static_cast<size_t>(idx)];
}

// Unlike get_int, this also reads Int properties and widens them: an Int property {3} read at
// index 0 gives 3.0. The bound uses size(), which follows the type, so it checks whichever vector
// is then read.
double PropertySet::get_double(const std::string& name, int idx, double fallback) const
{
    const Property* p = find(name);
    if (!p || idx < 0 || static_cast<size_t>(idx) >= p->size()) return fallback;
    if (p->type == Type::Double) return p->doubles[static_cast<size_t>(idx)];
    if (p->type == Type::Int) return p->ints[static_cast<size_t>(idx)];
    return fallback;
}

// Returns a copy, so the result stays valid after the property changes.
std::string PropertySet::get_string(const std::string& name, int idx, const std::string& fallback) const
{
    const Property* p = find(name);
    if (!p || p->type != Type::String || idx < 0 || static_cast<size_t>(idx) >= p->strings.size()) return fallback;
    return p->strings[static_cast<size_t>(idx)];
}

// There is no fallback parameter; a stored nullptr and a missing entry look the same to the
// caller.
void* PropertySet::get_pointer(const std::string& name, int idx) const
{
    const Property* p = find(name);
    if (!p || p->type != Type::Pointer || idx < 0 || static_cast<size_t>(idx) >= p->pointers.size()) return nullptr;
    return p->pointers[static_cast<size_t>(idx)];
}

// Gives an empty vector for a missing or non-String name, the same as for a defined empty one.
std::vector<std::string> PropertySet::get_strings(const std::string& name) const
{
    const Property* p = find(name);
    if (!p || p->type != Type::String) return {};
    return p->strings;
}

// Backs the C setters. `value` must point at the C type for `type`: int, double, const char*, or
// void*. An unknown name is created with that type on first write unless `refused_` lists it.
// Names created this way have no default.
OfxStatus PropertySet::set(const char* name, int idx, Type type, const void* value)
{
    if (!name) return kOfxStatErrValue;
    if (idx < 0) return kOfxStatErrBadIndex;
    Property* p = find(name);
    // `refused_` may be null. It only stops creation, so names that are already defined stay
    // writable.
    if (!p && refused_ && refused_->count(name)) return kOfxStatErrUnknown;
    if (!p) {
        Property fresh;
        fresh.type = type;
        p = &props_.emplace(name, std::move(fresh)).first->second;
    }
    // A property cannot change type through set(); only the define_* calls can do that.
    if (p->type != type) return kOfxStatErrValue;
    const size_t i = static_cast<size_t>(idx);
    // The index may be at most one past the end, so arrays grow one element at a time. With size
    // 2, index 2 appends and index 3 returns kOfxStatErrBadIndex.
    if (i > p->size()) return kOfxStatErrBadIndex;
    if (i == p->size()) p->resize(i + 1);
    switch (type) {
    case Type::Int: p->ints[i] = *static_cast<const int*>(value); break;
    case Type::Double: p->doubles[i] = *static_cast<const double*>(value); break;
    case Type::String: {
        const char* s = *static_cast<const char* const*>(value);
        // A null string is stored as an empty one.
        p->strings[i] = s ? s : "";
        break;
    }
    case Type::Pointer: p->pointers[i] = *static_cast<void* const*>(value); break;
    }
    return kOfxStatOK;
}

// For strings, the caller receives `c_str()` of the stored element. It stays valid only until that
// element is overwritten, the array is shrunk or reset, or the name is erased.
OfxStatus PropertySet::get(const char* name, int idx, Type type, void* value)
{
    if (!name || !value) return kOfxStatErrValue;
    Property* p = find(name);
    if (!p) return kOfxStatErrUnknown;
    if (p->type != type) return kOfxStatErrValue;
    // The type is checked before the index, so a wrongly typed query reports kOfxStatErrValue even
    // when the index is also out of range.
    if (idx < 0 || static_cast<size_t>(idx) >= p->size()) return kOfxStatErrBadIndex;
    const size_t i = static_cast<size_t>(idx);
    switch (type) {
    case Type::Int: *static_cast<int*>(value) = p->ints[i]; break;
    case Type::Double: *static_cast<double*>(value) = p->doubles[i]; break;
    case Type::String: *static_cast<char**>(value) = const_cast<char*>(p->strings[i].c_str()); break;
    case Type::Pointer: *static_cast<void**>(value) = p->pointers[i]; break;
    }
    return kOfxStatOK;
}

// Defined properties get their define_* values back, including the type. Properties created by
// set() have no default and are emptied to dimension 0 but keep their type.
OfxStatus PropertySet::reset(const char* name)
{
    if (!name) return kOfxStatErrValue;
    Property* p = find(name);
    if (!p) return kOfxStatErrUnknown;
    auto d = defaults_.find(name);
    if (d != defaults_.end()) {
        *p = d->second;
    } else {
        p->resize(0);
    }
    return kOfxStatOK;
}

namespace {

using Type = PropertySet::Type;

PropertySet* ps(OfxPropertySetHandle h) { return PropertySet::from(h); }

// `value` is taken by copy so that `&value` has the shape set() reads. For strings, T is const
// char*, and set() dereferences a const char* const*. Allocation failures in set() become
// kOfxStatErrMemory.
template <class T>
OfxStatus setOne(OfxPropertySetHandle h, const char* name, int idx, Type type, T value)
{
    if (!h) return kOfxStatErrBadHandle;
    try {
        return ps(h)->set(name, idx, type, &value);
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

template <class T>
OfxStatus getOne(OfxPropertySetHandle h, const char* name, int idx, Type type, T* value)
{
    if (!h) return kOfxStatErrBadHandle;
    return ps(h)->get(name, idx, type, value);
}

// Replaces the whole array. An existing property of the same type is emptied, then index
// 0..count-1 is appended one by one through set(). A type mismatch is rejected before anything is
// cleared. With count 0 an existing property ends up empty and an unknown name is not created.
template <class T>
OfxStatus setMany(OfxPropertySetHandle h, const char* name, int count, Type type, const T* values)
{
    if (!h) return kOfxStatErrBadHandle;
    if (count < 0 || (count > 0 && !values)) return kOfxStatErrValue;
    try {
        // find() needs a std::string, so a null name is looked up as "". set() then rejects the
        // null name with kOfxStatErrValue, unless count is 0.
        PropertySet::Property* p = ps(h)->find(name ? name : "");
        if (p && p->type != type) return kOfxStatErrValue;
        if (p) p->resize(0);
        for (int i = 0; i < count; ++i) {
            const OfxStatus s = ps(h)->set(name, i, type, &values[i]);
            // Stops at the first failing element and keeps those already written. A refused
            // unknown name fails at index 0 with nothing changed.
            if (s != kOfxStatOK) return s;
        }
        return kOfxStatOK;
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// Reads the elements one at a time. If count exceeds the dimension, the in-range outputs are
// filled and then kOfxStatErrBadIndex is returned. String outputs point into the stored strings,
// as in get().
template <class T>
OfxStatus getMany(OfxPropertySetHandle h, const char* name, int count, Type type, T* values)
{
    if (!h) return kOfxStatErrBadHandle;
    if (count < 0 || (count > 0 && !values)) return kOfxStatErrValue;
    for (int i = 0; i < count; ++i) {
        const OfxStatus s = ps(h)->get(name, i, type, &values[i]);
        if (s != kOfxStatOK) return s;
    }
    return kOfxStatOK;
}

// Each C entry point only binds its Type tag; all checks live in setOne, setMany, getOne and
// getMany.
OfxStatus propSetPointer(OfxPropertySetHandle h, const char* n, int i, void* v) { return setOne(h, n, i, Type::Pointer, v); }
OfxStatus propSetString(OfxPropertySetHandle h, const char* n, int i, const char* v) { return setOne(h, n, i, Type::String, v); }
OfxStatus propSetDouble(OfxPropertySetHandle h, const char* n, int i, double v) { return setOne(h, n, i, Type::Double, v); }
OfxStatus propSetInt(OfxPropertySetHandle h, const char* n, int i, int v) { return setOne(h, n, i, Type::Int, v); }
OfxStatus propSetPointerN(OfxPropertySetHandle h, const char* n, int c, void* const* v) { return setMany(h, n, c, Type::Pointer, v); }
OfxStatus propSetStringN(OfxPropertySetHandle h, const char* n, int c, const char* const* v) { return setMany(h, n, c, Type::String, v); }
OfxStatus propSetDoubleN(OfxPropertySetHandle h, const char* n, int c, const double* v) { return setMany(h, n, c, Type::Double, v); }
OfxStatus propSetIntN(OfxPropertySetHandle h, const char* n, int c, const int* v) { return setMany(h, n, c, Type::Int, v); }
OfxStatus propGetPointer(OfxPropertySetHandle h, const char* n, int i, void** v) { return getOne(h, n, i, Type::Pointer, v); }
OfxStatus propGetString(OfxPropertySetHandle h, const char* n, int i, char** v) { return getOne(h, n, i, Type::String, v); }
OfxStatus propGetDouble(OfxPropertySetHandle h, const char* n, int i, double* v) { return getOne(h, n, i, Type::Double, v); }
OfxStatus propGetInt(OfxPropertySetHandle h, const char* n, int i, int* v) { return getOne(h, n, i, Type::Int, v); }
OfxStatus propGetPointerN(OfxPropertySetHandle h, const char* n, int c, void** v) { return getMany(h, n, c, Type::Pointer, v); }
OfxStatus propGetStringN(OfxPropertySetHandle h, const char* n, int c, char** v) { return getMany(h, n, c, Type::String, v); }
OfxStatus propGetDoubleN(OfxPropertySetHandle h, const char* n, int c, double* v) { return getMany(h, n, c, Type::Double, v); }
OfxStatus propGetIntN(OfxPropertySetHandle h, const char* n, int c, int* v) { return getMany(h, n, c, Type::Int, v); }

// reset() can copy a default, so allocation failure is caught and reported as kOfxStatErrMemory.
OfxStatus propReset(OfxPropertySetHandle h, const char* n)
{
    if (!h) return kOfxStatErrBadHandle;
    try {
        return ps(h)->reset(n);
    } catch (...) {
        return kOfxStatErrMemory;
    }
}

// Unlike dimension(), an unknown name is an error here rather than 0.
OfxStatus propGetDimension(OfxPropertySetHandle h, const char* n, int* count)
{
    if (!h) return kOfxStatErrBadHandle;
    if (!n || !count) return kOfxStatErrValue;
    const PropertySet::Property* p = ps(h)->find(n);
    if (!p) return kOfxStatErrUnknown;
    *count = static_cast<int>(p->size());
    return kOfxStatOK;
}

// The initialiser is positional, so its order must follow the field order of OfxPropertySuiteV1.
const OfxPropertySuiteV1 kSuite = {
    propSetPointer,  propSetString,  propSetDouble,  propSetInt,     propSetPointerN, propSetStringN,
    propSetDoubleN,  propSetIntN,    propGetPointer, propGetString,  propGetDouble,   propGetInt,
    propGetPointerN, propGetStringN, propGetDoubleN, propGetIntN,    propReset,       propGetDimension,
};

} // namespace

// The table is a namespace-scope constant, so the returned pointer stays valid for the life of the
// program.
const void* property_suite() { return &kSuite; }

} // namespace celluvia::ofxhost
