// The help screen: it waits for a key only when standard input and standard output are both
// terminals, and a break typed while it waits is ignored.
#include <gtest/gtest.h>

#include "helper_cmdline.h"

using testsupport::TempDir;
using namespace cmdtest;

namespace {

TEST(HelpScreen, WaitsOnATerminalAndIgnoresABreakMeanwhile) {
    TempDir t;
    // "-#" is the help screen's last option; the key prompt follows it.
    auto r = on_terminal({testsupport::bin("cinch2"), "-g"}, t.path(),
                         {{"-#", "\x03", false}, {"", "x"}});
    EXPECT_EQ(r.exit_code, 16) << r.out;
}

TEST(HelpScreen, DoesNotWaitWhenItsOutputIsAPipe) {
    TempDir t;
    // Standard input is the terminal, standard output a pipe: no key is typed, and none is needed.
    auto r = on_terminal({"/bin/sh", "-c", "\"$0\" -g | cat; exit $?", testsupport::bin("cinch2")},
                         t.path(), {}, 10);
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

}  // namespace
