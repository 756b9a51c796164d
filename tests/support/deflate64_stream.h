// Writing Deflate64 streams by hand, for tests and fuzz seeds: stored, fixed-code and
// dynamic-code blocks of literals and matches, with every length (3 .. 65,538, code 285 with its
// 16 extra bits) and every distance (1 .. 65,536, codes 30 and 31), and the pieces of a dynamic
// block's header one by one so that damaged headers can be made. `expand` is the reference
// meaning of a token list.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "support/support.h"

namespace testsupport {

// A literal (len 0) or a match of len bytes from dist bytes back.
struct D64Token {
    uint32_t len = 0;
    uint32_t dist = 0;
    uint8_t literal = 0;
    bool long_code = false;  // a match sent with code 285 whatever its length
};

inline D64Token lit(uint8_t b) { return D64Token{0, 0, b, false}; }
inline D64Token match(uint32_t len, uint32_t dist) { return D64Token{len, dist, 0, false}; }

// The literals of a byte string.
std::vector<D64Token> literals(const std::vector<uint8_t> &bytes);

// Appends what the tokens mean to out (matches may reach into what out held before).
void expand(std::vector<uint8_t> &out, const std::vector<D64Token> &tokens);

// Code lengths (at most 15) of a Huffman code for these symbol counts; every symbol gets a code.
std::vector<uint8_t> huffman_lengths(const std::vector<uint32_t> &counts);

class Deflate64Stream {
public:
    // A stored block (at most 65,535 bytes); `len` and `nlen` replace the lengths when given.
    void stored(const std::vector<uint8_t> &bytes, bool last);
    void stored_raw(const std::vector<uint8_t> &bytes, bool last, uint16_t len, uint16_t nlen);
    // A block of the fixed codes.
    void fixed(const std::vector<D64Token> &tokens, bool last);
    // A block of codes made for its tokens (a Huffman code over every symbol, so codes longer
    // than 10 bits occur), lengths sent with the repeat codes 16, 17 and 18.
    void dynamic(const std::vector<D64Token> &tokens, bool last);
    // A dynamic block with the given code lengths (their counts give HLIT and HDIST).
    void dynamic_with(const std::vector<uint8_t> &lit_lens, const std::vector<uint8_t> &dist_lens,
                      const std::vector<D64Token> &tokens, bool last);

    // Pieces: the 3-bit block header; a dynamic header of nlit/ndist lengths sent as the given
    // code-length symbols (symbol, extra bits value); the tokens and the end of block in codes of
    // these lengths.
    void block_header(bool last, uint32_t type);
    void dynamic_header(uint32_t nlit, uint32_t ndist,
                        const std::vector<std::pair<uint32_t, uint32_t>> &clen_syms);
    void codes(const std::vector<D64Token> &tokens, const std::vector<uint8_t> &lit_lens,
               const std::vector<uint8_t> &dist_lens, bool end_of_block = true);

    // The code-length symbols that send these lengths, with runs as 16, 17 and 18.
    static std::vector<std::pair<uint32_t, uint32_t>> run_length(const std::vector<uint8_t> &lens);
    // The fixed code's lengths.
    static std::vector<uint8_t> fixed_lit_lens();
    static std::vector<uint8_t> fixed_dist_lens();

    void put_code(uint32_t code, uint32_t len);  // a Huffman code, first bit first
    BitWriter &bits() { return w_; }
    std::vector<uint8_t> bytes() const { return w_.bytes(); }

private:
    BitWriter w_;
};

}  // namespace testsupport
