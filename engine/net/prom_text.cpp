/*
 * Builds a metrics page by appending to one growing string. family writes a family's two header
 * lines and remembers its name and type; each sample overload then turns its number into text and
 * hands it to sampleText, which repeats the remembered name. Samples therefore have to follow
 * their own family call. Bad names throw, while help texts and label values are escaped instead.
 */
#include "net/prom_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace halden::net {

namespace {

// Ranges are compared by hand because std::isalpha follows the locale and is undefined for a
// negative char, which a UTF-8 byte can be; here such a byte is just no letter.
bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool asciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool PromText::validMetricName(std::string_view name) {
    if (name.empty() || asciiDigit(name.front())) return false;
    for (char c : name) {
        if (!asciiLetter(c) && !asciiDigit(c) && c != '_' && c != ':') return false;
    }
    return true;
}

bool PromText::validLabelName(std::string_view name) {
    if (name.empty() || asciiDigit(name.front()) || name.starts_with("__")) return false;
    for (char c : name) {
        if (!asciiLetter(c) && !asciiDigit(c) && c != '_') return false;
    }
    return true;
}

namespace {

// "\" and line feeds escaped; double quotes too in a label value.
std::string escaped(std::string_view text, bool quotes) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '"' && quotes) {
            out += "\\\"";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string PromText::escapeLabelValue(std::string_view value) { return escaped(value, true); }

std::string PromText::escapeHelp(std::string_view help) { return escaped(help, false); }

std::string PromText::formatValue(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so 32 hold any finite value. to_chars adds no terminator, hence the string is cut at `end`.
    std::array<char, 32> buf{};
    const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    if (ec != std::errc()) return "NaN";
    return std::string(buf.data(), end);
}

void PromText::family(std::string_view name, Type type, std::string_view help) {
    if (!validMetricName(name)) throw std::invalid_argument("metric name " + std::string(name));
    // Both checks come before the first append, so a refused family leaves the text and the
    // current family as they were.
    if (!families_.emplace(name).second) throw std::invalid_argument("metric family twice: " + std::string(name));
    current_.assign(name);
    type_ = type;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += escapeHelp(help);
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += type == Type::Counter ? " counter\n" : " gauge\n";
}

void PromText::sampleText(std::initializer_list<Label> labels, std::string_view value) {
    if (current_.empty()) throw std::invalid_argument("metric sample outside a family");
    text_ += current_;
    if (labels.size() != 0) {
        text_ += '{';
        bool first = true;
        for (const Label& l : labels) {
            if (!validLabelName(l.name)) throw std::invalid_argument("label name " + std::string(l.name));
            for (const Label& other : labels) {
                // Addresses are compared first so that a label does not count as its own
                // duplicate.
                if (&other != &l && other.name == l.name) {
                    throw std::invalid_argument("label twice: " + std::string(l.name));
                }
            }
            if (!first) text_ += ',';
            first = false;
            text_ += l.name;
            text_ += "=\"";
            text_ += escapeLabelValue(l.value);
            text_ += '"';
        }
        text_ += '}';
    }
    text_ += ' ';
    text_ += value;
    text_ += '\n';
}

void PromText::sample(std::initializer_list<Label> labels, std::uint64_t value) {
    sampleText(labels, std::to_string(value));
}

void PromText::sample(std::initializer_list<Label> labels, std::int64_t value) {
    if (type_ == Type::Counter && value < 0) throw std::invalid_argument("negative counter " + current_);
    sampleText(labels, std::to_string(value));
}

void PromText::sample(std::initializer_list<Label> labels, double value) {
    // NaN needs its own test, since NaN < 0 is false; +Inf passes for a counter.
    if (type_ == Type::Counter && (value < 0 || std::isnan(value))) {
        throw std::invalid_argument("counter " + current_ + " below zero or not a number");
    }
    sampleText(labels, formatValue(value));
}

}  // namespace halden::net
