// GNOME's proxy settings through GIO. GIO's headers come first: they use
// "signals" as a field name, which Qt's keyword macro would rewrite.
#include <gio/gio.h>

#include "utils/system_proxy.h"

#include <QJsonArray>

#include <memory>

namespace halden::app {

namespace {

// isAvailable looks this id up before open passes it to g_settings_new, which aborts the whole
// process on a schema that is not installed.
const char* const kSchema = "org.gnome.system.proxy";

// Every value the back-end changes: (child schema or empty, key).
struct GnomeKey {
    const char* child;
    const char* key;
};
// readKeys and write both walk this table, so a key added for one of these schemas is saved and
// put back with no other change. A key that apply names but the table lacks would be passed over
// by write.
constexpr GnomeKey kGnomeKeys[] = {
    {"", "mode"},         {"", "ignore-hosts"}, {"", "use-same-proxy"}, {"socks", "host"}, {"socks", "port"},
    {"http", "host"},     {"http", "port"},     {"https", "host"},      {"https", "port"},
};

// The key's name in the saved JSON object: {"socks", "port"} becomes "socks.port", {"", "mode"}
// stays "mode". apply and pointsAt spell these names out, so the format has to match theirs.
QString savedName(const GnomeKey& k) {
    return *k.child ? QLatin1String(k.child) + QLatin1Char('.') + QLatin1String(k.key) : QLatin1String(k.key);
}

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The four settings objects, opened only when the schema is installed.
struct GnomeProxySettings {
    SettingsPtr root, socks, http, https;

    static std::optional<GnomeProxySettings> open() {
        if (!GnomeSystemProxy::isAvailable()) return std::nullopt;
        GnomeProxySettings s;
        s.root.reset(g_settings_new(kSchema));
        s.socks.reset(g_settings_get_child(s.root.get(), "socks"));
        s.http.reset(g_settings_get_child(s.root.get(), "http"));
        s.https.reset(g_settings_get_child(s.root.get(), "https"));
        return s;
    }
    // An empty child name gives the root object. The pointer is borrowed and lives only as long as
    // this struct.
    GSettings* of(const GnomeKey& k) const {
        const QLatin1String child(k.child);
        if (child == QLatin1String("socks")) return socks.get();
        if (child == QLatin1String("http")) return http.get();
        if (child == QLatin1String("https")) return https.get();
        return root.get();
    }
    // Changes go out together, and are on disk before this returns.
    void delay() const {
        // In delay mode a set or reset is held in the object until it is applied or reverted, so
        // write can stop halfway without leaving the desktop with half a proxy.
        for (GSettings* s : {root.get(), socks.get(), http.get(), https.get()}) g_settings_delay(s);
    }
    void revertAll() const {
        for (GSettings* s : {root.get(), socks.get(), http.get(), https.get()}) g_settings_revert(s);
    }
    void applyAll() const {
        for (GSettings* s : {root.get(), socks.get(), http.get(), https.get()}) g_settings_apply(s);
        // g_settings_apply may leave the writing to be done later; the sync blocks until it is
        // done, so the change survives the process ending right afterwards.
        g_settings_sync();
    }
};

// A type outside these four ends as JSON null, which write would read as "reset to the default". A
// new key of another type therefore needs a branch here and in fromJson.
QJsonValue toJson(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING)) return QString::fromUtf8(g_variant_get_string(v, nullptr));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
    // gboolean is an int: without the cast the JSON value would be a number, and fromJson would
    // refuse it for a boolean key.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING_ARRAY)) {
        QJsonArray list;
        gsize n = 0;
        // Only the array is allocated, the strings stay the variant's. Each is copied into a
        // QString, and g_free releases just the array.
        const gchar** items = g_variant_get_strv(v, &n);
        for (gsize i = 0; i < n; ++i) list.append(QString::fromUtf8(items[i]));
        g_free(items);
        return list;
    }
    return {};
}

// A value of the key's own type, or null when `value` does not fit it (a
// saved copy edited by hand never reaches GSettings with a wrong type).
GVariant* fromJson(const QJsonValue& value, const GVariantType* type) {
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING) && value.isString()) {
        return g_variant_new_string(value.toString().toUtf8().constData());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_INT32) && value.isDouble()) {
        return g_variant_new_int32(value.toInt());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_BOOLEAN) && value.isBool()) {
        return g_variant_new_boolean(value.toBool());
    }
    if (g_variant_type_equal(type, G_VARIANT_TYPE_STRING_ARRAY) && value.isArray()) {
        QList<QByteArray> items;
        for (const auto& item : value.toArray()) items << item.toString().toUtf8();
        std::vector<const gchar*> pointers;
        for (const auto& item : items) pointers.push_back(item.constData());
        // The pointers borrow from `items`, which has to live until g_variant_new_strv has copied
        // the strings. The explicit length stands in for a terminating null and lets an empty list
        // through as an empty array.
        return g_variant_new_strv(pointers.data(), static_cast<gssize>(pointers.size()));
    }
    return nullptr;
}

// Walks the table, not `values`: a name missing from `values` leaves its key untouched, and a name
// the table lacks is ignored. A value that does not fit or is refused reverts the keys already set
// in this call.
ProxyOutcome write(const QJsonObject& values) {
    const auto settings = GnomeProxySettings::open();
    if (!settings) return ProxyOutcome::failure(QStringLiteral("GNOME's proxy settings are not installed"));
    settings->delay();
    for (const auto& k : kGnomeKeys) {
        const QString name = savedName(k);
        if (!values.contains(name)) continue;
        GSettings* s = settings->of(k);
        // A key that was at its default goes back to it, and follows later
        // changes of the default.
        if (values.value(name).isNull()) {
            g_settings_reset(s, k.key);
            continue;
        }
        GSettingsSchema* schema = nullptr;
        g_object_get(s, "settings-schema", &schema, nullptr);
        GSettingsSchemaKey* key = g_settings_schema_get_key(schema, k.key);
        // The value type belongs to the schema key, so fromJson has to be done with it before the
        // key is released.
        GVariant* variant = fromJson(values.value(name), g_settings_schema_key_get_value_type(key));
        g_settings_schema_key_unref(key);
        g_settings_schema_unref(schema);
        if (variant == nullptr) {
            settings->revertAll();
            return ProxyOutcome::failure(QStringLiteral("The value of %1 does not fit GNOME's proxy settings").arg(name));
        }
        // Takes the floating reference; an out-of-range value (the "mode"
        // enumeration) is refused.
        if (!g_settings_set_value(s, k.key, variant)) {
            settings->revertAll();
            return ProxyOutcome::failure(QStringLiteral("GNOME refused the value of %1").arg(name));
        }
    }
    settings->applyAll();
    return {};
}

}  // namespace

bool GnomeSystemProxy::isAvailable() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (source == nullptr) return false;
    // TRUE searches the parent sources too. The schema found is a reference to release, while the
    // default source stays GLib's own.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (schema == nullptr) return false;
    g_settings_schema_unref(schema);
    return true;
}

namespace {

// Every key's value; with `defaultsAsNull`, a key the user never set (at its
// default) is null.
std::optional<QJsonObject> readKeys(bool defaultsAsNull, QString* error) {
    const auto settings = GnomeProxySettings::open();
    if (!settings) {
        if (error) *error = QStringLiteral("GNOME's proxy settings are not installed");
        return std::nullopt;
    }
    QJsonObject values;
    for (const auto& k : kGnomeKeys) {
        // The user value is null for a key that was never set; it is saved as JSON null, and write
        // turns that back into a reset. The plain getter gives the default instead, so pointsAt
        // compares what is in effect.
        const VariantPtr v(defaultsAsNull ? g_settings_get_user_value(settings->of(k), k.key)
                                          : g_settings_get_value(settings->of(k), k.key));
        values.insert(savedName(k), v ? toJson(v.get()) : QJsonValue());
    }
    return values;
}

}  // namespace

std::optional<QJsonObject> GnomeSystemProxy::read(QString* error) { return readKeys(true, error); }

ProxyOutcome GnomeSystemProxy::apply(quint16 port) {
    const QString host = QStringLiteral("127.0.0.1");
    const int p = port;
    return write({{QStringLiteral("mode"), QStringLiteral("manual")},
                  {QStringLiteral("ignore-hosts"), QJsonArray::fromStringList(systemProxyBypassHosts())},
                  {QStringLiteral("use-same-proxy"), false},
                  {QStringLiteral("socks.host"), host},
                  {QStringLiteral("socks.port"), p},
                  {QStringLiteral("http.host"), host},
                  {QStringLiteral("http.port"), p},
                  {QStringLiteral("https.host"), host},
                  {QStringLiteral("https.port"), p}});
}

// `saved` has the shape that read returns. An empty object changes no key and still succeeds when
// the schema is installed.
ProxyOutcome GnomeSystemProxy::restore(const QJsonObject& saved) { return write(saved); }

PointsAt GnomeSystemProxy::pointsAt(quint16 port, QString* error) {
    const auto values = readKeys(false, error);
    if (!values) return PointsAt::Unknown;
    // Only the mode and the SOCKS pair are compared, so different HTTP or HTTPS keys still give
    // Yes. Unknown is kept for settings that could not be read.
    return values->value(QStringLiteral("mode")).toString() == QLatin1String("manual") &&
                   values->value(QStringLiteral("socks.host")).toString() == QLatin1String("127.0.0.1") &&
                   values->value(QStringLiteral("socks.port")).toInt() == port
               ? PointsAt::Yes
               : PointsAt::No;
}

}  // namespace halden::app
