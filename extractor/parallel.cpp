// Testing and extraction to files with workers (--jobs N); the design is in docs/internals.md,
// "Parallel testing and extraction".
//
// The main thread takes the selected entries in archive order through the pipeline's first half
// (extract_entry_begin: refusal, password, local and encryption headers, the output and its
// question, the progress word), holding back what it prints in the entry's record. An entry
// whose output is ready goes to the line of jobs, where a worker runs its engine with a decoder
// state and buffers of its own, reading the archive by position and writing the entry's own
// output file. At each entry's turn the main thread prints its held text and runs the pipeline's
// second half (extract_entry_end: the verdict, its message and count, the close or the discard),
// so the text, the files and the counts are those of one entry at a time.
#include <pthread.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/console.h"
#include "base/crc32.h"
#include "base/extract.h"
#include "base/fileio.h"
#include "base/messages.h"
#include "base/sys.h"
#include "base/zipfmt.h"
#include "base/workers.h"
#include "decompress/entry.h"
#include "extractor/loosenf.h"

namespace loosenf {

namespace {

// Entries go to the workers in batches of consecutive entries, so that small entries do not each
// cost a hand-over between threads: a batch is handed in once it holds BATCH_BYTES of entry data
// or BATCH_ENTRIES entries (or when the main thread needs it ended).
constexpr uint64_t BATCH_BYTES = 256u << 10;
constexpr size_t BATCH_ENTRIES = 64;
// Batches handed in and not taken back, per worker.
constexpr uint32_t BATCHES_PER_WORKER = 4;
// Entries prepared and not yet ended, at most: each holds its record and held text, and when
// extracting its temporary file, open.
constexpr size_t SLOTS_TESTING = 4096;
constexpr size_t SLOTS_EXTRACTING = 512;
static_assert(SLOTS_EXTRACTING <= OUTPUT_PARKED_MAX);

struct batch;

// One selected entry, from its preparation to its end.
struct slot {
    const central_entry *entry = nullptr;
    uint64_t seq = 0;                  // its place among the selected entries of the archive
    batch *in = nullptr;               // the batch that decodes it; null: nothing to decode
    entry_work work;                   // the pipeline's record of it (source, method)
    std::unique_ptr<output_file> out;  // its output file while it is parked (extraction)
    dec_io io;                         // the engine's results: count, CRC-32, status
    std::string held;  // console text held back: pieces of [kind, length (4 bytes), bytes]
    std::string name;  // the output name it writes (for later entries' settle)
    // How far its engine has written, for the percentage of a large entry on a terminal; and
    // whether the main thread shows it as it goes (when it runs the entry itself).
    std::atomic<uint64_t> progress{0};
    std::atomic<int> shown{0};
    const pthread_t *main_thread = nullptr;
};

// Entries a worker decodes one after another; handed in once, taken back once.
struct batch {
    std::vector<slot *> slots;
    uint64_t bytes = 0;
    int handed = 0;  // handed in to the line
    int taken = 0;   // taken back: every entry of it is decoded
};

// What one runner (a worker, or the main thread running a batch at its turn) keeps: a decoder
// state and the two buffers.
struct runner {
    dec_state decoder;
    uint8_t in[IO_DEFAULT_BUFF_SIZE];
    uint8_t out[IO_DEFAULT_BUFF_SIZE];
};

struct parallel_run {
    const entry_rules *rules = nullptr;
    work_line line;
    std::vector<std::unique_ptr<runner>> runners;
    std::deque<std::unique_ptr<slot>> order;     // prepared, not ended, in archive order
    std::deque<std::unique_ptr<batch>> batches;  // not all ended, in order; the last may be open
    std::unordered_map<std::string, uint64_t> pending;  // output name -> the last entry writing it
    size_t depth = 0;  // entries prepared and not ended, at most
    pthread_t main_thread = pthread_self();
    uint64_t seq = 0;
    slot *current = nullptr;  // the entry being prepared
    int live = 0;             // its text goes to the console at once (a question on a terminal)
    run_end end;              // a fatal end met while ending entries inside OPEN_OUTPUT
};

// ---- held text ----------------------------------------------------------------------------------

void hold_text(void *ctx, int piece, const char *text, uint32_t length) {
    std::string &h = static_cast<slot *>(ctx)->held;
    h.push_back(static_cast<char>(piece));
    for (int k = 0; k < 4; ++k) h.push_back(static_cast<char>(length >> (8 * k)));
    if (piece == CONSOLE_TEXT) h.append(text, length);
}

void replay(slot &s) {
    const std::string &h = s.held;
    for (size_t at = 0; at + 5 <= h.size();) {
        const int piece = static_cast<unsigned char>(h[at]);
        uint32_t length = 0;
        for (int k = 0; k < 4; ++k)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(h[at + 1 + k])) << (8 * k);
        at += 5;
        CONSOLE_REPLAY(piece, h.data() + at, length);
        if (piece == CONSOLE_TEXT) at += length;
    }
    s.held.clear();
}

// Text from here on is held in the current entry's record (or printed, when it is live).
void divert_to_current(parallel_run &p) {
    const bool hold = p.current != nullptr && !p.live;
    CONSOLE().divert = hold ? hold_text : nullptr;
    CONSOLE().divert_ctx = hold ? p.current : nullptr;
}

// ---- workers ------------------------------------------------------------------------------------

// io.write of a worker: the entry's own output file; a test writes nothing.
int write_entry_output(void *ctx, const uint8_t *buf, uint32_t count) {
    slot &s = *static_cast<slot *>(ctx);
    s.progress.fetch_add(count, std::memory_order_relaxed);
    if (s.shown.load(std::memory_order_relaxed) && pthread_equal(pthread_self(), *s.main_thread))
        PROGRESS_ADD(count);
    if (!s.out) return 0;
    return DWRITE(s.out->file.handle, buf, count) != count;
}

void decode_slot(const parallel_run &p, runner &r, slot &s) {
    dec_io &io = s.io;
    io.read = read_entry_source;
    io.read_ctx = &s.work.src;
    io.write = write_entry_output;
    io.write_ctx = &s;
    io.crc_fn = entry_crc_fn(s.work, *p.rules);
    io.in_buff = r.in;
    io.in_buff_size = sizeof r.in;
    io.out_buff = r.out;
    io.out_buff_size = sizeof r.out;
    dec_io_start(io, s.work.job.usize);
    extract_entry_decode(r.decoder, s.work, io);
}

void run_batch(void *ctx, int number, void *job) {
    parallel_run &p = *static_cast<parallel_run *>(ctx);
    // Made by its own thread when it first has work: clearing a decoder state costs about as much
    // as decoding a small entry, and runners that never get work cost nothing. Nothing else
    // touches this place of the table while the line runs.
    std::unique_ptr<runner> &r = p.runners[static_cast<size_t>(number)];
    if (!r) r = std::make_unique<runner>();
    for (slot *s : static_cast<batch *>(job)->slots) decode_slot(p, *r, *s);
}

// The methods whose window or dictionary may be large (up to the run's memory budget); the others
// keep a small fixed state per runner.
bool large_window(uint16_t method) {
    return method == METHOD_LZMA || method == METHOD_XZ || method == METHOD_ZSTD;
}

// ---- in archive order ---------------------------------------------------------------------------

run_end end_oldest(parallel_run &p);

// Hands in the open batch, if there is one, ending the oldest entries first while the line is
// full.
run_end hand_in_open_batch(parallel_run &p) {
    if (p.batches.empty() || p.batches.back()->handed) return {};
    batch *b = p.batches.back().get();
    while (!work_line_room(p.line))
        if (run_end e = end_oldest(p)) return e;
    b->handed = 1;
    work_line_put(p.line, b);
    return {};
}

// Adds an entry to the open batch (a new one when there is none), and hands the batch in when it
// is full. An entry whose percentage is shown on a terminal is a batch of its own, so that the
// main thread waits for it alone.
run_end add_to_batch(parallel_run &p, slot &s) {
    const bool alone = PROGRESS_WANTED(s.work.job.usize);
    if (alone)
        if (run_end e = hand_in_open_batch(p)) return e;
    if (p.batches.empty() || p.batches.back()->handed) p.batches.push_back(std::make_unique<batch>());
    batch &b = *p.batches.back();
    b.slots.push_back(&s);
    b.bytes += s.work.job.csize + 1;
    s.in = &b;
    if (alone || b.bytes >= BATCH_BYTES || b.slots.size() >= BATCH_ENTRIES)
        return hand_in_open_batch(p);
    return {};
}

// Ends the oldest entry: its held text, then the rest of the pipeline. A fatal end (a full disk)
// is returned.
run_end end_oldest(parallel_run &p) {
    std::unique_ptr<slot> s = std::move(p.order.front());
    p.order.pop_front();
    // Its text so far (the progress line's head) stands before whatever comes while it is waited for.
    replay(*s);
    if (s->in != nullptr && !s->in->taken) {
        // Its batch is the oldest one not taken back, since every entry before it is ended; when
        // it is still open, the line is empty.
        if (!s->in->handed)
            if (run_end e = hand_in_open_batch(p)) return e;
        const uint64_t size = s->work.job.usize;
        if (PROGRESS_WANTED(size)) {
            // A large entry on a terminal shows how far it has come, looked at five times a second
            // (or as it goes, when the main thread runs it itself).
            PROGRESS_START(size);
            s->shown = 1;
            while (!work_line_wait(p.line, 200)) PROGRESS_AT(s->progress.load(std::memory_order_relaxed));
            PROGRESS_AT(s->progress.load(std::memory_order_relaxed));
        }
        work_line_take(p.line);
        s->in->taken = 1;
    }
    if (!s->name.empty()) {
        auto at = p.pending.find(s->name);
        if (at != p.pending.end() && at->second == s->seq) p.pending.erase(at);
    }
    if (s->in == nullptr) return {};
    // A batch goes with its last entry.
    if (s->in->slots.back() == s.get()) p.batches.pop_front();
    if (s->out) OUTPUT_RESUME(*s->out);
    const int ended = extract_entry_end(s->entry, s->work, s->io, *p.rules, state.arc.counts);
    PROGRESS_START(0);
    if (ended == ENTRY_DISK_FULL) return fatal(exit_status::disk_full, msg::disk_full_msg, out_file.name);
    return {};
}

// Ends every entry up to and including the one of number `seq`.
run_end end_through(parallel_run &p, uint64_t seq) {
    while (!p.order.empty() && p.order.front()->seq <= seq)
        if (run_end e = end_oldest(p)) return e;
    return {};
}

// After a fatal end: the workers stop, and the entries under way are given up (their temporary
// files removed, their text never printed). out_file keeps the name the fatal message shows.
void give_up(parallel_run &p) {
    work_line_stop(p.line);
    const std::string failed = out_file.name;
    for (std::unique_ptr<slot> &s : p.order) {
        if (!s->out) continue;
        OUTPUT_RESUME(*s->out);
        DISCARD_OUTPUT(p.rules->output);
    }
    p.order.clear();
    p.batches.clear();
    std::memcpy(out_file.name, failed.c_str(), failed.size() + 1);
}

// OPEN_OUTPUT's settle routine: entries under way that write the path, or a name on the way to
// it, are ended first; before a question, every entry ahead is ended and the current one's text
// printed, so the question stands on the screen (or in the pipe) when its answer is read.
void settle(void *ctx, const char *path, int what) {
    parallel_run &p = *static_cast<parallel_run *>(ctx);
    if (p.end) return;
    CONSOLE().divert = nullptr;
    if (what == OUTPUT_SETTLE_PATH) {
        uint64_t through = 0;
        const std::string full = path;
        for (size_t i = 1; i <= full.size(); ++i) {
            if (i != full.size() && full[i] != '/') continue;
            auto at = p.pending.find(full.substr(0, i));
            if (at != p.pending.end() && at->second > through) through = at->second;
        }
        if (through != 0) p.end = end_through(p, through);
    } else {
        // Every entry ahead of the current one (which is in the order already).
        p.end = end_through(p, p.current->seq - 1);
        if (!p.end) replay(*p.current);
        p.live = 1;
    }
    divert_to_current(p);
}

}  // namespace

int extract_in_parallel() {
    // the console and the printer: one at a time
    const output_mode option = state.opt.option;
    if (option != output_mode::extract && option != output_mode::test) return 0;
    const int jobs = state.opt.jobs != 0 ? state.opt.jobs : CORES_AVAILABLE();
    return jobs > 1;
}

run_end extract_entries_parallel(entry_rules rules) {
    const int wanted = state.opt.jobs != 0 ? state.opt.jobs : CORES_AVAILABLE();
    auto p = std::make_unique<parallel_run>();
    p->rules = &rules;
    rules.output.settle = settle;
    rules.output.settle_ctx = p.get();
    const output_mode option = rules.output.option;
    p->depth = option == output_mode::test ? SLOTS_TESTING : SLOTS_EXTRACTING;
    // Each entry being extracted holds a descriptor: a low limit leaves fewer under way.
    rlimit lim{};
    if (option == output_mode::extract && getrlimit(RLIMIT_NOFILE, &lim) == 0 &&
        lim.rlim_cur != RLIM_INFINITY) {
        const rlim_t room = lim.rlim_cur > 64 ? lim.rlim_cur - 64 : 1;
        if (room < p->depth) p->depth = static_cast<size_t>(room);
    }
    const int started = work_line_start(p->line, wanted, BATCHES_PER_WORKER * static_cast<uint32_t>(wanted),
                                        run_batch, p.get());
    // A place for one runner per worker started and one for the main thread.
    p->runners.resize(static_cast<size_t>(started) + 1);

    run_end end;
    for (uint32_t i = 0; i < state.arc.entry_count && !end; ++i) {
        const central_entry *e = entry_table[i];
        if (!MATCH_SPEC(e)) continue;
        state.arc.matched_any = 1;
        if (p->order.size() >= p->depth && (end = end_oldest(*p))) break;

        auto s = std::make_unique<slot>();
        slot &now = *s;
        s->entry = e;
        s->seq = ++p->seq;
        s->main_thread = &p->main_thread;
        p->order.push_back(std::move(s));
        p->current = &now;
        p->live = 0;
        divert_to_current(*p);
        zip_status fault = ZIP_OK;
        const int begun =
            extract_entry_begin(state.arc.in, e, rules, state.arc.counts, &fault, now.work);
        p->current = nullptr;
        divert_to_current(*p);
        if (p->end) {
            // An entry ahead of it met a full disk while its output was being settled.
            if (begun == ENTRY_DECODE) DISCARD_OUTPUT(rules.output);
            p->order.pop_back();
            end = p->end;
            break;
        }
        if (begun != ENTRY_DECODE) continue;
        // The worker reads the entry's data by position, from where the main thread stands.
        now.work.src.handle = state.arc.in.zip.handle;
        now.work.src.pos = state.arc.in.zip_pos;
        int link = 0;
        if (option == output_mode::extract) {
            now.name = out_file.name;
            p->pending[now.name] = now.seq;
            now.out = std::make_unique<output_file>();
            OUTPUT_PARK(*now.out);
            link = now.out->link_entry;
        }
        end = add_to_batch(*p, now);
        // No later entry is prepared before a symbolic link is in place (or refused); and an
        // entry whose window may be large is decoded before the next one is prepared, so that the
        // run holds one large window at a time, as a serial one does.
        if (!end && (link || large_window(now.work.job.method))) end = end_through(*p, now.seq);
    }
    if (!end) end = end_through(*p, UINT64_MAX);
    if (end) give_up(*p);
    work_line_stop(p->line);
    return end;
}

}  // namespace loosenf
