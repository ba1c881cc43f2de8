// The control API's response envelope and the fixed-filler encoder.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace halden::lib {

using Json = nlohmann::ordered_json;

// {"code":…,"data":…,"msg":…} without white space; "<", ">" and "&" written
// as \u003c, \u003e and \u0026. `data` null means the empty object.
std::string EnvelopeJson(int code, std::string_view msg, const Json& data = Json());
// JSON text in the control API's escaping.
std::string DumpJson(const Json& value);

// Plain form: the envelope's JSON text.
std::string JsonReturn(int code, std::string_view msg, const Json& data = Json());
// Scrambled form: the envelope's JSON text through the time-stamped encoder.
std::string JsonReturnTv(int code, std::string_view msg, const Json& data = Json());

// Fixed-filler encoder: same input, same text.
std::string TvEncode(std::string_view plain);

}  // namespace halden::lib
