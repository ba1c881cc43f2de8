// The text format Prometheus scrapes (exposition format 0.0.4), written by
// hand: Debian 12 has no C++ client library for it, and its rules are few.
//
//   # HELP <name> <text, with "\" and line feeds escaped>
//   # TYPE <name> counter|gauge
//   <name>{<label>="<value, with "\", '"' and line feeds escaped>",...} <value>
//
// Metric names match [a-zA-Z_:][a-zA-Z0-9_:]*, label names
// [a-zA-Z_][a-zA-Z0-9_]* and never begin with "__"; each family's HELP and
// TYPE come once, before all of its samples, which follow each other; a
// value is a decimal number, "NaN", "+Inf" or "-Inf"; every line ends with
// a line feed. A wrong name, a family started twice or a sample outside a
// family is the caller's fault and throws std::invalid_argument; label
// values may hold anything.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace halden::net {

class PromText {
public:
    static constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

    enum class Type { Counter, Gauge };
    struct Label {
        std::string_view name;
        std::string_view value;
    };

    // Starts a family: its HELP and TYPE lines.
    void family(std::string_view name, Type type, std::string_view help);
    // One sample of the family started last. A counter's value must not be
    // negative.
    void sample(std::initializer_list<Label> labels, std::uint64_t value);
    void sample(std::initializer_list<Label> labels, std::int64_t value);
    void sample(std::initializer_list<Label> labels, double value);

    const std::string& text() const { return text_; }

    static bool validMetricName(std::string_view name);
    static bool validLabelName(std::string_view name);
    static std::string escapeLabelValue(std::string_view value);
    static std::string escapeHelp(std::string_view help);
    // Shortest text that reads back as the same double; "NaN", "+Inf", "-Inf".
    static std::string formatValue(double value);

private:
    void sampleText(std::initializer_list<Label> labels, std::string_view value);

    std::string text_;
    std::string current_;  // the family samples go to; empty before the first
    Type type_ = Type::Gauge;
    std::set<std::string, std::less<>> families_;
};

}  // namespace halden::net
