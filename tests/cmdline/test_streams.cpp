// Where the programs' output goes: closed standard descriptors, warnings on standard error,
// console output (-c) that carries the entries' bytes only, the archive comment on its own line,
// and the pager, which runs only on a terminal and counts "\n" text correctly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include "helper_cmdline.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;
using namespace cmdtest;

namespace {

// Bytes that a console must not touch: no line end at the end, a CR, a NUL and high bytes.
const std::string kBinary = std::string(
                                "\x7f"
                                "ELF\0\r\x01\xff\xfe payload",
                                17) +
                            "\r\nno newline";

// The end record's comment length (0 when the archive has no comment), or -1 without a record.
int comment_length(const std::string &zip) {
    const std::string bytes = read_file(zip);
    const size_t at = bytes.rfind(std::string("PK\x05\x06", 4));
    if (at == std::string::npos || at + 22 > bytes.size()) return -1;
    return static_cast<unsigned char>(bytes[at + 20]) | static_cast<unsigned char>(bytes[at + 21])
                                                            << 8;
}

// Lines of a text.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct ClosedCase {
    const char *label;
    const char *script;  // run in a directory holding a, b, c, tiny.txt, t.zip, x.zip, x.sfx
    std::function<void(const TempDir &)> check;
};

// Every file below out/ holds exactly what was archived.
void expect_exact_copies(const TempDir &t) {
    for (const char *name : {"a", "b", "c"})
        EXPECT_EQ(read_file(t / (std::string("out/") + name)), read_file(t / name)) << name;
}

class ClosedDescriptors : public ::testing::TestWithParam<ClosedCase> {};

TEST_P(ClosedDescriptors, NoTextLandsInAFile) {
    TempDir t;
    write_file(t / "a", kBinary);
    write_file(t / "b", "second file\n");
    write_file(t / "c", std::string(3000, 'c'));
    write_file(t / "tiny.txt", "tiny\n");
    ASSERT_EQ(run("cinch2", {"t.zip", "tiny.txt", "b"}, t.path()).exit_code, 0);
    ASSERT_EQ(run("cinch2", {"x.zip", "a", "b", "c"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "x.sfx", {"a", "b", "c"}));
    ASSERT_TRUE(testsupport::make_dirs(t / "out"));

    const auto r = sh(GetParam().script, t.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    GetParam().check(t);
}

INSTANTIATE_TEST_SUITE_P(
    AllPrograms, ClosedDescriptors,
    ::testing::Values(
        ClosedCase{"DeleteWithoutStdout", "\"$CINCH2\" -d t.zip tiny.txt >&-",
                   [](const TempDir &t) {
                       EXPECT_EQ(read_file(t / "t.zip").substr(0, 4), std::string("PK\x03\x04", 4));
                       auto r = run("loosenf", {"-c", "t.zip"}, t.path());
                       EXPECT_EQ(r.exit_code, 0);
                       EXPECT_EQ(r.out, "second file\n");
                   }},
        ClosedCase{"NewArchiveWithoutStdout", "\"$CINCH2\" n.zip a b c >&-",
                   [](const TempDir &t) {
                       EXPECT_EQ(run("loosenf", {"-t", "n.zip"}, t.path()).exit_code, 0);
                       EXPECT_EQ(run("loosenf", {"n.zip", "out/"}, t.path()).exit_code, 0);
                       expect_exact_copies(t);
                   }},
        ClosedCase{"ExtractWithoutStdinAndStdout", "\"$LOOSENF\" -o x.zip out/ <&- >&-",
                   expect_exact_copies},
        ClosedCase{"SelfExtractWithoutAnyStandardDescriptor", "./x.sfx -o out/ <&- >&- 2>&-",
                   expect_exact_copies},
        ClosedCase{"CommentFromClosedStdin", "\"$CINCH2\" -z x.zip <&-",
                   [](const TempDir &t) { EXPECT_EQ(comment_length(t / "x.zip"), 0); }}),
    [](const auto &info) { return std::string(info.param.label); });

// -c into a file or a pipe: the entry's bytes and nothing else on standard output.
TEST(ConsoleOutput, IntoAFileCarriesTheBytesOnly) {
    TempDir t;
    write_file(t / "f.bin", kBinary);
    write_file(t / "g.txt", "other\n");
    ASSERT_EQ(run("cinch2", {"a.zip", "f.bin", "g.txt"}, t.path()).exit_code, 0);
    ASSERT_TRUE(make_sfx(t.path(), "a.sfx", {"f.bin"}));

    // Written over the very file that was archived, as a user restoring it would.
    auto r = sh("\"$LOOSENF\" -c a.zip f.bin > f.bin", t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(t / "f.bin"), kBinary);
    EXPECT_FALSE(r.err.empty());  // the banner and the archive line went to standard error

    r = run("loosenf", {"-c", "a.zip", "f.bin"}, t.path());
    EXPECT_EQ(r.out, kBinary);
    r = run("loosenf", {"-cm", "a.zip"}, t.path());  // no pager into a pipe either
    EXPECT_EQ(r.out, kBinary + "other\n");
    r = testsupport::run_program({t / "a.sfx", "-c"}, "", t.path());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBinary);
}

TEST(Streams, WarningsAndFatalMessagesGoToStandardError) {
    TempDir t;
    write_file(t / "good.txt", "fine\n");
    write_file(t / "bad.bin", testsupport::random_bytes(200, 7));  // stored: it does not shrink
    ASSERT_EQ(run("cinch2", {"d.zip", "good.txt", "bad.bin"}, t.path()).exit_code, 0);
    // Damage the second entry's data: its CRC no longer matches.
    std::string bytes = read_file(t / "d.zip");
    const size_t at = bytes.find("bad.bin");
    ASSERT_NE(at, std::string::npos);
    bytes[at + 7 + 10] ^= 0x55;
    write_file(t / "d.zip", bytes);

    auto r = run("loosenf", {"-t", "d.zip"}, t.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("good.txt"), std::string::npos);  // progress stays on standard output
    // Nothing of the warnings is on standard output, and the progress line the warning
    // interrupted is ended there.
    ASSERT_FALSE(r.err.empty());
    for (const std::string &line : lines(r.err)) {
        if (line.size() > 3) {
            EXPECT_EQ(r.out.find(line), std::string::npos) << line;
        }
    }
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');

    r = run("loosenf", {"-t", "nosuch.zip"}, t.path());
    EXPECT_EQ(r.exit_code, 9);
    EXPECT_NE(r.err.find("nosuch.zip"), std::string::npos);
    EXPECT_EQ(r.out.find("nosuch.zip"), std::string::npos);

    r = run("cinch2", {"-d", "nosuch.zip", "x"}, t.path());
    EXPECT_EQ(r.exit_code, 13);
    EXPECT_NE(r.err.find("nosuch.zip"), std::string::npos);
}

// The archive line ends after the archive's name; the comment follows on lines of its own.
TEST(Streams, ArchiveCommentStartsOnItsOwnLine) {
    TempDir t;
    write_file(t / "f.txt", "x\n");
    ASSERT_EQ(run("cinch2", {"-z", "cm.zip", "f.txt"}, t.path(), "first comment line\n").exit_code,
              0);
    ASSERT_TRUE(make_sfx(t.path(), "cm.sfx", {"f.txt"}));
    ASSERT_EQ(run("cinch2", {"-z", "cm.sfx"}, t.path(), "first comment line\n").exit_code, 0);
    const std::vector<std::pair<std::string, testsupport::RunResult>> runs = {
        {"cm.zip", run("loosenf", {"-t", "cm.zip"}, t.path())},
        {"cm.sfx", testsupport::run_program({t / "cm.sfx", "-t"}, "", t.path())}};
    for (const auto &[name, r] : runs) {
        EXPECT_EQ(r.exit_code, 0) << name;
        const auto all = lines(r.out);
        auto archive_line = std::find_if(all.begin(), all.end(), [&](const std::string &l) {
            return l.find(name) != std::string::npos;
        });
        ASSERT_NE(archive_line, all.end()) << r.out;
        EXPECT_EQ(archive_line->substr(archive_line->size() - name.size()), name) << *archive_line;
        EXPECT_NE(std::find(all.begin(), all.end(), "first comment line"), all.end()) << r.out;
    }
}

// On a terminal the pager stops after 22 lines of text (two rows hold the heading), whether the
// lines end in "\n" or "\r\n".
TEST(Pager, LinuxTextPagesAfterAsManyLinesAsDosText) {
    TempDir t;
    for (const std::string end : {"\n", "\r\n"}) {
        std::string text;
        for (int i = 0; i < 40; ++i)
            text += "L" + std::to_string(100 + i) + "abc" + end;  // 8 + end
        write_file(t / "lines.txt", text);
        std::remove((t / "p.zip").c_str());
        ASSERT_EQ(run("cinch2", {"p.zip", "lines.txt"}, t.path()).exit_code, 0);
        // The prompt shows the share seen in percent; Escape skips the rest of the entry.
        auto r =
            on_terminal({testsupport::bin("loosenf"), "-cm", "p.zip"}, t.path(), {{"%", "\x1b"}});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        const std::string before_prompt = r.out.substr(0, r.out.find('%'));
        int shown = 0;
        for (size_t at = before_prompt.find("abc"); at != std::string::npos;
             at = before_prompt.find("abc", at + 1))
            ++shown;
        EXPECT_EQ(shown, 22) << (end == "\n" ? "LF" : "CRLF") << r.out;
        EXPECT_EQ(r.out.find("L139abc"), std::string::npos);  // the rest was skipped
    }
}

}  // namespace
