// methods/aes.cpp - counter mode and authentication of AES entries (see aes.h).
//
// The key stream is made 256 blocks at a time: the counters are written out one after the
// other and encrypted with one call, which lets the library keep several blocks in flight.
#include "methods/aes.h"

#include <nettle/memxor.h>
#include <nettle/pbkdf2.h>
#include <nettle/sha1.h>
#include <sys/random.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

constexpr unsigned PBKDF2_ITERATIONS = 1000;

// The key stream for the next STREAM_BLOCKS counters.
void refill_stream(aes_cipher &c) {
    // the counter is a 128-bit little-endian number starting at 1, kept in two words (writing it
    // a byte at a time and reading it back whole stalls the processor on every block)
    uint8_t *p = c.stream;
    for (uint32_t b = 0; b < aes_cipher::STREAM_BLOCKS; ++b, p += 16) {
        if (++c.counter_low == 0) ++c.counter_high;
        uint64_t words[2] = {c.counter_low, c.counter_high};
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        words[0] = __builtin_bswap64(words[0]);
        words[1] = __builtin_bswap64(words[1]);
#endif
        std::memcpy(p, words, 16);
    }
    switch (c.strength) {
    case 1:
        aes128_encrypt(&c.key.k128, sizeof c.stream, c.stream, c.stream);
        break;
    case 2:
        aes192_encrypt(&c.key.k192, sizeof c.stream, c.stream, c.stream);
        break;
    default:
        aes256_encrypt(&c.key.k256, sizeof c.stream, c.stream, c.stream);
        break;
    }
    c.pos = 0;
}

void xor_stream(aes_cipher &c, uint8_t *buf, uint32_t n) {
    while (n != 0) {
        if (c.pos == sizeof c.stream) refill_stream(c);
        uint32_t k = static_cast<uint32_t>(sizeof c.stream) - c.pos;
        if (k > n) k = n;
        memxor(buf, c.stream + c.pos, k);
        buf += k;
        c.pos += k;
        n -= k;
    }
}

}  // namespace

// The authentication code's own thread: the encrypted bytes are copied into slots of
// SLOT_SIZE, and the thread runs HMAC-SHA1 over each full slot while the caller goes on with the
// key stream and the decoder. Slots are handed over whole, so the two meet once per 256 KiB.
struct mac_thread {
    static constexpr uint32_t SLOTS = 4;
    static constexpr uint32_t SLOT_SIZE = 256 * 1024;
    hmac_sha1_ctx *mac = nullptr;
    uint8_t *slot[SLOTS] = {};
    uint32_t length[SLOTS] = {};
    uint32_t filling = 0;  // the slot the caller fills (free while queued < SLOTS)
    uint32_t fill = 0;     // bytes in it
    uint32_t next = 0;     // the slot the thread hashes next
    uint32_t queued = 0;   // full slots not yet hashed
    bool stop = false;
    std::mutex lock;
    std::condition_variable work, room;
    std::thread thread;

    ~mac_thread() {
        for (uint8_t *p : slot) delete[] p;
    }

    void run() {
        std::unique_lock<std::mutex> l(lock);
        for (;;) {
            work.wait(l, [this] { return queued != 0 || stop; });
            if (queued == 0) return;
            const uint32_t at = next;
            l.unlock();
            hmac_sha1_update(mac, length[at], slot[at]);
            l.lock();
            next = (next + 1) % SLOTS;
            --queued;
            room.notify_one();
        }
    }

    // Hands the slot being filled to the thread and waits for a free one.
    void submit() {
        std::unique_lock<std::mutex> l(lock);
        length[filling] = fill;
        ++queued;
        work.notify_one();
        filling = (filling + 1) % SLOTS;
        fill = 0;
        room.wait(l, [this] { return queued < SLOTS; });
    }

    void feed(const uint8_t *data, uint32_t n) {
        while (n != 0) {
            uint32_t k = SLOT_SIZE - fill;
            if (k > n) k = n;
            std::memcpy(slot[filling] + fill, data, k);
            fill += k;
            data += k;
            n -= k;
            if (fill == SLOT_SIZE) submit();
        }
    }

    // Hashes what is left and ends the thread; mac is the caller's again.
    void finish() {
        {
            std::lock_guard<std::mutex> l(lock);
            if (fill != 0) {
                length[filling] = fill;
                ++queued;
                fill = 0;
            }
            stop = true;
        }
        work.notify_one();
        thread.join();
    }
};

namespace {

constexpr uint64_t MAC_THREAD_AFTER = 1u << 20;

// Starts the authentication thread; without memory or a thread the code stays on this one.
void start_mac_thread(aes_cipher &c) {
    auto *w = new (std::nothrow) mac_thread;
    if (w == nullptr) return;
    for (uint8_t *&p : w->slot) {
        p = new (std::nothrow) uint8_t[mac_thread::SLOT_SIZE];
        if (p == nullptr) {
            delete w;
            return;
        }
    }
    w->mac = &c.mac;
    try {
        w->thread = std::thread([w] { w->run(); });
    } catch (const std::system_error &) {
        delete w;
        return;
    }
    c.mac_worker = w;
}

void end_mac_thread(aes_cipher &c) {
    if (c.mac_worker == nullptr) return;
    c.mac_worker->finish();
    delete c.mac_worker;
    c.mac_worker = nullptr;
}

// The encrypted bytes go into the authentication code, on its thread once there is one.
void authenticate(aes_cipher &c, const uint8_t *buf, uint32_t n) {
    c.crypted += n;
    if (c.mac_worker == nullptr && c.crypted > MAC_THREAD_AFTER) start_mac_thread(c);
    if (c.mac_worker != nullptr)
        c.mac_worker->feed(buf, n);
    else
        hmac_sha1_update(&c.mac, n, buf);
}

// Derives the AES key, the HMAC key and the verifier from the password and salt, and sets the
// cipher up for the entry's first byte; the derived bytes are wiped before it returns.
void derive_keys(aes_cipher &c, uint32_t strength, const char *password, const uint8_t *salt,
                 uint8_t verifier[AES_VERIFIER_SIZE]) {
    end_mac_thread(c);
    const uint32_t key_size = aes_key_size(strength);
    uint8_t derived[2 * 32 + AES_VERIFIER_SIZE];
    const uint32_t derived_size = 2 * key_size + AES_VERIFIER_SIZE;
    pbkdf2_hmac_sha1(std::strlen(password), reinterpret_cast<const uint8_t *>(password),
                     PBKDF2_ITERATIONS, aes_salt_size(strength), salt, derived_size, derived);
    std::memcpy(verifier, derived + 2 * key_size, AES_VERIFIER_SIZE);
    c.strength = strength;
    switch (strength) {
    case 1:
        aes128_set_encrypt_key(&c.key.k128, derived);
        break;
    case 2:
        aes192_set_encrypt_key(&c.key.k192, derived);
        break;
    default:
        aes256_set_encrypt_key(&c.key.k256, derived);
        break;
    }
    hmac_sha1_set_key(&c.mac, key_size, derived + key_size);
    c.counter_low = c.counter_high = 0;
    c.pos = sizeof c.stream;
    c.crypted = 0;
    volatile uint8_t *p = derived;
    for (size_t i = 0; i < sizeof derived; ++i) p[i] = 0;
}

}  // namespace

int aes_start(aes_cipher &c, uint32_t strength, const char *password, const uint8_t *salt,
              const uint8_t verifier[AES_VERIFIER_SIZE]) {
    uint8_t derived_verifier[AES_VERIFIER_SIZE];
    derive_keys(c, strength, password, salt, derived_verifier);
    return std::memcmp(derived_verifier, verifier, AES_VERIFIER_SIZE) == 0;
}

int aes_start_encrypt(aes_cipher &c, uint32_t strength, const char *password, uint8_t *salt,
                      uint8_t verifier[AES_VERIFIER_SIZE]) {
    const size_t size = aes_salt_size(strength);
    size_t got = 0;
    while (got < size) {
        const ssize_t n = getrandom(salt + got, size - got, 0);
        if (n > 0)
            got += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            return 0;
    }
    derive_keys(c, strength, password, salt, verifier);
    return 1;
}

void aes_crypt(aes_cipher &c, uint8_t *buf, uint32_t n, bool encrypt) {
    if (!encrypt) authenticate(c, buf, n);
    xor_stream(c, buf, n);
    if (encrypt) authenticate(c, buf, n);
}

void aes_mac(aes_cipher &c, uint8_t out[AES_MAC_SIZE]) {
    end_mac_thread(c);
    uint8_t digest[SHA1_DIGEST_SIZE];
    hmac_sha1_digest(&c.mac, sizeof digest, digest);
    std::memcpy(out, digest, AES_MAC_SIZE);
}

void aes_wipe(aes_cipher &c) {
    end_mac_thread(c);
    volatile uint8_t *p = reinterpret_cast<volatile uint8_t *>(&c.key);
    for (size_t i = 0; i < sizeof c.key; ++i) p[i] = 0;
    std::memset(&c.mac, 0, sizeof c.mac);
    std::memset(c.stream, 0, sizeof c.stream);
    c.pos = sizeof c.stream;
}

aes_cipher::~aes_cipher() { end_mac_thread(*this); }
