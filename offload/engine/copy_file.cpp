#include "offload/engine/copy_file.h"

#include <condition_variable>
#include <memory>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "offload/engine/chunk_queue.h"
#include "offload/hashes.h"

namespace mk {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nanos_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

// What a writer thread shares with the reader. Held by both through a shared_ptr, so a writer
// that was given up can still end on its own later without touching anything freed.
struct WriterSlot {
  ChunkQueue queue;
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;
  bool crashed = false;
  bool finishing = false;       // all chunks written; dating and flushing
  bool abandoned = false;       // given up by the reader: report nothing more
  Clock::time_point lastActivity = Clock::now();
  std::uint64_t written = 0;
  std::optional<std::string> error;
};

// The body of one writer thread: creates the part file, writes every chunk it receives,
// dates and flushes the file unless the card side failed.
void write_part_file(const Io& io, std::shared_ptr<WriterSlot> slot, std::string partPath,
                     std::size_t dest, UnixTime modified, std::shared_ptr<std::atomic<bool>> cardFailed,
                     RunCounters* counters) {
  std::optional<std::string> err;
  try {
    std::unique_ptr<FileWriter> w;
    if (auto c = io.create_new(partPath)) w = std::move(*c);
    else err = "couldn't create the file: " + c.error().text;
    while (auto chunk = slot->queue.pop()) {
      if (!w || err) continue;  // keep draining so the card reader never waits on us
      auto t0 = Clock::now();
      auto r = w->write_all(std::string_view((*chunk)->data(), (*chunk)->size()));
      if (!r) {
        err = "write failed: " + r.error().text;
        continue;
      }
      std::lock_guard lock(slot->m);
      slot->lastActivity = Clock::now();
      slot->written += (*chunk)->size();
      if (!slot->abandoned) counters->write[dest].add((*chunk)->size(), nanos_since(t0));
    }
    {
      std::lock_guard lock(slot->m);
      slot->finishing = true;
      slot->lastActivity = Clock::now();
    }
    if (!err && w && !cardFailed->load(std::memory_order_seq_cst)) {
      auto t0 = Clock::now();
      if (auto d = w->set_modified(modified); !d) err = "couldn't set the date: " + d.error().text;
      else if (auto f = w->flush(); !f) err = "couldn't flush to the drive: " + f.error().text;
      std::lock_guard lock(slot->m);
      if (!slot->abandoned) counters->write[dest].add(0, nanos_since(t0));
    }
    if (!err && cardFailed->load()) err = "stopped: the card couldn't be read";
    w.reset();
  } catch (...) {
    std::lock_guard lock(slot->m);
    slot->crashed = true;
  }
  std::lock_guard lock(slot->m);
  if (!slot->abandoned) slot->error = std::move(err);
  slot->finished = true;
  slot->cv.notify_all();
}

std::string stalled_reason(std::chrono::milliseconds limit) {
  return fmt::format("the drive stopped answering: nothing could be written to it for {} seconds",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

Result<std::string> copy_file_to_destinations(const Io& io, const std::vector<WriteJob>& jobs,
                                              const std::string& cardPath, UnixTime modified,
                                              std::uint64_t expectedSize, Algorithm algorithm,
                                              std::uint64_t chunkSize, const std::atomic<bool>& cancel,
                                              RunCounters& counters, const EngineLimits& limits,
                                              BufferPool& pool,
                                              const std::function<void(std::uint64_t)>& progress,
                                              std::vector<WriteResult>& writes) {
  (void)chunkSize;  // the pool's buffers have the run's chunk size
  auto cardFailed = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::shared_ptr<WriterSlot>> slots;
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> givenUp(jobs.size());
  std::vector<bool> cancelledWrite(jobs.size(), false);
  bool startFailed = false;
  for (const WriteJob& job : jobs) {
    auto slot = std::make_shared<WriterSlot>();
    try {
      threads.emplace_back(write_part_file, std::cref(io), slot, job.partPath, job.dest, modified,
                           cardFailed, &counters);
    } catch (const std::system_error&) {
      startFailed = true;
      break;
    }
    slots.push_back(std::move(slot));
  }

  std::optional<std::string> cardError;
  std::optional<std::string> digest;
  if (startFailed) cardError = "stopped before this file was finished";

  std::unique_ptr<FileReader> reader;
  if (!cardError) {
    if (auto r = io.open_unbuffered(cardPath)) reader = std::move(*r);
    else cardError = "couldn't open on the card: " + r.error().text;
  }
  if (reader) {
    Hasher hasher(algorithm);
    std::uint64_t total = 0;
    for (;;) {
      if (cancel.load()) {
        cardError = "stopped before this file was finished";
        break;
      }
      std::shared_ptr<ChunkBuffer> buffer = pool.take();
      auto t0 = Clock::now();
      auto n = reader->read(std::span<char>(buffer->bytes.get(), buffer->capacity));
      if (!n) {
        cardError = "read error on the card: " + n.error().text;
        break;
      }
      counters.cardBytes.fetch_add(*n, std::memory_order_relaxed);
      counters.cardNanos.fetch_add(nanos_since(t0), std::memory_order_relaxed);
      if (*n == 0) {
        if (total == expectedSize) digest = hasher.finish();
        else cardError = fmt::format("the card gave {} bytes, {} expected", total, expectedSize);
        break;
      }
      buffer->length = *n;
      hasher.update(std::string_view(buffer->data(), *n));
      total += *n;
      progress(*n);
      Chunk chunk = std::move(buffer);
      for (std::size_t i = 0; i < slots.size() && !cardError; ++i) {
        if (givenUp[i]) continue;
        switch (slots[i]->queue.push(chunk, cancel, limits.stallLimit)) {
          case ChunkQueue::Push::sent:
          case ChunkQueue::Push::receiver_gone: break;
          case ChunkQueue::Push::cancelled: cardError = "stopped before this file was finished"; break;
          case ChunkQueue::Push::stalled:
            givenUp[i] = stalled_reason(limits.stallLimit);
            slots[i]->queue.receiver_gone();
            break;
        }
      }
      if (cardError) break;
    }
  }
  reader.reset();
  if (cardError) cardFailed->store(true, std::memory_order_seq_cst);
  for (auto& s : slots) s->queue.close();

  // Wait for every writer; one stuck inside its drive is given up after the stall limit (its
  // final flush may take longer: written data drains at the drive's own pace), or soon after
  // a cancel.
  bool crashed = startFailed;
  const auto waitStart = Clock::now();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    WriterSlot& s = *slots[i];
    std::unique_lock lock(s.m);
    while (!s.finished) {
      s.cv.wait_for(lock, std::chrono::milliseconds(50));
      if (s.finished) break;
      auto idle = Clock::now() - s.lastActivity;
      auto limit = limits.stallLimit;
      if (s.finishing) limit += std::chrono::milliseconds(s.written / 2000);  // 2 MB/s at worst
      bool cancelGone = cancel.load() && Clock::now() - waitStart > limits.cancelGrace;
      if (givenUp[i] || idle > limit || cancelGone) {
        if (!givenUp[i] && cancelGone) cancelledWrite[i] = true;
        if (!givenUp[i]) givenUp[i] = stalled_reason(limits.stallLimit);
        s.abandoned = true;
        // What it hasn't taken yet is dropped, so it ends after the call it is stuck in.
        s.queue.receiver_gone();
        break;
      }
    }
    if (s.finished && s.crashed) crashed = true;
    if (s.finished && givenUp[i]) s.abandoned = true;
  }
  for (std::size_t i = 0; i < threads.size(); ++i) {
    bool done;
    {
      std::lock_guard lock(slots[i]->m);
      done = slots[i]->finished;
    }
    if (done) threads[i].join();
    else threads[i].detach();  // stuck in the drive; it ends on its own and reports nothing
  }
  if (crashed) throw EngineFault{"Copying to the drives failed unexpectedly."};

  writes.clear();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    std::optional<std::string> e;
    if (givenUp[i]) e = givenUp[i];
    else e = slots[i]->error;
    if (cardError && !e) e = "stopped: the card couldn't be read";
    writes.push_back(WriteResult{jobs[i].dest, std::move(e), cancelledWrite[i]});
  }
  if (cardError) return fail(*cardError);
  return *digest;
}

}  // namespace mk
