// A small test-only encoder of the Reduced methods, enough to make valid
// streams with known content for the decoder's tests, fuzz seeds and
// benchmarks. Two stages:
//   reduce_lz:      data -> intermediate bytes (144 escapes and copies)
//   reduce_encode:  intermediate bytes -> bit stream with follower sets
//                   chosen from byte-pair counts
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace reducer {

struct LzStats {
    uint32_t copies = 0;
    uint32_t max_len = 0;
    uint32_t max_back = 0;      // largest distance + 1 used
    uint32_t escapes = 0;       // literal 144s written as 144 0
    uint32_t before_start = 0;  // copies that reach before the first byte
};

inline uint32_t max_copy_len(int factor) { return (0xFFu >> factor) + 3 + 255; }
inline uint32_t max_copy_back(int factor) { return 256u << factor; }

// Appends one copy of len bytes from back bytes behind the output.
inline void put_copy(std::vector<uint8_t> &out, int factor, uint32_t len, uint32_t back) {
    const uint32_t mask = 0xFFu >> factor;
    const uint32_t dist = back - 1;
    const uint32_t high = dist >> 8;
    const uint32_t lcode = std::min(len - 3, mask);
    out.push_back(144);
    out.push_back(static_cast<uint8_t>((high << (8 - factor)) | lcode));
    if (lcode == mask) out.push_back(static_cast<uint8_t>(len - 3 - mask));
    out.push_back(static_cast<uint8_t>(dist & 0xFF));
}

// Greedy LZ stage. The window before the data counts as zeros (as the
// decoder's cleared history). max_len/max_back of 0 take the factor's
// limits; use_copies false writes literals only.
inline std::vector<uint8_t> reduce_lz(const std::vector<uint8_t> &data, int factor,
                                      LzStats *stats = nullptr, bool use_copies = true,
                                      uint32_t max_len = 0, uint32_t max_back = 0) {
    if (max_len == 0) max_len = max_copy_len(factor);
    if (max_back == 0) max_back = max_copy_back(factor);
    const uint32_t hist = 4096;
    std::vector<uint8_t> ext(hist, 0);
    ext.insert(ext.end(), data.begin(), data.end());
    // hash chains over 3-byte prefixes
    constexpr uint32_t HSIZE = 1u << 15;
    std::vector<int32_t> head(HSIZE, -1), prev(ext.size(), -1);
    auto hash = [&](size_t i) {
        return ((ext[i] << 10) ^ (ext[i + 1] << 5) ^ ext[i + 2]) & (HSIZE - 1);
    };
    auto insert = [&](size_t i) {
        if (i + 2 >= ext.size()) return;
        uint32_t h = hash(i);
        prev[i] = head[h];
        head[h] = static_cast<int32_t>(i);
    };
    // seed the zero history (only the last positions matter)
    for (size_t i = hist - std::min<uint32_t>(hist, max_back); i < hist; ++i) insert(i);

    std::vector<uint8_t> out;
    LzStats st;
    size_t p = hist;
    while (p < ext.size()) {
        uint32_t best_len = 0, best_back = 0;
        if (use_copies && p + 2 < ext.size()) {
            int chain = 256;
            for (int32_t c = head[hash(p)]; c >= 0 && chain-- > 0; c = prev[c]) {
                uint32_t back = static_cast<uint32_t>(p - c);
                if (back > max_back) break;
                uint32_t l = 0;
                while (l < max_len && p + l < ext.size() && ext[c + l] == ext[p + l]) ++l;
                if (l > best_len) {
                    best_len = l;
                    best_back = back;
                }
            }
        }
        // a copy of 3 with a distance below 256 would code as 144 0
        if (best_len == 3 && best_back <= 256) best_len = 0;
        if (best_len >= 3) {
            put_copy(out, factor, best_len, best_back);
            ++st.copies;
            st.max_len = std::max(st.max_len, best_len);
            st.max_back = std::max(st.max_back, best_back);
            if (best_back > p - hist) ++st.before_start;
            for (uint32_t k = 0; k < best_len; ++k) insert(p + k);
            p += best_len;
        } else {
            out.push_back(ext[p]);
            if (ext[p] == 144) {
                out.push_back(0);
                ++st.escapes;
            }
            insert(p);
            ++p;
        }
    }
    if (stats) *stats = st;
    return out;
}

// Bit stream writer, least significant bit first.
struct Bits {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int count) {
        for (int i = 0; i < count; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) {
                bytes.push_back(static_cast<uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
    }
    std::vector<uint8_t> finish() {
        std::vector<uint8_t> b = bytes;
        if (n) b.push_back(static_cast<uint8_t>(acc));
        return b;
    }
};

inline int set_bits(size_t n) {
    int b = 1;
    while ((size_t(1) << b) < n) ++b;
    return b;
}

using FollowerSets = std::array<std::vector<uint8_t>, 256>;

// Follower sets from byte-pair counts of the intermediate stream: for each
// byte, its most frequent successors (at most max_set of them).
inline FollowerSets choose_sets(const std::vector<uint8_t> &inter, size_t max_set = 32) {
    std::vector<std::array<uint32_t, 256>> counts(256);
    for (auto &c : counts) c.fill(0);
    uint8_t last = 0;
    for (uint8_t x : inter) {
        ++counts[last][x];
        last = x;
    }
    FollowerSets sets;
    for (int c = 0; c < 256; ++c) {
        std::vector<std::pair<uint32_t, int>> order;
        for (int x = 0; x < 256; ++x)
            if (counts[c][x]) order.push_back({counts[c][x], x});
        std::stable_sort(order.begin(), order.end(),
                         [](auto &a, auto &b) { return a.first > b.first; });
        for (size_t i = 0; i < order.size() && i < max_set; ++i)
            sets[c].push_back(static_cast<uint8_t>(order[i].second));
    }
    return sets;
}

// The coded stream: the sets (255 down to 0), then each intermediate byte
// against its predecessor.
inline std::vector<uint8_t> reduce_encode(const std::vector<uint8_t> &inter,
                                          const FollowerSets &sets) {
    Bits bw;
    for (int c = 255; c >= 0; --c) {
        bw.put(static_cast<uint32_t>(sets[c].size()), 6);
        for (uint8_t f : sets[c]) bw.put(f, 8);
    }
    uint8_t last = 0;
    for (uint8_t x : inter) {
        const auto &s = sets[last];
        if (s.empty()) {
            bw.put(x, 8);
        } else {
            auto it = std::find(s.begin(), s.end(), x);
            if (it == s.end()) {
                bw.put(1, 1);
                bw.put(x, 8);
            } else {
                bw.put(0, 1);
                bw.put(static_cast<uint32_t>(it - s.begin()), set_bits(s.size()));
            }
        }
        last = x;
    }
    return bw.finish();
}

// Both stages.
inline std::vector<uint8_t> reduce(const std::vector<uint8_t> &data, int factor,
                                   size_t max_set = 32, LzStats *stats = nullptr) {
    auto inter = reduce_lz(data, factor, stats);
    return reduce_encode(inter, choose_sets(inter, max_set));
}

}  // namespace reducer
