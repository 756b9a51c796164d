// Running the decoders on memory, for tests, fuzz targets and benchmarks: an
// I/O record whose input is a block of memory and whose output is collected
// in a vector, with buffers and a decoder state of its own.
//
// Header only, so that everything including it links just the decoders.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/crc32.h"
#include "decompress/explode.h"
#include "decompress/inflate64.h"
#include "decompress/io.h"
#include "decompress/unreduce.h"
#include "decompress/unshrink.h"

namespace testsupport {

class MemoryDecoder {
public:
    // buff_size: size of each of the two buffers (0x800 .. 0xF800).
    explicit MemoryDecoder(uint32_t buff_size = IO_DEFAULT_BUFF_SIZE)
        : state_(std::make_unique<dec_state>()), in_(buff_size), out_buff_(buff_size) {
        io_.read = &MemoryDecoder::read;
        io_.read_ctx = this;
        io_.write = &MemoryDecoder::write;
        io_.write_ctx = this;
        io_.crc_fn = CALC_CRC;
        io_.in_buff = in_.data();
        io_.in_buff_size = buff_size;
        io_.out_buff = out_buff_.data();
        io_.out_buff_size = buff_size;
    }

    // Entry data comes from data[0..size) (never more than that); the output
    // collected so far is dropped and the record started for a new entry
    // that declares `declared` uncompressed bytes (no more are output).
    void start(const uint8_t *data, size_t size, uint64_t declared) {
        data_ = data;
        left_ = size;
        out.clear();
        dec_io_start(io_, declared);
    }

    // Decodes one entry of the given method (0 stored, 1 shrunk, 2..5
    // reduced, 6 imploded, 9 Deflate64) from stream, declaring usize; returns the status.
    int run(int method, uint16_t flags, const std::vector<uint8_t> &stream, uint64_t usize) {
        return run(method, flags, stream.data(), stream.size(), usize);
    }
    int run(int method, uint16_t flags, const uint8_t *data, size_t size, uint64_t usize) {
        start(data, size, usize);
        switch (method) {
        case 0:
            return unstore(*state_, io_, size, usize);
        case 1:
            return unsquish(*state_, io_, size, usize);
        case 6:
            return explode_file(*state_, io_, flags, size, usize);
        case 9:
            return inflate64_file(*state_, io_, size, usize);
        default:
            return expand_file(*state_, io_, method - 1, size, usize);
        }
    }

    // The output fails (as a full disk would) once this many bytes were
    // taken; the default never fails.
    uint64_t fail_after = UINT64_MAX;

    std::vector<uint8_t> out;     // everything written
    dec_io &io() { return io_; }  // crc, out_count, status
    dec_state &state() { return *state_; }
    uint32_t crc() const { return io_.crc; }  // the register, not complemented

private:
    static uint32_t read(void *ctx, uint8_t *dst, uint32_t n) {
        auto *self = static_cast<MemoryDecoder *>(ctx);
        if (n > self->left_) n = static_cast<uint32_t>(self->left_);
        if (n != 0) std::memcpy(dst, self->data_, n);
        self->data_ += n;
        self->left_ -= n;
        return n;
    }
    static int write(void *ctx, const uint8_t *buf, uint32_t n) {
        auto *self = static_cast<MemoryDecoder *>(ctx);
        if (self->out.size() + n > self->fail_after) return 1;
        self->out.insert(self->out.end(), buf, buf + n);
        return 0;
    }

    std::unique_ptr<dec_state> state_;
    std::vector<uint8_t> in_;
    std::vector<uint8_t> out_buff_;
    dec_io io_;
    const uint8_t *data_ = nullptr;
    size_t left_ = 0;
};

}  // namespace testsupport
