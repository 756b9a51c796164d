// decompress/output.cpp - the I/O record as both programs fill it: their
// buffers, and the output sink that switches on the output mode.
#include "base/console.h"
#include "base/fileio.h"
#include "decompress/io.h"

int DWRITE_OUTPUT(void *ctx, const uint8_t *buf, uint32_t count) {
    entry_sink &sink = *static_cast<entry_sink *>(ctx);
    const output_mode option = sink.option;
    if (sink.more) {
        more_output(sink.shown, buf, count);
        return 0;
    }
    // A file or a test of a large entry shows its percentage done on a terminal.
    PROGRESS_ADD(count);
    // A test writes to the null device: nothing to hand over.
    if (option == output_mode::test) return 0;
    // The console's text so far comes before the entry's bytes on the same descriptor.
    if (option == output_mode::console) CONSOLE_FLUSH();
    uint32_t written = DWRITE(out_file.handle, buf, count);
    // Only a file being extracted counts a short write as a failure; the null
    // device, the console and the printer are allowed to drop output.
    return written != count && option == output_mode::extract;
}

void dec_io_for_program(dec_io &io, const io_buffers &buffers, dec_read_fn read, void *read_ctx,
                        dec_crc_fn crc_fn, uint64_t declared, entry_sink &sink) {
    io.read = read;
    io.read_ctx = read_ctx;
    io.write = DWRITE_OUTPUT;
    io.write_ctx = &sink;
    io.crc_fn = crc_fn;
    io.in_buff = buffers.in_buff;
    io.in_buff_size = buffers.in_buff_size;
    io.out_buff = buffers.out_buff;
    io.out_buff_size = buffers.out_buff_size;
    dec_io_start(io, declared);
    // Entries shown on the console or printed show no percentage: their own bytes may be on the
    // screen.
    const bool to_file = sink.option == output_mode::extract || sink.option == output_mode::test;
    PROGRESS_START(to_file && !sink.more ? declared : 0);
}
