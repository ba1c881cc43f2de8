// The Prometheus text writer: what it writes, how it escapes, what it
// refuses. (promtool itself reads a real engine's reply in metrics_promtool.)
#include "net/prom_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

using halden::net::PromText;

TEST(PromText, FamiliesAndSamplesInTheTextFormat) {
    PromText out;
    out.family("halden_port_bytes_total", PromText::Type::Counter, "Bytes relayed.");
    // This is the largest 64-bit unsigned value. Printing it digit for digit shows that integers
    // do not pass through a double, which would round it.
    out.sample({{"port", "30000"}, {"direction", "up"}}, std::uint64_t{18446744073709551615ULL});
    out.sample({{"port", "30000"}, {"direction", "down"}}, std::uint64_t{0});
    out.family("halden_relays_open", PromText::Type::Gauge, "Relays.");
    // A sample belongs to the family declared last, and an empty label list leaves out the braces
    // altogether.
    out.sample({}, std::int64_t{-3});
    out.family("halden_ratio", PromText::Type::Gauge, "A ratio.");
    out.sample({}, 0.25);
    EXPECT_EQ(out.text(),
              "# HELP halden_port_bytes_total Bytes relayed.\n"
              "# TYPE halden_port_bytes_total counter\n"
              "halden_port_bytes_total{port=\"30000\",direction=\"up\"} 18446744073709551615\n"
              "halden_port_bytes_total{port=\"30000\",direction=\"down\"} 0\n"
              "# HELP halden_relays_open Relays.\n"
              "# TYPE halden_relays_open gauge\n"
              "halden_relays_open -3\n"
              "# HELP halden_ratio A ratio.\n"
              "# TYPE halden_ratio gauge\n"
              "halden_ratio 0.25\n");
}

TEST(PromText, LabelValuesAndHelpAreEscaped) {
    struct Case {
        std::string raw, label, help;
    };
    // Label values escape the backslash, the double quote and the newline; help text escapes only
    // the backslash and the newline. The fifth case holds all three characters: as a label they
    // become six characters, as help five, because the quote stays as it is. Tabs, UTF-8 bytes and
    // the characters {}=, pass through unchanged in both.
    for (const Case& c : {Case{"plain", "plain", "plain"},
                          Case{"a\"b", "a\\\"b", "a\"b"},
                          Case{"back\\slash", "back\\\\slash", "back\\\\slash"},
                          Case{"two\nlines", "two\\nlines", "two\\nlines"},
                          Case{"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
                          Case{"tab\there, \xc3\xa9t\xc3\xa9 {}=,", "tab\there, \xc3\xa9t\xc3\xa9 {}=,",
                               "tab\there, \xc3\xa9t\xc3\xa9 {}=,"}}) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(PromText::escapeLabelValue(c.raw), c.label);
        EXPECT_EQ(PromText::escapeHelp(c.raw), c.help);
    }
    // The same rules are checked once more through family() and sample(), so a writer that forgot
    // to call the escape functions would fail here.
    PromText out;
    out.family("m", PromText::Type::Gauge, "first\nsecond \\");
    out.sample({{"city", "Saint \"Paul\"\n"}}, std::int64_t{1});
    EXPECT_EQ(out.text(), "# HELP m first\\nsecond \\\\\n# TYPE m gauge\nm{city=\"Saint \\\"Paul\\\"\\n\"} 1\n");
}

TEST(PromText, ValuesReadBackExactly) {
    struct Case {
        double value;
        std::string text;
    };
    // Finite values are written in a short form that still reads back as the same double: 0.1
    // gives 0.1, not a long row of digits. The special values need the exact spellings NaN, +Inf
    // and -Inf.
    for (const Case& c : {Case{0.0, "0"}, Case{1.0, "1"}, Case{-2.5, "-2.5"}, Case{0.1, "0.1"},
                          Case{1e21, "1e+21"}, Case{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                          Case{std::numeric_limits<double>::infinity(), "+Inf"},
                          Case{-std::numeric_limits<double>::infinity(), "-Inf"}}) {
        EXPECT_EQ(PromText::formatValue(c.value), c.text);
        // NaN compares unequal even to itself, so a comparison after reading back could not hold
        // for it.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::stod(PromText::formatValue(c.value)), c.value);
        }
    }
}

TEST(PromText, NamesFollowTheFormatsRules) {
    // A colon is allowed in a metric name but not in a label name, as a:b below shows.
    for (const char* good : {"a", "_x", "halden_port_bytes_total", "job:rate5m", "A9"}) {
        EXPECT_TRUE(PromText::validMetricName(good)) << good;
    }
    for (const char* bad : {"", "9a", "a-b", "a b", "a.b", "é", "a{"}) EXPECT_FALSE(PromText::validMetricName(bad)) << bad;
    for (const char* good : {"port", "_p", "direction2"}) EXPECT_TRUE(PromText::validLabelName(good)) << good;
    // Two leading underscores are refused for labels, while a single one, as in _p, is accepted.
    for (const char* bad : {"", "__name__", "__x", "a:b", "1a", "a-b"}) EXPECT_FALSE(PromText::validLabelName(bad)) << bad;
}

TEST(PromText, WhatTheFormatCannotSayIsRefused) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers, and each gets
        // the writer it should misuse as its argument.
        void (*write)(PromText&);
    };
    const Case cases[] = {
        {"bad metric name", [](PromText& o) { o.family("bad-name", PromText::Type::Gauge, "h"); }},
        {"family twice",
         [](PromText& o) {
             // EXPECT_THROW covers the whole lambda, so the calls that prepare a case must be
             // valid themselves; otherwise the case would pass without reaching its last call.
             o.family("m", PromText::Type::Gauge, "h");
             o.family("m", PromText::Type::Gauge, "h");
         }},
        {"sample before any family", [](PromText& o) { o.sample({}, std::int64_t{1}); }},
        {"bad label name",
         [](PromText& o) {
             o.family("m", PromText::Type::Gauge, "h");
             o.sample({{"__reserved", "x"}}, std::int64_t{1});
         }},
        {"label twice",
         [](PromText& o) {
             o.family("m", PromText::Type::Gauge, "h");
             o.sample({{"port", "1"}, {"port", "2"}}, std::int64_t{1});
         }},
        {"negative counter",
         [](PromText& o) {
             // The sign is refused because of the type: the same kind of value, -3, is accepted
             // for a gauge in the first test.
             o.family("m_total", PromText::Type::Counter, "h");
             o.sample({}, std::int64_t{-1});
         }},
        {"counter not a number",
         [](PromText& o) {
             // formatValue can write NaN, so this refusal has to come from sample() knowing that
             // the family is a counter.
             o.family("m_total", PromText::Type::Counter, "h");
             o.sample({}, std::numeric_limits<double>::quiet_NaN());
         }},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh writer, because several declare the family m and a shared one
        // would refuse the second declaration instead of the intended call.
        PromText out;
        EXPECT_THROW(c.write(out), std::invalid_argument) << c.name;
    }
}
