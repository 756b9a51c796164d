// The files the write phase adds, compressed one at a time in archive order.
#include "archiver/addqueue.h"

#include <memory>
#include <utility>

namespace {

struct Queue {
  std::vector<AddSource> files;
  size_t next = 0;
  PackOptions opt;
  std::unique_ptr<PackBuffers> bufs;
  std::unique_ptr<PackEngines> engines;
  AddJob job;
};
Queue queue;

}  // namespace

void add_queue_start(std::vector<AddSource> files, const PackOptions &opt, uint32_t work_size) {
  queue.files = std::move(files);
  queue.next = 0;
  queue.opt = opt;
  if (!queue.bufs || queue.bufs->size != work_size) queue.bufs = std::make_unique<PackBuffers>(work_size);
  if (!queue.engines) queue.engines = std::make_unique<PackEngines>();
}

AddJob &add_queue_next(const central_entry *show) {
  AddJob &j = queue.job;
  const AddSource &f = queue.files[queue.next++];
  j = {};
  j.path = f.path;
  j.size_at_open = f.size;
  pack_reset(j.pk, queue.opt, *queue.bufs);
  compress_job(j, *queue.engines, show);
  return j;
}

void add_queue_done(AddJob &j) {
  DCLOSE(j.handle);
  j.handle = -1;
  pack_close_spill(j.pk);
}

