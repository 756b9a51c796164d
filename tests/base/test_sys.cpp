// System layer: open flags, attributes, the archive-bit emulation, times and the keyboard.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>

#include "base/fileio.h"
#include "base/sys.h"
#include "base/zipfmt.h"
#include "helper_capture.h"
#include "support/support.h"

using namespace testsupport;

namespace {

TEST(SysOpen, CreateReplaceAndNewOnly) {
    TempDir tmp;
    std::string f = tmp / "out";
    int h = SYS_OPEN(f.c_str(), OPEN_CREATE, 0x12, 0x20);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DWRITE(h, "abc", 3), 3u);
    DCLOSE(h);
    h = SYS_OPEN(f.c_str(), OPEN_CREATE, 0x12, 0);  // replaces: truncated
    DCLOSE(h);
    EXPECT_EQ(read_file(f), "");
    EXPECT_EQ(SYS_OPEN(f.c_str(), OPEN_NEW_ONLY, 0, 0), -1);  // taken names are never reused
    std::string g = tmp / "new";
    h = SYS_OPEN(g.c_str(), OPEN_NEW_ONLY, 0, 0);
    ASSERT_GE(h, 0);
    DCLOSE(h);
    struct stat st;
    stat(g.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A FIFO standing at the name fails at once instead of waiting for a reader.
    std::string fifo = tmp / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(SYS_OPEN(fifo.c_str(), OPEN_CREATE, 0x12, 0), -1);
    // A directory or volume attribute cannot be created as a file.
    EXPECT_EQ(SYS_OPEN((tmp / "d").c_str(), OPEN_CREATE, 0x12, ATTR_DIRECTORY), -1);
    EXPECT_FALSE(file_exists(tmp / "d"));
    // Read-only attribute: the file is writable through the new handle, read-only afterwards.
    std::string ro = tmp / "ro";
    h = SYS_OPEN(ro.c_str(), OPEN_CREATE, 0x12, ATTR_READONLY);
    ASSERT_GE(h, 0);
    EXPECT_EQ(DWRITE(h, "z", 1), 1u);
    DCLOSE(h);
    stat(ro.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(SysOpen, SymlinkAtTheNameIsReplacedNotFollowed) {
    TempDir tmp;
    std::string target = tmp / "target";
    write_file(target, "keep me");
    std::string link = tmp / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    int h = SYS_OPEN(link.c_str(), OPEN_CREATE, 0x12, 0);
    ASSERT_GE(h, 0);
    DWRITE(h, "new", 3);
    DCLOSE(h);
    EXPECT_EQ(read_file(target), "keep me");
    struct stat st;
    lstat(link.c_str(), &st);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(read_file(link), "new");
}

TEST(SysAttr, ReadOnlyAndArchiveBits) {
    TempDir tmp;
    std::string f = tmp / "file.txt";
    write_file(f, "data");
    uint16_t attr = 0;
    ASSERT_EQ(SYS_QFILEMODE(f.c_str(), &attr), 0);
    EXPECT_EQ(attr, ATTR_ARCHIVE);  // a file never backed up
    EXPECT_EQ(SYS_SETFILEMODE(f.c_str(), ATTR_READONLY | ATTR_ARCHIVE), 0);
    SYS_QFILEMODE(f.c_str(), &attr);
    EXPECT_TRUE(attr & ATTR_READONLY);
    EXPECT_EQ(SYS_SETFILEMODE(f.c_str(), ATTR_ARCHIVE), 0);
    SYS_QFILEMODE(f.c_str(), &attr);
    EXPECT_FALSE(attr & ATTR_READONLY);
    EXPECT_NE(SYS_QFILEMODE((tmp / "none").c_str(), &attr), 0);

    // Clearing the archive bit; where the file system has no user attributes the bit stays set.
    EXPECT_EQ(SYS_SET_ARCHIVE_BIT(f.c_str(), 0), 0);
    if (SYS_ARCHIVE_BIT(f.c_str())) GTEST_SKIP() << "no extended attributes here";
    SYS_QFILEMODE(f.c_str(), &attr);
    EXPECT_FALSE(attr & ATTR_ARCHIVE);
    // A change of the file's contents (its modification time) sets the bit again.
    struct timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 5, 0}};
    utimensat(AT_FDCWD, f.c_str(), later, 0);
    EXPECT_EQ(SYS_ARCHIVE_BIT(f.c_str()), 1);
    SYS_SET_ARCHIVE_BIT(f.c_str(), 0);
    EXPECT_EQ(SYS_ARCHIVE_BIT(f.c_str()), 0);
    SYS_SET_ARCHIVE_BIT(f.c_str(), 1);
    EXPECT_EQ(SYS_ARCHIVE_BIT(f.c_str()), 1);
}

TEST(SysTime, DosDateTimeRoundTripAndLimits) {
    struct tm tm = {};
    tm.tm_year = 2024 - 1900;
    tm.tm_mon = 1;
    tm.tm_mday = 29;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 31;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    uint32_t dt = DOS_DATETIME(t);
    uint16_t date = static_cast<uint16_t>(dt >> 16), time = static_cast<uint16_t>(dt);
    EXPECT_EQ(DOS_YEAR(date), 2024);
    EXPECT_EQ(DOS_MONTH(date), 2);
    EXPECT_EQ(DOS_DAY(date), 29);
    EXPECT_EQ(DOS_HOUR(time), 13);
    EXPECT_EQ(DOS_MINUTE(time), 45);
    EXPECT_EQ(DOS_SECOND(time), 30);  // two-second resolution
    EXPECT_EQ(DOS_TO_TIME(date, time), t - 1);
    EXPECT_EQ(DOS_DATETIME(0), 0x00210000u);  // before 1980: 1980-01-01 00:00:00

    TempDir tmp;
    std::string f = tmp / "dated";
    write_file(f, "x");
    int h = DOPEN(f.c_str(), 2);
    ASSERT_GE(h, 0);
    EXPECT_EQ(SYS_SETFILEINFO(h, date, time), 0);
    uint16_t d2 = 0, t2 = 0;
    EXPECT_EQ(SYS_QFILEINFO(h, &d2, &t2), 0);
    EXPECT_EQ(d2, date);
    EXPECT_EQ(t2, time);
    EXPECT_EQ(SYS_SETFILEINFO(h, 0, 0), 0);  // zero words change nothing
    SYS_QFILEINFO(h, &d2, &t2);
    EXPECT_EQ(d2, date);
    DCLOSE(h);
    EXPECT_GT(SYS_FREE_SPACE(tmp.path().c_str()), 0u);
}

TEST(Keyboard, KeysFromAPipeNeverHang) {
    int keys[4] = {};
    with_keys("y\n", [&] {
        keys[0] = KBD_CHAR_IN();
        keys[1] = KBD_CHAR_IN();
        keys[2] = KBD_CHAR_IN();
        KBD_FLUSH();  // piped answers are not discarded
    });
    EXPECT_EQ(keys[0], 'y');
    EXPECT_EQ(keys[1], 13);  // a line end reads as Enter
    EXPECT_EQ(keys[2], -1);  // end of the input
}

TEST(Keyboard, LinesOfInput) {
    char buf[8];
    int lens[4];
    std::string got[4];
    with_keys("short\r\nmuch longer line\n\nlast", [&] {
        for (int i = 0; i < 4; ++i) {
            lens[i] = KBD_STRING_IN(buf, sizeof buf);
            got[i] = buf;
        }
    });
    EXPECT_EQ(lens[0], 5);
    EXPECT_EQ(got[0], "short");
    EXPECT_EQ(lens[1], 7);  // cut to the buffer; the rest of the line is dropped
    EXPECT_EQ(got[1], "much lo");
    EXPECT_EQ(lens[2], 0);
    EXPECT_EQ(got[3], "last");
    int at_end = 0;
    with_keys("", [&] { at_end = KBD_STRING_IN(buf, sizeof buf); });
    EXPECT_EQ(at_end, -1);
    EXPECT_STREQ(buf, "");
}

volatile sig_atomic_t g_breaks = 0;
void on_break(int) { g_breaks = g_breaks + 1; }

TEST(Break, HandlerRunsOnEachSignalAndIgnoreHoldsInterrupts) {
    SET_BREAK_HANDLER(on_break);
    g_breaks = 0;
    raise(SIGINT);
    raise(SIGTERM);
    raise(SIGHUP);
    EXPECT_EQ(g_breaks, 3);
    IGNORE_BREAK(1);
    raise(SIGINT);  // ignored while a key is awaited
    EXPECT_EQ(g_breaks, 3);
    IGNORE_BREAK(0);
    raise(SIGINT);
    EXPECT_EQ(g_breaks, 4);
    SET_BREAK_HANDLER(nullptr);
}

}  // namespace
