// The option parser's effects on the settings, in process: the letters whose interplay (order,
// case, sub-letters, toggles) is not visible from a single run of the program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "archiver/archiver.h"
#include "base/console.h"
#include "base/crypt.h"
#include "base/sys.h"
#include "compress/pack.h"

namespace {

using namespace archiver;

// Every setting back to its default, the lists emptied.
void reset_options() {
    state.opt = {};
    CONSOLE().ansi_flag = 0;
}

// Parses the option texts (writable copies) after resetting every setting.
run_end parse(std::vector<std::string> opts, int view_allowed = 1) {
    reset_options();
    std::vector<char *> argv;
    for (auto &o : opts) argv.push_back(o.data());
    argv.push_back(nullptr);
    return parse_options(view_allowed, argv.data());
}

// The run ends in the help screen with the help code.
bool shows_help(const run_end &e) { return e.kind == end_kind::help && e.code == exit_status::help; }

TEST(ArchiverOptions, ImplodeSubLetters) {
    struct Case {
        std::vector<std::string> opts;
        int text, binary;
    } cases[] = {
        {{"-e"}, 1, 1},         {{"-e3"}, 1, 1},        {{"-ex4"}, 1, 1},       {{"-ea"}, 1, 0},
        {{"-eb"}, 0, 1},        {{"-ea", "-eb"}, 1, 1}, {{"-es", "-ea"}, 1, 0}, {{"-es"}, 0, 0},
        {{"-es", "-ex"}, 1, 1}, {{"-eaea"}, 1, 0},      {{"-EB"}, 0, 1},
    };
    for (const auto &c : cases) {
        parse(c.opts);
        EXPECT_EQ(state.opt.implode_text, c.text)
            << c.opts[0] << (c.opts.size() > 1 ? c.opts[1] : "");
        EXPECT_EQ(state.opt.implode_binary, c.binary)
            << c.opts[0] << (c.opts.size() > 1 ? c.opts[1] : "");
    }
}

TEST(ArchiverOptions, StoreOnly) {
    struct Case {
        std::vector<std::string> opts;
        int store_only, text, binary;
    } cases[] = {
        {{"-e0"}, 1, 1, 1}, {{"-es", "-e0"}, 1, 0, 0}, {{"-e0", "-ea"}, 1, 1, 0},
        {{"-ea"}, 0, 1, 0}, {{"-E0"}, 1, 1, 1},
    };
    for (const auto &c : cases) {
        parse(c.opts);
        EXPECT_EQ(state.opt.store_only, c.store_only) << c.opts[0];
        EXPECT_EQ(state.opt.implode_text, c.text) << c.opts[0];
        EXPECT_EQ(state.opt.implode_binary, c.binary) << c.opts[0];
    }
}

// --jobs N and --jobs=N are taken out of the arguments; the last one counts. A bad number is
// bad usage (the help screen, exit 16).
TEST(ArchiverOptions, JobsAreTakenOutOfTheArguments) {
    struct Case {
        std::vector<std::string> args;
        int jobs;  // -1: bad usage
        std::vector<std::string> rest;
    } cases[] = {
        {{"--jobs", "4", "a.zip", "x"}, 4, {"a.zip", "x"}},
        {{"-r", "--jobs=3", "a.zip", "--jobs", "2"}, 2, {"-r", "a.zip"}},
        {{"a.zip", "--", "--jobs", "5"}, 0, {"a.zip", "--", "--jobs", "5"}},
        {{"a.zip"}, 0, {"a.zip"}},
        {{"--jobs=256", "a.zip"}, 256, {"a.zip"}},
        {{"--jobs", "0"}, -1, {}},
        {{"--jobs=257"}, -1, {}},
        {{"--jobs=4x"}, -1, {}},
        {{"--jobs="}, -1, {}},
        {{"a.zip", "--jobs"}, -1, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        std::vector<std::string> args = c.args;
        std::vector<char *> argv;
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        reset_options();
        const run_end e = take_jobs_option(argv.data());
        if (c.jobs < 0) {
            EXPECT_TRUE(shows_help(e));
            continue;
        }
        EXPECT_FALSE(e);
        EXPECT_EQ(state.opt.jobs, c.jobs);
        std::vector<std::string> rest;
        for (char **a = argv.data(); *a; ++a) rest.push_back(*a);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(ArchiverOptions, AttributeMasksAndSearchAttributes) {
    parse({"-jhr"});
    EXPECT_EQ(state.opt.attr_mask, 0xFFFF & ~0x03);
    parse({"-jhr", "-Jh"});
    EXPECT_EQ(state.opt.attr_mask, 0xFFFF & ~0x01);
    parse({"-jhrs", "-aJh"});
    EXPECT_EQ(state.opt.attr_mask, 0xFFFF & ~0x05);
    EXPECT_EQ(state.opt.commands, CMD_ADD);
    parse({"-wh"});
    EXPECT_EQ(state.opt.search_attr, 0x03);
    parse({"-whs", "-WS"});
    EXPECT_EQ(state.opt.search_attr, 0x03);
    // j followed by another letter: the letter is an option of its own.
    parse({"-jru"});
    EXPECT_EQ(state.opt.attr_mask, 0xFFFF & ~0x01);
    EXPECT_EQ(state.opt.update_mode, 1);
}

TEST(ArchiverOptions, DateAndPathSwitchesOverrideInOrder) {
    struct Case {
        std::vector<std::string> opts;
        int keep, newest, paths, full, rec, ansi;
    } cases[] = {
        {{"-k", "-o"}, 0, 1, 0, 0, 0, 0},     {{"-o", "-k"}, 1, 0, 0, 0, 0, 0},
        {{"-k", "-k-"}, 0, 0, 0, 0, 0, 0},    {{"-ko-"}, 1, 0, 0, 0, 0, 0},
        {{"-P"}, 0, 0, 1, 1, 0, 0},           {{"-P", "-p"}, 0, 0, 1, 0, 0, 0},
        {{"-P", "-p-"}, 0, 0, 0, 0, 0, 0},    {{"-rq"}, 0, 0, 0, 0, 1, 1},
        {{"-rq", "-r-q-"}, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        parse(c.opts);
        const std::string what = c.opts[0] + (c.opts.size() > 1 ? " " + c.opts[1] : "");
        EXPECT_EQ(state.opt.keep_date, c.keep) << what;
        EXPECT_EQ(state.opt.newest_date, c.newest) << what;
        EXPECT_EQ(state.opt.store_paths, c.paths) << what;
        EXPECT_EQ(state.opt.full_paths, c.full) << what;
        EXPECT_EQ(state.opt.recurse, c.rec) << what;
        EXPECT_EQ(CONSOLE().ansi_flag, c.ansi) << what;
    }
}

TEST(ArchiverOptions, ViewSubLetters) {
    parse({"-vnr"});
    EXPECT_EQ(state.opt.view_mode, 1);
    EXPECT_EQ(state.opt.sort_key, 1);
    EXPECT_EQ(state.opt.reverse, 1);
    parse({"-vrrbct", "-vE"});
    EXPECT_EQ(state.opt.reverse, 0);
    EXPECT_EQ(state.opt.brief, 1);
    EXPECT_EQ(state.opt.show_comments, 1);
    EXPECT_EQ(state.opt.technical, 1);
    EXPECT_EQ(state.opt.sort_key, 5);
    // From the config file (view not allowed) the letters set the listing only.
    parse({"-vdb"}, 0);
    EXPECT_EQ(state.opt.view_mode, 0);
    EXPECT_EQ(state.opt.commands, 0);
    EXPECT_EQ(state.opt.sort_key, 2);
    EXPECT_EQ(state.opt.brief, 1);
}

TEST(ArchiverOptions, TextsTakeTheRestOfTheArgument) {
    parse({"-rsPass-Word", "-x*.O", "-xsub\\*.tmp", "-btmp\\dir/"});
    EXPECT_EQ(state.opt.encrypt_mode, 1);
    EXPECT_STREQ(password, "Pass-Word");  // case kept, the rest of the argument
    EXPECT_EQ(state.opt.recurse, 1);
    EXPECT_EQ(state.opt.temp_path_given, 1);
    EXPECT_STREQ(state.opt.temp_path, "tmp/dir/");
    std::vector<std::string> ex;
    for (text_node *n = state.opt.exclude_list.head; n; n = n->next) ex.push_back(n->text);
    EXPECT_EQ(ex, (std::vector<std::string>{"SUB/*.TMP", "*.O"}));
    parse({"-b"});
    EXPECT_EQ(state.opt.temp_path_given, 1);
    EXPECT_STREQ(state.opt.temp_path, "");
}

TEST(ArchiverOptions, PasswordIsWipedFromTheArgument) {
    reset_options();
    std::string arg = "-ssecret";
    char *argv[] = {arg.data(), nullptr};
    parse_options(1, argv);
    EXPECT_STREQ(password, "secret");
    EXPECT_EQ(arg.find("secret"), std::string::npos);
}

TEST(ArchiverOptions, CommandsAndConflicts) {
    struct Case {
        std::string opt;
        bool conflict;
    } cases[] = {
        {"-ad", true},  {"-fu", true},  {"-mi", true},  {"-zv", true},  {"-af", true},
        {"-ai", true},  {"-dz", true},  {"-cv", true},  {"-dm", true},  {"-iu", true},
        {"-mu", false}, {"-az", false}, {"-uc", false}, {"-ma", false}, {"-mf", false},
        {"-zc", false}, {"-iz", false}, {"-v", false},  {"-d", false},  {"-C", false},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(parse({c.opt})) << c.opt;
        const run_end e = check_conflicts();
        if (c.conflict)
            EXPECT_TRUE(shows_help(e)) << c.opt;
        else
            EXPECT_FALSE(e) << c.opt;
    }
    parse({"-C"});
    EXPECT_EQ(state.opt.comment_mode, 1);
    EXPECT_EQ(state.opt.comment_new_only, 1);
    EXPECT_EQ(state.opt.commands, CMD_COMMENT);
}

// --aes chooses AES-256 for the entries -s encrypts and --aes- traditional encryption again, the
// later one winning. Typed without -s it would encrypt nothing: the help screen. From the
// configuration file (view not allowed) it is only a default, which needs no password.
TEST(ArchiverOptions, AesChoosesTheCipherOfThePassword) {
    struct Case {
        std::vector<std::string> opts;
        int from_config;
        int aes, encrypt;
        bool help;
    } cases[] = {
        {{"--aes", "-spw"}, 0, 1, 1, false},
        {{"-spw", "--aes"}, 0, 1, 1, false},
        {{"-spw"}, 0, 0, 1, false},
        {{"--aes", "--aes-", "-spw"}, 0, 0, 1, false},
        {{"--aes-", "--aes", "-spw"}, 0, 1, 1, false},
        {{"--aes"}, 0, 1, 0, true},
        {{"--aes", "--aes-"}, 0, 0, 0, false},
        {{"--aes"}, 1, 1, 0, false},
    };
    for (const Case &c : cases) {
        std::string what;
        for (const std::string &o : c.opts) what += o + " ";
        EXPECT_FALSE(parse(c.opts, c.from_config ? 0 : 1)) << what;
        EXPECT_EQ(state.opt.aes_mode, c.aes) << what;
        EXPECT_EQ(state.opt.encrypt_mode, c.encrypt) << what;
        EXPECT_EQ(shows_help(check_conflicts()), c.help) << what;
    }
    for (const char *opt : {"--aex", "--aes=1", "---aes", "--AES"})
        EXPECT_TRUE(shows_help(parse({opt}))) << opt;
}

TEST(ArchiverOptions, BadLettersShowTheHelp) {
    for (const char *opt :
         {"-h", "-H", "-n", "-t", "-y", "-1", "-s", "-x", "-vq", "-e5", "-a#"})
        EXPECT_TRUE(shows_help(parse({opt}))) << opt;
}

}  // namespace
