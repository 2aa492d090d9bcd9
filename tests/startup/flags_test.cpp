/*
 * Table-driven checks of parseCommandLine and usageText. Each argument list expects an outcome
 * (ok, help or error) and an exact error text, and on ok it also expects the five parsed values.
 * The cases follow the rules of Go's flag package: one or two dashes, a value given after "=" or
 * as the next argument, and the last repeat wins. Parsing stops at the first non-flag, at "--" or
 * at a lone "-".
 */
#include "startup/flags.h"

#include <gtest/gtest.h>

using namespace velkor;
using Outcome = flagParse::Outcome;

TEST(CommandLine, ParsesLikeGoFlags) {
    const std::string def = "https://broker.example";
    // want lists gui, broker, name, machine ID and secret in that order; def is the broker
    // expected whenever no -broker is given.
    struct Case {
        std::vector<std::string> args;
        Outcome outcome;
        commandLine want;
        std::string error;
    } cases[] = {
        {{}, Outcome::ok, {false, def, "", "", ""}, ""},
        {{"-name", "demo"}, Outcome::ok, {false, def, "demo", "", ""}, ""},
        {{"--name=demo", "-gui"}, Outcome::ok, {true, def, "demo", "", ""}, ""},
        {{"-gui=false", "-broker", "http://b/"}, Outcome::ok, {false, "http://b/", "", "", ""}, ""},
        {{"-gui=T"}, Outcome::ok, {true, def, "", "", ""}, ""},
        {{"-name", " spaced ", "-name", "last"}, Outcome::ok, {false, def, "last", "", ""}, ""},
        {{"-name="}, Outcome::ok, {false, def, "", "", ""}, ""},
        {{"-machine-id", "abc:agent", "-secret", "s"}, Outcome::ok, {false, def, "", "abc:agent", "s"}, ""},
        {{"-name", "x", "stop", "-gui", "-bogus"}, Outcome::ok, {false, def, "x", "", ""}, ""},
        {{"-name", "x", "--", "-gui"}, Outcome::ok, {false, def, "x", "", ""}, ""},
        {{"-", "-gui"}, Outcome::ok, {false, def, "", "", ""}, ""},
        {{"-name", "-gui"}, Outcome::ok, {false, def, "-gui", "", ""}, ""},
        {{"-h"}, Outcome::help, {}, ""},
        {{"--help"}, Outcome::help, {}, ""},
        {{"-bogus"}, Outcome::error, {}, "flag provided but not defined: -bogus"},
        {{"-name"}, Outcome::error, {}, "flag needs an argument: -name"},
        {{"-gui=maybe"}, Outcome::error, {}, "invalid boolean value \"maybe\" for -gui: parse error"},
        {{"---name", "x"}, Outcome::error, {}, "bad flag syntax: ---name"},
        {{"-=x"}, Outcome::error, {}, "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        std::string label;
        // Each argument is bracketed, so a failure shows [-name][ spaced ] with its spaces and any
        // empty argument still visible.
        for (const auto& a : c.args) label += "[" + a + "]";
        auto r = parseCommandLine(c.args, def);
        EXPECT_EQ(r.outcome, c.outcome) << label;
        EXPECT_EQ(r.error, c.error) << label;
        // Help and error cases carry an empty want, so their parsed values are not compared.
        if (c.outcome != Outcome::ok) continue;
        EXPECT_EQ(r.values.gui, c.want.gui) << label;
        EXPECT_EQ(r.values.broker, c.want.broker) << label;
        EXPECT_EQ(r.values.name, c.want.name) << label;
        EXPECT_EQ(r.values.machineID, c.want.machineID) << label;
        EXPECT_EQ(r.values.secret, c.want.secret) << label;
    }
}

TEST(CommandLine, UsageListsEveryFlagWithHelpAndDefault) {
    std::string u = usageText("velkor", "https://b");
    EXPECT_TRUE(u.starts_with("Usage of velkor:\n"));
    // -gui is checked as a bare line with no type, while each string flag shows "string"; the
    // broker's default echoes the URL passed to usageText.
    for (const char* s : {"-gui\n", "Run desktop UI", "-broker string", "Broker base URL (default \"https://b\")",
                          "-name string", "Display name", "-machine-id string", "Override machine ID (optional)",
                          "-secret string", "Client secret (optional, can be set via VELKOR_CLIENT_SECRET)",
                          "-password-file string"}) {
        EXPECT_NE(u.find(s), std::string::npos) << s;
    }
}
