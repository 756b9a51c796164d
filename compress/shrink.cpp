// compress/shrink.cpp - the Shrink encoder.
//
// The algorithm
// -------------
// The encoder keeps a pending string w (a code) and extends it byte by byte
// while the table holds w followed by the next byte K. On a miss it sends w,
// stores (w, K) in a free code and starts over with w = K. What makes Shrink
// more than LZW is when codes grow, when the table is cleared and how big it
// may become; every one of these decides output bits, so the rules below are
// followed to the letter:
//
//   Code growth. width_limit is the value from which a code no longer fits.
//   It starts at 384, not 512: the first code of 384 or more is the moment of
//   the first checkpoint, which may cap the table of a small non-text file
//   that compresses badly. From then on width_limit is 2^code_width, and a
//   code at or above it makes the encoder send 256,1 (at the old width),
//   widen by one bit, measure the ratio again and maybe cap the table.
//   A code handed out but never sent never widens anything.
//
//   The cap. dict_limit is one above the highest code that may be handed
//   out. A cap sets it to the smallest power of two that is at least
//   2^code_width and above next_code, and never above 8192: a larger cap
//   would hand out codes that the 8192-slot table and 13-bit codes cannot
//   hold. Text files are never capped.
//
//   Partial clear. When no free code is left below dict_limit, every code
//   that is no other code's prefix is freed, 256,2 is sent and codes are
//   from then on taken lowest free first. The pending w has already been
//   sent at that point and may itself be freed; (w, K) is stored anyway, and
//   the decoder does the same.
//
//   Dead table. When w is freed and is the lowest freed code, (w, K) goes
//   into w itself: a code that is its own prefix, which no lookup can reach
//   and no clear can free. A long run of one byte value makes the table a
//   single chain, and then every clear adds one such code, until after some
//   60 MB of the run no code is left to free. Neither side can go on from
//   there (a decoder ends at the next string it cannot store), so the
//   encoder gives up and reports a size that makes the file stored.
//
// The string table
// ----------------
// Only the lookup result matters for the output: (prefix, byte) either is in
// the table or not, and no two live codes share a key. So the table is an
// open-addressing hash of 16384 slots over the live codes, keyed by
// (prefix << 8) | byte, at most half full, with linear probing. A partial
// clear unlinks the freed codes by backward shifting (or rebuilds the hash
// when most codes go), so no tombstones slow the lookups down and the lookup
// loop stays tiny.
//
// Output
// ------
// Codes are collected in a 64-bit accumulator and stored 32 bits at a time
// into a 1 KiB staging buffer, which goes to put_compressed when full. The
// ratio counts whole bytes sent so far: bytes passed on, plus bytes in the
// staging buffer, plus whole bytes still in the accumulator.
#include "compress/shrink.h"

#include <cstring>

#include "compress/pack.h"

namespace {

constexpr uint32_t TABLE_CODES = 8192;  // codes 0..8191; strings from 257
constexpr uint32_t FIRST_FREE = 257;
constexpr uint32_t CONTROL = 256;
constexpr uint32_t SUB_WIDEN = 1;
constexpr uint32_t SUB_CLEAR = 2;
constexpr uint32_t FIRST_CHECKPOINT = 384;
constexpr uint32_t SMALL_FILE = 0x6000;  // below this the first checkpoint may cap
constexpr uint32_t POOR_RATIO = 713;     // about 1.39 input bytes per output byte
constexpr uint32_t HASH_BITS = 14;
constexpr uint32_t HASH_SLOTS = 1u << HASH_BITS;
constexpr uint32_t HASH_MASK = HASH_SLOTS - 1;
constexpr uint32_t STAGE_SIZE = 1024;  // staging buffer of the packed codes
constexpr uint32_t CHUNK_SIZE = 4096;  // bytes taken from the input path at a time
static_assert(HASH_SLOTS >= 2 * TABLE_CODES, "hash must stay at most half full");
static_assert(STAGE_SIZE % 4 == 0, "codes are stored 32 bits at a time");

// The string table, indexed by code (0..256 unused).
struct ShrinkTable {
    uint32_t code_key[TABLE_CODES];  // (prefix << 8) | final byte
    uint8_t code_used[TABLE_CODES];  // 1 while the code holds a string
    uint16_t slot[HASH_SLOTS];       // hash of the live codes; 0 = empty slot
};

// Encoder state of the current file; a new file starts from `= {}`.
struct ShrinkFile {
    // table shape
    uint32_t code_width = 9;                  // bits per code, 9..13
    uint32_t width_limit = FIRST_CHECKPOINT;  // a code at or above this triggers a checkpoint
    uint32_t dict_limit = TABLE_CODES;        // one above the highest code that may be handed out
    uint32_t next_code = FIRST_FREE;          // where the search for a free code starts
    int reuse_mode = 0;  // 1 after the first partial clear: lowest free code first
    // ratio checkpoints
    uint32_t ratio = 0;       // (consumed * 512) / written at the last measure
    uint32_t ratio_prev = 0;  // the measure before that
    uint32_t bytes_fed = 0;   // bytes taken from the input path
    uint32_t file_size = 0;   // size from the directory scan
    int text = 0;             // the file was classed as text: never capped
    int gave_up = 0;          // the table became unusable (see SHRINK_LOOP)
    // output
    uint64_t acc = 0;        // pending bits, the oldest in bit 0
    uint32_t acc_bits = 0;   // number of pending bits (< 32 between sends)
    uint32_t stage_len = 0;  // bytes in stage
    uint64_t bytes_out = 0;  // bytes passed to put_compressed
    alignas(8) uint8_t stage[STAGE_SIZE + 8] = {};
    // input
    alignas(8) uint8_t chunk[CHUNK_SIZE] = {};
};

inline uint32_t hash_key(uint32_t key) { return (key * 0x9E3779B1u) >> (32 - HASH_BITS); }

}  // namespace

// One worker's Shrink encoder: the string table, kept from file to file (each
// file clears what it reads before writing), and the state of the current
// file. The routines are the steps of the algorithm above.
struct ShrinkState {
    ShrinkTable table;
    ShrinkFile st;
    Packer *pk = nullptr;  // input path and compressed output of the current file

    void send_code(uint32_t code);
    void flush_bits();
    uint32_t bytes_written() const;
    void shrink_ratio(uint32_t consumed);
    void apply_cap();
    void shrink_checkpoint(uint32_t consumed);
    void put_code(uint32_t code);
    void hash_insert(uint32_t code, uint32_t key);
    void hash_remove(uint32_t code);
    void PARTIAL_CLEAR();
    uint32_t find_free();
    uint32_t read_chunk();
    uint32_t SHRINK_LOOP();
};

// Sends one code at the current width.
inline void ShrinkState::send_code(uint32_t code) {
    st.acc |= static_cast<uint64_t>(code) << st.acc_bits;
    st.acc_bits += st.code_width;
    if (st.acc_bits >= 32) {
        uint32_t word = static_cast<uint32_t>(st.acc);
        uint8_t *d = st.stage + st.stage_len;
        d[0] = static_cast<uint8_t>(word);
        d[1] = static_cast<uint8_t>(word >> 8);
        d[2] = static_cast<uint8_t>(word >> 16);
        d[3] = static_cast<uint8_t>(word >> 24);
        st.stage_len += 4;
        st.acc >>= 32;
        st.acc_bits -= 32;
        if (st.stage_len == STAGE_SIZE) {
            put_compressed(*pk, st.stage, STAGE_SIZE);
            st.bytes_out += STAGE_SIZE;
            st.stage_len = 0;
        }
    }
}

// Sends the rest: whole bytes of the accumulator and a partly filled last
// byte, then everything staged.
void ShrinkState::flush_bits() {
    while (st.acc_bits > 0) {
        st.stage[st.stage_len++] = static_cast<uint8_t>(st.acc);
        st.acc >>= 8;
        st.acc_bits = st.acc_bits > 8 ? st.acc_bits - 8 : 0;
    }
    if (st.stage_len) {
        put_compressed(*pk, st.stage, st.stage_len);
        st.bytes_out += st.stage_len;
        st.stage_len = 0;
    }
}

// Whole bytes sent so far; a partly filled byte does not count.
inline uint32_t ShrinkState::bytes_written() const {
    return static_cast<uint32_t>(st.bytes_out) + st.stage_len + st.acc_bits / 8;
}

// ratio_prev = ratio; ratio = consumed * 512 / written, in 32-bit unsigned
// arithmetic (the product keeps its low 32 bits).
void ShrinkState::shrink_ratio(uint32_t consumed) {
    st.ratio_prev = st.ratio;
    uint32_t written = bytes_written();
    // At least one code of 9 bits per stored string precedes any checkpoint,
    // so written is never 0 in practice; guard anyway.
    st.ratio = written ? (consumed * 512u) / written : 0xFFFFFFFFu;
}

// Caps the table: the smallest power of two at least 2^code_width and above
// next_code, but never beyond the table.
void ShrinkState::apply_cap() {
    uint32_t cap = 1u << st.code_width;
    while (cap <= st.next_code && cap < TABLE_CODES) cap <<= 1;
    if (cap > TABLE_CODES) cap = TABLE_CODES;
    st.dict_limit = cap;
}

// Entered with a code at or above width_limit that is about to be sent.
// consumed counts the input bytes up to and including the byte that ended it.
void ShrinkState::shrink_checkpoint(uint32_t consumed) {
    if (st.width_limit < (1u << st.code_width)) {
        // the first code of 384 or more: nothing is sent
        st.width_limit = 1u << st.code_width;
        if (st.file_size < SMALL_FILE && !st.text) {
            shrink_ratio(consumed);
            if (st.ratio < POOR_RATIO) apply_cap();
        }
        return;
    }
    send_code(CONTROL);
    send_code(SUB_WIDEN);
    st.code_width += 1;
    st.width_limit = 1u << st.code_width;
    shrink_ratio(consumed);
    if (!st.text && st.ratio < st.ratio_prev) apply_cap();
}

// Sends a code outside the main loop (the last one), widening first as
// often as needed. The first checkpoint's 384 plays no part here.
void ShrinkState::put_code(uint32_t code) {
    for (;;) {
        uint32_t m = st.width_limit < 512 ? 512 : st.width_limit;
        if (code < m) break;
        send_code(CONTROL);
        send_code(SUB_WIDEN);
        st.code_width += 1;
        st.width_limit = 2 * m;
    }
    send_code(code);
}

inline void ShrinkState::hash_insert(uint32_t code, uint32_t key) {
    uint32_t h = hash_key(key);
    while (table.slot[h] != 0) h = (h + 1) & HASH_MASK;
    table.slot[h] = static_cast<uint16_t>(code);
}

// Unlinks a code: linear probing with backward shift, so that every code
// left stays reachable from its home slot without tombstones.
void ShrinkState::hash_remove(uint32_t code) {
    uint16_t *const slot = table.slot;
    uint32_t i = hash_key(table.code_key[code]);
    while (slot[i] != code) {
        if (slot[i] == 0) return;  // not linked
        i = (i + 1) & HASH_MASK;
    }
    for (uint32_t j = i;;) {
        j = (j + 1) & HASH_MASK;
        uint32_t c = slot[j];
        if (c == 0) break;
        uint32_t home = hash_key(table.code_key[c]);
        // the code at j may fill the hole at i when i lies on its probe path home..j
        if (((j - home) & HASH_MASK) >= ((j - i) & HASH_MASK)) {
            slot[i] = static_cast<uint16_t>(c);
            i = j;
        }
    }
    slot[i] = 0;
}

// Frees every code below dict_limit that is no other code's prefix, tells
// the decoder (256,2 at the current width) and switches to reuse mode.
void ShrinkState::PARTIAL_CLEAR() {
    const uint32_t limit = st.dict_limit;
    // Every code below dict_limit is in use here, so each one left unmarked
    // is freed and unlinked.
    std::memset(table.code_used + FIRST_FREE, 0, limit - FIRST_FREE);
    for (uint32_t c = FIRST_FREE; c < limit; ++c) {
        uint32_t prefix = table.code_key[c] >> 8;
        if (prefix >= FIRST_FREE) table.code_used[prefix] = 1;
    }
    // Unlink the freed codes one by one, or, when fewer codes stay than go,
    // rebuild the hash from those that stay.
    uint32_t kept = 0;
    for (uint32_t c = FIRST_FREE; c < limit; ++c) kept += table.code_used[c];
    if (2 * kept < limit - FIRST_FREE) {
        std::memset(table.slot, 0, sizeof table.slot);
        for (uint32_t c = FIRST_FREE; c < TABLE_CODES; ++c)
            if (table.code_used[c]) hash_insert(c, table.code_key[c]);
    } else {
        for (uint32_t c = FIRST_FREE; c < limit; ++c)
            if (!table.code_used[c]) hash_remove(c);
    }
    send_code(CONTROL);
    send_code(SUB_CLEAR);
    st.reuse_mode = 1;
    st.next_code = FIRST_FREE;
}

// The lowest free code at or above next_code and below dict_limit, or 0.
inline uint32_t ShrinkState::find_free() {
    uint32_t c = st.next_code;
    if (c >= st.dict_limit) return 0;
    if (!st.reuse_mode || !table.code_used[c]) return c;
    const void *hole = std::memchr(table.code_used + c, 0, st.dict_limit - c);
    return hole ? static_cast<uint32_t>(static_cast<const uint8_t *>(hole) - table.code_used) : 0;
}

uint32_t ShrinkState::read_chunk() {
    uint32_t n = read_input(*pk, st.chunk, CHUNK_SIZE);
    st.bytes_fed += n;
    return n;
}

// The LZW loop. Returns the pending code at the end of the input, or
// TABLE_CODES when the file yielded no byte at all.
uint32_t ShrinkState::SHRINK_LOOP() {
    uint32_t n = read_chunk();
    if (n == 0) return TABLE_CODES;
    const uint8_t *p = st.chunk;
    const uint8_t *end = p + n;
    uint32_t w = *p++;
    uint32_t *const code_key = table.code_key;
    uint16_t *const slot = table.slot;

    for (;;) {
        if (p == end) {
            n = read_chunk();
            if (n == 0) break;
            p = st.chunk;
            end = p + n;
        }
        const uint32_t k = *p++;
        const uint32_t key = (w << 8) | k;
        uint32_t h = hash_key(key);
        uint32_t hit;
        while ((hit = slot[h]) != 0 && code_key[hit] != key) h = (h + 1) & HASH_MASK;
        if (hit != 0) {  // extend the string
            w = hit;
            continue;
        }

        // Miss: send w, widening (and maybe capping) first.
        while (w >= st.width_limit)
            shrink_checkpoint(st.bytes_fed - static_cast<uint32_t>(end - p));
        send_code(w);

        // Store (w, k) in a free code, clearing the table when none is left.
        uint32_t c = find_free();
        bool rehash = false;
        if (c == 0) {
            PARTIAL_CLEAR();
            c = find_free();
            rehash = true;
            if (c == 0) {
                // Every code is its own prefix: nothing can be stored, and a
                // decoder cannot go on either. Give up; the input is read to
                // its end so that its CRC is complete.
                st.gave_up = 1;
                while (read_chunk() != 0) {
                }
                return TABLE_CODES;
            }
        }
        table.code_used[c] = 1;
        st.next_code = c + 1;
        code_key[c] = key;
        if (rehash) {
            hash_insert(c, key);
        } else {
            // h is the empty slot that ended the probe
            slot[h] = static_cast<uint16_t>(c);
        }
        w = k;
    }
    return w;
}

void shrink_state_free(ShrinkState *s) { delete s; }

void shrink_file(Packer &pk, PackEngines &eng, uint64_t u) {
    if (!eng.shrink) eng.shrink.reset(new ShrinkState);
    ShrinkState &s = *eng.shrink;
    s.pk = &pk;
    s.st = {};
    s.st.file_size = u > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(u);
    s.st.text = pk.result.text != 0;
    ShrinkTable &table = s.table;
    std::memset(table.slot, 0, sizeof table.slot);
    // Codes never handed out in this file count as free, whatever an earlier
    // file left here (a cap raised later reaches codes never used before).
    std::memset(table.code_used, 0, sizeof table.code_used);

    uint32_t w = s.SHRINK_LOOP();
    if (w != TABLE_CODES) s.put_code(w);
    s.flush_bits();

    // A stream that had to be given up must never be chosen: a size no file
    // can beat makes the archiver store the file instead.
    pk.result.size = s.st.gave_up ? UINT64_MAX : pk.result.size + s.st.bytes_out;
    pk.result.version = 10;
    pk.result.flags = 0;
    pk.result.method = 1;
    s.pk = nullptr;
}
