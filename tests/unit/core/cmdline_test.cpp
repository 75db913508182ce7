/*
 * Checks CommandLine's parsing of a single boolean switch, version. Each argument list must give
 * the expected outcome, the flag value and the first line written to the error stream. Switches
 * take one or two dashes and an optional =value. Parsing stops at the first non-switch or after
 * "--", and any outcome other than Ok also prints the usage listing with the flag's description.
 */
#include "core/cmdline.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace lumo::core {
namespace {

// errorLine is compared only with the text before the first newline of the stream, so usage lines
// after it do not matter.
struct Case {
    std::vector<std::string> args;
    CommandLine::Outcome outcome;
    bool version;
    std::string errorLine;  // first line written, "" when nothing
};

TEST(CommandLine, ParsesSwitchesLikeTheReferenceParser) {
    using O = CommandLine::Outcome;
    const Case cases[] = {
        {{}, O::Ok, false, ""},
        {{"-version"}, O::Ok, true, ""},
        {{"--version"}, O::Ok, true, ""},
        {{"-version=false"}, O::Ok, false, ""},
        {{"-version=1"}, O::Ok, true, ""},
        {{"extra", "-version"}, O::Ok, false, ""},  // parsing stops at a non-switch
        {{"--", "-version"}, O::Ok, false, ""},
        {{"-h"}, O::Help, false, "Usage of lumo:"},
        {{"-help"}, O::Help, false, "Usage of lumo:"},
        {{"-port"}, O::Error, false, "flag provided but not defined: -port"},
        {{"-version=maybe"}, O::Error, false, "invalid boolean value \"maybe\" for -version: parse error"},
        {{"---version"}, O::Error, false, "bad flag syntax: ---version"},
    };
    // A fresh CommandLine per case keeps one case's parsed value from carrying into the next, so
    // getBool reflects only this argument list.
    for (const auto& c : cases) {
        CommandLine cl("lumo");
        cl.addBool("version", "Show app version and exit");
        std::ostringstream err;
        EXPECT_EQ(cl.parse(c.args, err), c.outcome) << testing::PrintToString(c.args);
        EXPECT_EQ(cl.getBool("version"), c.version) << testing::PrintToString(c.args);
        std::string first = err.str().substr(0, err.str().find('\n'));
        EXPECT_EQ(first, c.errorLine) << testing::PrintToString(c.args);
        // Help and errors both print the usage lines for every defined flag, with the description
        // indented under the flag name.
        if (c.outcome != O::Ok) {
            EXPECT_NE(err.str().find("  -version\n    \tShow app version and exit\n"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace lumo::core
