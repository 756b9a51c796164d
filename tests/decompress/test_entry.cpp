// The per-entry pipeline both extracting programs run: the program's method table decides what is
// decoded and by which engine, its rules what a damaged local header does and whether encryption
// is examined, and every outcome lands in one count.
#include <gtest/gtest.h>
#include <nettle/pbkdf2.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/aes_extra.h"
#include "base/zipread.h"
#include "decompress/decrypt.h"
#include "decompress/entry.h"
#include "methods/aes.h"
#include "methods/aes_entry.h"
#include "support/support.h"
#include "support/zipbuild.h"

using namespace testzip;

namespace {

void *entry_alloc(uint32_t size) { return std::malloc(size); }

std::string random_text(size_t n, uint32_t seed) {
    const std::vector<uint8_t> b = testsupport::random_bytes(n, seed);
    return std::string(b.begin(), b.end());
}

// An archive opened as the programs open theirs, with its directory read; the console goes to a
// scratch file.
class Pipeline {
public:
    explicit Pipeline(const std::string &bytes) {
        INSTALL_SHARED_MESSAGES();
        EXPECT_TRUE(testsupport::write_file(t_ / "a.zip", bytes));
        saved_output_ = CONSOLE().output_handle;
        saved_error_ = CONSOLE().error_handle;
        console_ = open((t_ / "console").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        CONSOLE().output_handle = CONSOLE().error_handle = console_;
        ZIP_ATTACH(in, open((t_ / "a.zip").c_str(), O_RDONLY | O_CLOEXEC));
        zip_end end{};
        EXPECT_EQ(FIND_END(in, bytes.size(), &end), ZIP_OK);
        table_.assign(end.entries + 1, nullptr);
        EXPECT_EQ(READ_CENTRAL(in, &end, table_.data(), 0, entry_alloc), ZIP_OK);
        EXPECT_EQ(allocate_buffers(buffers_, BUFFERS_EXTRACTOR), 0);
    }
    ~Pipeline() {
        CONSOLE_FLUSH();
        for (central_entry *e : table_) std::free(e);
        DCLOSE(in.zip.handle);
        free_buffers(buffers_);
        CONSOLE().output_handle = saved_output_;
        CONSOLE().error_handle = saved_error_;
        close(console_);
    }
    // Runs entry i through the pipeline.
    int run(size_t i, const entry_rules &rules, zip_status *fault = nullptr) {
        zip_status f = ZIP_OK;
        const int end = extract_entry(*decoder_, buffers_, in, table_[i], rules, counts, &f);
        if (fault) *fault = f;
        return end;
    }
    const central_entry *entry(size_t i) const { return table_[i]; }
    std::string path(const char *name) const { return t_ / name; }
    extract_counts counts;
    std::unique_ptr<archive_in> in_ = std::make_unique<archive_in>();
    archive_in &in = *in_;  // the archive, read as the programs read theirs

private:
    testsupport::TempDir t_;
    std::vector<central_entry *> table_;
    std::unique_ptr<dec_state> decoder_ = std::make_unique<dec_state>();
    io_buffers buffers_ = {};
    int console_ = -1, saved_output_ = 1, saved_error_ = 2;
};

// Engines of a test program: each one notes that it ran, then outputs the stored bytes.
int engine_runs = 0;
uint16_t engine_method = 0;
int counting_engine(dec_state &s, dec_io &io, const dec_entry &e) {
    ++engine_runs;
    engine_method = e.method;
    return unstore_entry(s, io, e);
}
char *word = const_cast<char *>("word");

// An engine that reads the first byte of its data and outputs nothing.
int first_byte_engine(dec_state &, dec_io &io, const dec_entry &) {
    ++engine_runs;
    uint8_t b = 0;
    return io.read(io.read_ctx, &b, 1) == 1 ? DEC_OK : DEC_TRUNCATED;
}

// A program that decodes methods 0 and 20..29 with the counting engine, and 30 with the engine
// that leaves its data unread.
constexpr dec_method kTable[] = {
    {0, 0, counting_engine, &word},
    {20, 29, counting_engine, &word},
    {30, 30, first_byte_engine, &word},
};

// The output record of the tests' runs (the null device, opened once, and the names written).
output_run test_run = {};

entry_rules test_rules() {
    entry_rules r;
    r.output.run = &test_run;
    r.output.option = output_mode::test;
    r.methods = kTable;
    r.method_count = 3;
    r.crc_fn = CALC_CRC;
    r.no_key_msg = r.bad_key_msg = r.bad_size_msg = "x";
    r.damaged_msg = r.truncated_msg = r.no_memory_msg = "x";
    return r;
}

// An entry of method m whose payload is its data as it stands.
Entry as_method(const std::string &name, uint16_t m) {
    Entry e = stored(name, "payload of " + name);
    e.method = m;
    return e;
}

TEST(EntryPipeline, TheProgramsTableDecidesWhichEngineDecodesAndWhatIsRefused) {
    struct Case {
        uint16_t method;
        bool decoded;
    };
    const Case cases[] = {{0, true}, {20, true}, {25, true}, {29, true},
                          {1, false}, {19, false}, {31, false}, {8, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.method);
        Pipeline p(testzip::zip({as_method("a", c.method)}));
        engine_runs = 0;
        EXPECT_EQ(p.run(0, test_rules()), ENTRY_DONE);
        EXPECT_EQ(engine_runs, c.decoded ? 1 : 0);
        if (c.decoded) {
            EXPECT_EQ(engine_method, c.method);
        }
        EXPECT_EQ(p.counts.refused, c.decoded ? 0u : 1u);
        EXPECT_EQ(p.counts.error + p.counts.size, 0u);
    }
}

TEST(EntryPipeline, DamagedLocalHeaderEndsTheRunOrSkipsTheEntryAsTheRulesSay) {
    Entry moved = as_method("a", 0);
    moved.local_method = 20;  // the local header contradicts its entry
    const std::string bytes = testzip::zip({moved, as_method("b", 0)});
    for (int ends : {0, 1}) {
        SCOPED_TRACE(ends);
        Pipeline p(bytes);
        entry_rules r = test_rules();
        r.local_damage_ends = ends;
        engine_runs = 0;
        zip_status fault = ZIP_OK;
        EXPECT_EQ(p.run(0, r, &fault), ends ? ENTRY_LOCAL_DAMAGED : ENTRY_DONE);
        EXPECT_EQ(fault, ZIP_LOCAL_METHOD);
        EXPECT_EQ(engine_runs, 0);
        // the next entry is sound either way
        EXPECT_EQ(p.run(1, r, &fault), ENTRY_DONE);
        EXPECT_EQ(fault, ZIP_OK);
        EXPECT_EQ(engine_runs, 1);
        EXPECT_EQ(p.counts.error + p.counts.size + p.counts.refused, 0u);
    }
}

TEST(EntryPipeline, EncryptionIsExaminedOnlyWithACipher) {
    Entry locked = stored("a", "secret text");
    locked.password = "pw";
    const std::string bytes = testzip::zip({locked});
    struct Case {
        const char *name;
        const entry_cipher *cipher;
        const char *key;
        int runs;       // engine runs
        uint32_t size;  // entries counted as of another size
    };
    const Case cases[] = {
        // the encryption header is taken for data: 12 bytes too many
        {"no cipher: decoded as it stands", nullptr, "pw", 1, 1},
        {"the right password", &traditional_cipher, "pw", 1, 0},
        {"a wrong password", &traditional_cipher, "PW", 0, 0},
        {"no password", &traditional_cipher, nullptr, 0, 0},
        {"an empty password", &traditional_cipher, "", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p(bytes);
        entry_rules r = test_rules();
        r.cipher = c.cipher;
        r.key = c.key;
        engine_runs = 0;
        EXPECT_EQ(p.run(0, r), ENTRY_DONE);
        EXPECT_EQ(engine_runs, c.runs);
        EXPECT_EQ(p.counts.size, c.size);
        EXPECT_EQ(p.counts.error, 0u);
    }
}

TEST(EntryPipeline, EachVerdictIsCountedOnce) {
    Entry bad_crc = as_method("crc", 0);
    bad_crc.crc = 0x12345678;
    Entry short_one = as_method("short", 0);
    short_one.usize = 100;  // the data gives fewer bytes
    Entry long_one = as_method("long", 0);
    long_one.usize = 3;  // the data gives more
    Pipeline p(testzip::zip({as_method("good", 0), bad_crc, short_one, long_one}));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(p.run(i, test_rules()), ENTRY_DONE);
    EXPECT_EQ(p.counts.error, 1u);
    EXPECT_EQ(p.counts.size, 2u);
    EXPECT_EQ(p.counts.refused, 0u);
}

TEST(EntryPipeline, TheRulesChooseWhereTheEntryGoes) {
    // The output mode and whether stored paths are used are the rules' own: two rule records in
    // one process send the same entry to different places.
    struct Case {
        const char *name;
        output_mode option;
        int dir;
        const char *made;  // the file the entry becomes below out/ ("": none)
    };
    const Case cases[] = {
        {"tested", output_mode::test, 1, ""},
        {"extracted by its name", output_mode::extract, 0, "f.txt"},
        {"extracted by its path", output_mode::extract, 1, "d/f.txt"},
        {"tested again", output_mode::test, 0, ""},
    };
    Pipeline p(testzip::zip({stored("d/f.txt", "file text")}));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = p.path("out") + "/";
        entry_rules r = test_rules();
        r.output.option = c.option;
        r.output.dir = c.dir;
        r.output.output_path = out.c_str();
        EXPECT_EQ(p.run(0, r), ENTRY_DONE);
        forget_written(test_run);
        EXPECT_EQ(p.counts.error + p.counts.size + p.counts.refused, 0u);
        for (const char *name : {"f.txt", "d/f.txt"})
            EXPECT_EQ(testsupport::read_file(out + name), name == std::string(c.made) ? "file text" : "")
                << name;
        std::filesystem::remove_all(p.path("out"));
    }
}

TEST(EntryPipeline, EachRunRemembersTheNamesItWrote) {
    // A name written through one output record is "written before" for that record only, until it
    // is forgotten; another record (another run) replaces the file.
    Pipeline p(testzip::zip({stored("f.txt", "file text")}));
    const std::string out = p.path("out") + "/";
    output_run first = {}, second = {};
    auto extract = [&](output_run &run) {
        entry_rules r = test_rules();
        r.output.run = &run;
        r.output.option = output_mode::extract;
        r.output.clobber = 1;
        r.output.output_path = out.c_str();
        p.counts = {};
        EXPECT_EQ(p.run(0, r), ENTRY_DONE);
        return p.counts.written_before;
    };
    EXPECT_EQ(extract(first), 0u);
    EXPECT_EQ(extract(first), 1u);
    EXPECT_EQ(extract(second), 0u);
    EXPECT_EQ(extract(second), 1u);
    EXPECT_EQ(extract(first), 1u);
    forget_written(first);
    EXPECT_EQ(extract(first), 0u);
    EXPECT_EQ(extract(second), 1u);
    forget_written(first);
    forget_written(second);
    EXPECT_EQ(testsupport::read_file(out + "f.txt"), "file text");
}

// Two entries read at once keep their own key states: decrypting one never moves the other's.
TEST(EntryPipeline, EachEntrysCipherStateIsItsOwn) {
    const std::string a_text(700, 'a'), b_text = random_text(700, 5);
    auto seal = [](const std::string &text, const char *key) {
        crypt_keys k;
        init_keys(k, key);
        std::vector<uint8_t> v(text.begin(), text.end());
        encrypt_buffer(k, v.data(), static_cast<uint32_t>(v.size()));
        return v;
    };
    std::vector<uint8_t> a = seal(a_text, "one"), b = seal(b_text, "two");
    entry_source sa, sb;
    sa.cipher = sb.cipher = &traditional_cipher;
    init_keys(sa.keys, "one");
    init_keys(sb.keys, "two");
    // interleaved, in pieces of different sizes
    for (uint32_t at = 0; at < 700; at += 100) {
        traditional_cipher.decrypt(sa, a.data() + at, 100);
        traditional_cipher.decrypt(sb, b.data() + at, 60);
        traditional_cipher.decrypt(sb, b.data() + at + 60, 40);
    }
    EXPECT_EQ(std::string(a.begin(), a.end()), a_text);
    EXPECT_EQ(std::string(b.begin(), b.end()), b_text);
}

// The read step: the archive's bytes, decrypted only through a cipher, never past what is asked.
TEST(EntryPipeline, ReadStepDecryptsOnlyWithACipher) {
    testsupport::TempDir t;
    const std::string plain = random_text(100, 6);
    crypt_keys k;
    init_keys(k, "k");
    std::string sealed = plain;
    encrypt_buffer(k, reinterpret_cast<uint8_t *>(sealed.data()), 100);
    ASSERT_TRUE(testsupport::write_file(t / "data", sealed));
    auto in = std::make_unique<archive_in>();
    ZIP_ATTACH(*in, open((t / "data").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(in->zip.handle, 0);
    entry_source src;
    src.in = in.get();
    src.cipher = &traditional_cipher;
    init_keys(src.keys, "k");
    std::string got(100, '\0');
    auto *g = reinterpret_cast<uint8_t *>(got.data());
    EXPECT_EQ(read_entry_source(&src, g, 40), 40u);
    EXPECT_EQ(read_entry_source(&src, g + 40, 100), 60u);
    EXPECT_EQ(got, plain);
    EXPECT_EQ(in->zip_pos, 100u);
    DSEEK_ZIP(*in, 0, 0);
    entry_source as_is;
    as_is.in = in.get();
    EXPECT_EQ(read_entry_source(&as_is, g, 100), 100u);
    EXPECT_EQ(got, sealed);
    DCLOSE(in->zip.handle);
}

// --- AES as the second cipher of the read step

// An AES entry (AE-`version`, AES-256) under password "pw" whose data, compressed with `method`,
// is `payload`: salt, verifier, the encrypted payload and its authentication code.
Entry aes_entry(const std::string &name, const std::string &payload, uint16_t method,
                uint16_t version, uint32_t seed) {
    const uint32_t strength = 3, key_size = aes_key_size(strength);
    const std::vector<uint8_t> salt = testsupport::random_bytes(aes_salt_size(strength), seed);
    uint8_t derived[2 * 32 + AES_VERIFIER_SIZE];
    pbkdf2_hmac_sha1(2, reinterpret_cast<const uint8_t *>("pw"), 1000, salt.size(), salt.data(),
                     2 * key_size + AES_VERIFIER_SIZE, derived);
    aes_cipher c;
    EXPECT_EQ(aes_start(c, strength, "pw", salt.data(), derived + 2 * key_size), 1);
    std::string sealed = payload;
    aes_crypt(c, reinterpret_cast<uint8_t *>(sealed.data()), static_cast<uint32_t>(sealed.size()),
              true);
    uint8_t mac[AES_MAC_SIZE];
    aes_mac(c, mac);
    aes_wipe(c);

    Entry e = stored(name, payload);
    e.method = METHOD_AES;
    e.flags = FLAG_ENCRYPTED;
    std::string field;
    put16(field, version);
    field += "AE";
    field += static_cast<char>(strength);
    put16(field, method);
    e.extra = extra_field(AES_EXTRA_TAG, field);
    e.raw = std::string(salt.begin(), salt.end()) +
            std::string(reinterpret_cast<const char *>(derived + 2 * key_size), 2) + sealed +
            std::string(reinterpret_cast<const char *>(mac), AES_MAC_SIZE);
    if (version == 2) e.crc = 0;
    return e;
}

entry_rules aes_rules(const char *key = "pw") {
    entry_rules r = test_rules();
    r.cipher = &traditional_cipher;
    r.aes = &aes_entry_cipher;
    r.key = key;
    return r;
}

// The cipher's verdicts: the password verifier, the authentication code over every encrypted byte
// (also those the decoder never read), the CRC-32 of AE-1 and none for AE-2.
TEST(EntryPipeline, AesEntriesAreDecryptedAndAuthenticated) {
    const std::string text = random_text(70000, 7);  // more than one read, many key stream blocks
    struct Case {
        const char *name;
        uint16_t method;   // under the cipher: 0 the counting engine, 30 reads one byte only
        uint16_t version;  // AE-1 or AE-2
        long flip;         // byte of the entry's data flipped (from its end when negative; 0: none)
        std::optional<uint32_t> crc;  // a CRC-32 declared instead of the writer's
        const char *key;
        int runs;        // engine runs
        uint32_t error;  // entries counted as failed
    };
    const Case cases[] = {
        {"AE-2, the right password", 0, 2, 0, {}, "pw", 1, 0},
        {"AE-1, the right password and CRC-32", 0, 1, 0, {}, "pw", 1, 0},
        {"AE-1, another CRC-32", 0, 1, 0, 0x12345678u, "pw", 1, 1},
        {"a wrong password", 0, 2, 0, {}, "pW", 0, 0},
        {"AE-2, an encrypted byte altered", 0, 2, 18 + 30000, {}, "pw", 1, 1},
        {"AE-2, the code altered", 0, 2, -1, {}, "pw", 1, 1},
        {"the decoder leaves the data unread", 30, 2, 0, {}, "pw", 1, 0},
        {"an unread byte altered", 30, 2, -11, {}, "pw", 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Entry e = aes_entry("a", text, c.method, c.version, 9);
        if (c.method == 30) e.data.clear();  // that engine outputs nothing
        if (c.crc) e.crc = c.crc;
        std::string &raw = *e.raw;
        if (c.flip != 0) {
            const size_t at = c.flip > 0 ? size_t(c.flip) : raw.size() - size_t(-c.flip);
            raw[at] = static_cast<char>(raw[at] ^ 0x10);
        }
        Pipeline p(testzip::zip({e}));
        engine_runs = 0;
        EXPECT_EQ(p.run(0, aes_rules(c.key)), ENTRY_DONE);
        EXPECT_EQ(engine_runs, c.runs);
        EXPECT_EQ(p.counts.error, c.error);
        EXPECT_EQ(p.counts.size + p.counts.refused, 0u);
    }
}

// An AES entry is refused by its method (99) by a program without the AES cipher, and by one with
// it when the method under the cipher is not in its table.
TEST(EntryPipeline, AesEntriesAreRefusedWithoutTheCipherOrTheirMethod) {
    struct Case {
        const char *name;
        bool aes;         // the rules carry the AES cipher
        uint16_t method;  // under the cipher
        uint32_t refused;
    };
    const Case cases[] = {
        {"no AES cipher", false, 0, 1},
        {"a method the table lacks", true, 8, 1},
        {"a method the table has", true, 25, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p(testzip::zip({aes_entry("a", "some text", c.method, 2, 3)}));
        entry_rules r = aes_rules();
        if (!c.aes) r.aes = nullptr;
        engine_runs = 0;
        EXPECT_EQ(p.run(0, r), ENTRY_DONE);
        EXPECT_EQ(p.counts.refused, c.refused);
        EXPECT_EQ(engine_runs, c.refused ? 0 : 1);
        if (!c.refused) {
            EXPECT_EQ(engine_method, c.method);
        }
    }
}

// Two AES entries opened at once keep their own keys, counters and codes.
TEST(EntryPipeline, EachAesEntrysStateIsItsOwn) {
    const std::string a_text = random_text(9000, 11), b_text = random_text(9000, 12);
    Pipeline p(testzip::zip({aes_entry("a", a_text, 0, 2, 1), aes_entry("b", b_text, 0, 2, 2)}));
    entry_source src[2];
    std::string sealed[2];
    for (size_t i = 0; i < 2; ++i) {
        uint64_t data = 0, csize = ce_csize(p.entry(i));
        ASSERT_EQ(CHECK_LOCAL(p.in, p.entry(i), &data), ZIP_OK);
        src[i].cipher = &aes_entry_cipher;
        src[i].in = &p.in;
        ASSERT_EQ(aes_entry_cipher.open(src[i], "pw", p.entry(i), &csize), CIPHER_OK);
        ASSERT_EQ(csize, 9000u);
        EXPECT_EQ(src[i].crc_stored, 0);
        sealed[i].assign(csize, '\0');
        DSEEK_ZIP(p.in, data + aes_salt_size(3) + AES_VERIFIER_SIZE, 0);
        ASSERT_EQ(DREAD_ZIP(p.in, reinterpret_cast<uint8_t *>(sealed[i].data()), 9000), 9000u);
    }
    // interleaved, in pieces of different sizes
    for (uint32_t at = 0; at < 9000; at += 1000) {
        aes_entry_cipher.decrypt(src[0], reinterpret_cast<uint8_t *>(&sealed[0][at]), 1000);
        aes_entry_cipher.decrypt(src[1], reinterpret_cast<uint8_t *>(&sealed[1][at]), 300);
        aes_entry_cipher.decrypt(src[1], reinterpret_cast<uint8_t *>(&sealed[1][at + 300]), 700);
    }
    EXPECT_EQ(sealed[0], a_text);
    EXPECT_EQ(sealed[1], b_text);
}

}  // namespace
