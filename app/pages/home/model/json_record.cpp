#include "pages/home/model/json_record.h"

namespace halden::app {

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
