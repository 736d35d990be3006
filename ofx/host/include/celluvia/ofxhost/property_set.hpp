#pragma once
// The host's property sets: named, typed, indexed values behind OfxPropertySetHandle.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace celluvia::ofxhost {

class PropertySet {
public:
    enum class Type { Int, Double, String, Pointer };

    struct Property {
        Type type = Type::Int;
        std::vector<int> ints;
        std::vector<double> doubles;
        std::vector<std::string> strings;
        std::vector<void*> pointers;
        size_t size() const;
        void resize(size_t n);
    };

    PropertySet() = default;
    PropertySet(const PropertySet&) = default;
    PropertySet& operator=(const PropertySet&) = default;

    OfxPropertySetHandle handle() { return reinterpret_cast<OfxPropertySetHandle>(this); }
    static PropertySet* from(OfxPropertySetHandle h) { return reinterpret_cast<PropertySet*>(h); }

    // Declares a property with its values, which also become its default for propReset.
    void define_ints(const std::string& name, std::vector<int> values);
    void define_doubles(const std::string& name, std::vector<double> values);
    void define_strings(const std::string& name, std::vector<std::string> values);
    void define_pointers(const std::string& name, std::vector<void*> values);
    void define_int(const std::string& name, int v) { define_ints(name, {v}); }
    void define_double(const std::string& name, double v) { define_doubles(name, {v}); }
    void define_string(const std::string& name, const std::string& v) { define_strings(name, {v}); }
    void define_pointer(const std::string& name, void* v) { define_pointers(name, {v}); }

    bool has(const std::string& name) const { return props_.count(name) != 0; }
    void erase(const std::string& name);
    // Names this set does not know: setting one fails with kOfxStatErrUnknown, as a host that lacks it.
    void refuse(const std::set<std::string>* names) { refused_ = names; }
    const Property* find(const std::string& name) const;
    Property* find(const std::string& name);
    int dimension(const std::string& name) const;

    // Readers for the host's own use: the fallback when absent, of another type or out of range.
    int get_int(const std::string& name, int idx = 0, int fallback = 0) const;
    double get_double(const std::string& name, int idx = 0, double fallback = 0) const;
    std::string get_string(const std::string& name, int idx = 0, const std::string& fallback = {}) const;
    void* get_pointer(const std::string& name, int idx = 0) const;
    std::vector<std::string> get_strings(const std::string& name) const;

    // The suite's semantics: an unknown property is created by a set (the plug-in may add its own);
    // a set at index == dimension appends; a type mismatch is kOfxStatErrValue.
    OfxStatus set(const char* name, int idx, Type type, const void* value);
    OfxStatus get(const char* name, int idx, Type type, void* value);
    OfxStatus reset(const char* name);

    const std::map<std::string, Property>& all() const { return props_; }

private:
    std::map<std::string, Property> props_;
    std::map<std::string, Property> defaults_;
    const std::set<std::string>* refused_ = nullptr;
};

// The property suite of the host.
const void* property_suite();

} // namespace celluvia::ofxhost
