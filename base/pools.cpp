// Memory pools and the large I/O buffers.
//
// On a flat address space the near pool is the heap: NEAR_TRY_ALLOC takes blocks from it directly
// and returns null when none is left. FAR_ALLOC keeps the block-cutting
// behaviour (requests cut from a current block of at least 2048 bytes) and returns null on failure.
#include <cstdlib>
#include <cstring>

#include "base/console.h"
#include "base/fileio.h"
#include "base/messages.h"

namespace {

void *default_seg_alloc(uint32_t size) { return malloc(size); }
void default_seg_free(void *p) { free(p); }

uint8_t *far_next = nullptr;
uint32_t far_left = 0;
// Far blocks are chained through their first bytes so that every block stays reachable to the end.
void *far_chain = nullptr;
constexpr uint32_t kLink = 16;

inline size_t round_even(uint32_t size) { return static_cast<size_t>(size) + (size & 1u); }

}  // namespace

namespace {
seg_hooks hooks = {default_seg_alloc, default_seg_free};
}  // namespace

seg_hooks SET_SEG_HOOKS(seg_hooks replacement) {
    const seg_hooks old = hooks;
    hooks.alloc = replacement.alloc != nullptr ? replacement.alloc : default_seg_alloc;
    hooks.free = replacement.free != nullptr ? replacement.free : default_seg_free;
    return old;
}

void *SEG_ALLOC(uint32_t size) { return hooks.alloc(size); }
void SEG_FREE(void *p) {
    if (p != nullptr) hooks.free(p);
}

void init_alloc() {
    far_next = nullptr;
    far_left = 0;
}

void *NEAR_TRY_ALLOC(uint32_t size) {
    size_t n = round_even(size);
    return calloc(1, n ? n : 2);
}

void NEAR_FREE(void *p) { free(p); }

void *FAR_ALLOC(uint32_t request) {
    if (request > 0xFFFFFF00u) return nullptr;
    uint32_t size = static_cast<uint32_t>(round_even(request));
    if (far_next == nullptr || far_left < size) {
        uint32_t block = size > 2048 ? size : 2048;
        uint8_t *p = static_cast<uint8_t *>(SEG_ALLOC(block + kLink));
        if (p == nullptr) return nullptr;
        // The rest of the previous block is abandoned; blocks live until the program ends.
        memcpy(p, &far_chain, sizeof far_chain);
        far_chain = p;
        far_next = p + kLink;
        far_left = block;
    }
    void *result = far_next;
    far_next += size;
    far_left -= size;
    return result;
}

uint32_t ALLOC_SEGMENTS(uint8_t **slots, int count, uint32_t smallest) {
    for (int i = 0; i < count; ++i) slots[i] = nullptr;
    for (uint32_t size = 0xF800; size >= smallest && size >= 0x800; size -= 0x800) {
        int got = 0;
        while (got < count) {
            slots[got] = static_cast<uint8_t *>(SEG_ALLOC(size));
            if (slots[got] == nullptr) break;
            ++got;
        }
        if (got == count) return size;
        for (int i = 0; i < got; ++i) {
            SEG_FREE(slots[i]);
            slots[i] = nullptr;
        }
    }
    return 0;
}

int allocate_buffers(io_buffers &b, buffer_rule rule) {
    if (b.in_buff != nullptr && b.out_buff != nullptr) return 0;
    free_buffers(b);
    uint8_t *slots[2];
    uint32_t size = ALLOC_SEGMENTS(slots, 2, rule == BUFFERS_SELFEXT ? 0x1000 : 0x800);
    if (size == 0) {
        if (rule == BUFFERS_SELFEXT) return 1;  // the self-extractor ends the run itself
        WARNING(msg::no_mem);
        nl();
        return 1;
    }
    if (rule == BUFFERS_SELFEXT) {
        b.out_buff = slots[0];
        b.in_buff = slots[1];
    } else {
        b.in_buff = slots[0];
        b.out_buff = slots[1];
    }
    b.in_buff_size = b.out_buff_size = size;
    return 0;
}

void free_buffers(io_buffers &b) {
    SEG_FREE(b.in_buff);
    SEG_FREE(b.out_buff);
    b = {};
}
