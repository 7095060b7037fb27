/*
 * Holds one registry value in a variant that can nest through dictionaries and arrays. The
 * constructor chosen fixes the stored type, and an accessor asked for another type answers none or
 * null; only asNumber, asUInt32 and asUInt64 convert. A lookup goes from findProperty to an
 * accessor, with a null check between them.
 */
#pragma once
// Typed registry property values: string, integer, floating point, boolean, dictionary, array, data.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// Declared ahead so that dictionaries and arrays can hold the very values they are part of.
class PropertyValue;
using PropertyDictionary = std::map<std::string, PropertyValue>;
using PropertyArray = std::vector<PropertyValue>;
using PropertyData = std::vector<std::uint8_t>;

class PropertyValue {
public:
    using Storage =
        std::variant<std::string, std::int64_t, double, bool, PropertyDictionary, PropertyArray, PropertyData>;

    // A default value is an empty string, not an absent one: asString returns a non-null pointer
    // for it.
    PropertyValue() : storage_(std::string{}) {}
    PropertyValue(std::string value) : storage_(std::move(value)) {}
    // Without this overload a literal would become a bool, since pointer to bool outranks the
    // conversion to std::string.
    PropertyValue(const char* value) : storage_(std::string(value)) {}
    PropertyValue(std::int64_t value) : storage_(value) {}
    // A plain int would otherwise be ambiguous between the 64-bit, double and bool constructors.
    PropertyValue(int value) : storage_(static_cast<std::int64_t>(value)) {}
    PropertyValue(double value) : storage_(value) {}
    PropertyValue(bool value) : storage_(value) {}
    PropertyValue(PropertyDictionary value) : storage_(std::move(value)) {}
    PropertyValue(PropertyArray value) : storage_(std::move(value)) {}
    PropertyValue(PropertyData value) : storage_(std::move(value)) {}

    // Points into this value, so it must not be used after the value is destroyed or assigned to.
    const std::string* asString() const { return std::get_if<std::string>(&storage_); }
    std::optional<std::int64_t> asInteger() const {
        if (auto v = std::get_if<std::int64_t>(&storage_)) return *v;
        return std::nullopt;
    }
    // Only a value stored as floating point.
    std::optional<double> asDouble() const {
        if (auto v = std::get_if<double>(&storage_)) return *v;
        return std::nullopt;
    }
    // Floating point, or an integer converted to floating point.
    std::optional<double> asNumber() const {
        if (auto v = std::get_if<double>(&storage_)) return *v;
        if (auto v = std::get_if<std::int64_t>(&storage_)) return static_cast<double>(*v);
        return std::nullopt;
    }
    std::optional<std::uint32_t> asUInt32() const {
        auto v = asInteger();
        // 4294967295 passes; 4294967296 and -1 give none instead of wrapping.
        if (v && *v >= 0 && *v <= 0xFFFFFFFFLL) return static_cast<std::uint32_t>(*v);
        return std::nullopt;
    }
    std::optional<std::uint64_t> asUInt64() const {
        auto v = asInteger();
        if (v && *v >= 0) return static_cast<std::uint64_t>(*v);
        return std::nullopt;
    }
    std::optional<bool> asBool() const {
        if (auto v = std::get_if<bool>(&storage_)) return *v;
        return std::nullopt;
    }
    const PropertyDictionary* asDictionary() const { return std::get_if<PropertyDictionary>(&storage_); }
    const PropertyArray* asArray() const { return std::get_if<PropertyArray>(&storage_); }
    const PropertyData* asData() const { return std::get_if<PropertyData>(&storage_); }

    const Storage& storage() const { return storage_; }

private:
    Storage storage_;
};

// Lookup helper: the value under key, or null when absent.
inline const PropertyValue* findProperty(const PropertyDictionary& dictionary, const std::string& key) {
    auto it = dictionary.find(key);
    // The pointer refers into the dictionary and is good only while the entry stays there.
    return it == dictionary.end() ? nullptr : &it->second;
}

} // namespace corvane
