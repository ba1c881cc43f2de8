// Strict JSON reading and order-keeping writing for the App's records.
//
// A record lists its fields once, in the order of its JSON form:
//
//   template <class Self, class V> static void fields(Self& self, V& v) {
//       v("ip", self.ip);
//       v("ping", self.ping);
//   }
//
// The C++ type of a field gives its JSON rule: QString takes a JSON string,
// qint64 a JSON integer, double any JSON number (written back as a real),
// bool a boolean, a record an object, QList<record> an array of objects.
// std::optional<T> makes a field optional: absent or null reads as no value,
// and no value is written as null. Any rejected field rejects the record.
//
// A text field's value is shared with earlier records that had the same text
// in the same field (see sharedText): a list of thousands of exits holds each
// country, city, ISP or server name once.
#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace halden::app {

using Json = nlohmann::ordered_json;

class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};

[[noreturn]] inline void reject(const std::string& key, const char* why) {
    throw ConversionError("\"" + key + "\": " + why);
}

template <class T>
T readValue(const Json& value, const std::string& key);

// `utf8` as a QString that shares its characters with an earlier text of the
// same field `field` (a field name of a record: compared by address) when
// there was one. A field that turns out to hold mostly distinct texts (an
// address, a serial) stops being shared after a few thousand of them, so the
// table stays small; long texts are never shared. Per thread.
QString sharedText(const char* field, const std::string& utf8);

template <class T>
QList<T> readList(const Json& value, const std::string& key) {
    if (!value.is_array()) reject(key, "expected an array");
    QList<T> out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
        out.push_back(readValue<T>(value[i], key + "[" + std::to_string(i) + "]"));
    }
    return out;
}

struct Reader {
    const Json& object;

    template <class T>
    void operator()(const char* key, T& field) {
        auto it = object.find(key);
        if constexpr (IsOptional<T>::value) {
            if (it == object.end() || it->is_null()) {
                field.reset();
            } else {
                field = readField<typename T::value_type>(*it, key);
            }
        } else {
            if (it == object.end()) reject(key, "missing");
            if (it->is_null()) reject(key, "null");
            field = readField<T>(*it, key);
        }
    }

    template <class T>
    static T readField(const Json& value, const char* key) {
        if constexpr (std::is_same_v<T, QString>) {
            if (!value.is_string()) reject(key, "expected a string");
            return sharedText(key, value.get_ref<const std::string&>());
        } else {
            return readValue<T>(value, key);
        }
    }
};

struct Writer {
    Json& object;

    template <class T>
    static Json writeValue(const T& value);

    template <class T>
    void operator()(const char* key, const T& field) {
        if constexpr (IsOptional<T>::value) {
            object[key] = field ? writeValue(*field) : Json(nullptr);
        } else {
            object[key] = writeValue(field);
        }
    }
};

template <class T>
T readValue(const Json& value, const std::string& key) {
    if constexpr (std::is_same_v<T, QString>) {
        if (!value.is_string()) reject(key, "expected a string");
        return QString::fromStdString(value.get_ref<const std::string&>());
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) reject(key, "expected a boolean");
        return value.get<bool>();
    } else if constexpr (std::is_same_v<T, qint64>) {
        if (value.is_number_unsigned()) {
            if (value.get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
                reject(key, "integer out of range");
            }
            return static_cast<qint64>(value.get<std::uint64_t>());
        }
        if (!value.is_number_integer()) reject(key, "expected an integer");
        return value.get<std::int64_t>();
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) reject(key, "expected a number");
        return value.get<double>();
    } else if constexpr (IsList<T>::value) {
        return readList<typename T::value_type>(value, key);
    } else {
        if (!value.is_object()) reject(key, "expected an object");
        try {
            return T::fromJson(value);
        } catch (const ConversionError& e) {
            throw ConversionError("\"" + key + "\"." + e.what());
        }
    }
}

template <class T>
Json Writer::writeValue(const T& value) {
    if constexpr (std::is_same_v<T, QString>) {
        return value.toStdString();
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, qint64> ||
                         std::is_same_v<T, double>) {
        return value;
    } else if constexpr (IsList<T>::value) {
        Json array = Json::array();
        for (const auto& element : value) array.push_back(writeValue(element));
        return array;
    } else {
        return value.toJson();
    }
}

}  // namespace detail

// Reads a record from a JSON object; throws ConversionError.
template <class R>
R recordFromJson(const Json& json) {
    if (!json.is_object()) throw ConversionError("expected an object");
    R record;
    detail::Reader reader{json};
    R::fields(record, reader);
    return record;
}

template <class R>
Json recordToJson(const R& record) {
    Json json = Json::object();
    detail::Writer writer{json};
    R::fields(record, writer);
    return json;
}

// A JSON array of records; fails as a whole on the first rejected element.
template <class R>
QList<R> listFromJson(const Json& json) {
    if (!json.is_array()) throw ConversionError("expected an array");
    return detail::readList<R>(json, "");
}

template <class R>
Json listToJson(const QList<R>& list) {
    return detail::Writer::writeValue(list);
}

// Parses JSON text; throws ConversionError on malformed text.
Json parseJsonText(const QString& text);
QString jsonText(const Json& json);

}  // namespace halden::app

// Declares fromJson/toJson of a record that has a `fields` function.
#define HALDEN_RECORD(Type)                                                        \
    static Type fromJson(const ::halden::app::Json& json) {                        \
        return ::halden::app::recordFromJson<Type>(json);                          \
    }                                                                              \
    ::halden::app::Json toJson() const { return ::halden::app::recordToJson(*this); } \
    bool operator==(const Type&) const = default;
