#include "model/json_record.h"

#include <string>
#include <unordered_map>

namespace halden::app {

namespace detail {

namespace {

// Distinct texts kept per field before the field stops being shared, texts
// kept in all (beyond it every table starts afresh, so what the tables hold
// once the records are gone stays small), and the longest text shared.
constexpr qsizetype kSharedTextsPerField = 2048;
constexpr qsizetype kSharedTextsInAll = 8192;
constexpr std::size_t kLongestSharedText = 96;

// Kept texts by their UTF-8 form: a text seen before is found without
// being converted again.
struct SharedField {
    std::unordered_map<std::string, QString> texts;
    bool open = true;
};

struct SharedTexts {
    std::unordered_map<const char*, SharedField> fields;
    qsizetype kept = 0;
};

}  // namespace

QString sharedText(const char* field, const std::string& utf8) {
    if (utf8.size() > kLongestSharedText) return QString::fromStdString(utf8);
    thread_local SharedTexts shared;
    SharedField& f = shared.fields[field];
    if (!f.open) return QString::fromStdString(utf8);
    const auto known = f.texts.find(utf8);
    if (known != f.texts.end()) return known->second;
    QString text = QString::fromStdString(utf8);
    if (static_cast<qsizetype>(f.texts.size()) >= kSharedTextsPerField) {
        shared.kept -= static_cast<qsizetype>(f.texts.size());
        f.open = false;
        f.texts = {};
        return text;
    }
    if (shared.kept >= kSharedTextsInAll) {
        for (auto& [name, other] : shared.fields) other.texts = {};
        shared.kept = 0;
    }
    f.texts.emplace(utf8, text);
    ++shared.kept;
    return text;
}

}  // namespace detail

Json parseJsonText(const QString& text) {
    try {
        return Json::parse(text.toStdString());
    } catch (const Json::parse_error& e) {
        throw ConversionError(std::string("not JSON: ") + e.what());
    }
}

QString jsonText(const Json& json) {
    // Invalid UTF-8 never reaches here (every text comes from a QString), but
    // replace rather than throw if it ever does.
    return QString::fromStdString(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace halden::app
