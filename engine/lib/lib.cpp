/*
 * Builds the control API's JSON replies and hands them out plain or encoded. Both forms pass
 * through one envelope builder and one escaping step, so they differ only in whether the finished
 * text is then encoded.
 */
#include "lib/lib.h"

#include "util/config.h"
#include "util/tolvane.h"
#include "util/util.h"

namespace halden::lib {

std::string DumpJson(const Json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
    const std::string raw = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(raw.size() + 16);
    // The three characters only ever occur inside strings, so a plain
    // substitution is exact.
    for (char c : raw) {
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string EnvelopeJson(int code, std::string_view msg, const Json& data) {
    Json env = Json::object();
    // The ordered JSON type keeps insertion order, so these assignments fix the key order of the
    // reply.
    env["code"] = code;
    env["data"] = data.is_null() ? Json::object() : data;
    env["msg"] = std::string(msg);
    return DumpJson(env);
}

std::string JsonReturn(int code, std::string_view msg, const Json& data) {
    return EnvelopeJson(code, msg, data);
}

std::string JsonReturnTv(int code, std::string_view msg, const Json& data) {
    return util::TvEncode(EnvelopeJson(code, msg, data), config().codecKey);
}

std::string TvEncode(std::string_view plain) {
    const Config& c = config();
    return codec::encode(plain, c.codecKey, c.fixedT, c.fixedR);
}

}  // namespace halden::lib
