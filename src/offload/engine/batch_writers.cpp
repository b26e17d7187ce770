#include "offload/engine/batch_writers.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "offload/hashes.h"

namespace mk {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t nanos_since(Clock::time_point t0) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

std::string stalled_reason(std::chrono::milliseconds limit) {
  return fmt::format("the drive stopped answering: nothing could be written to it for {} seconds",
                     std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

struct Message {
  enum class Kind { begin, chunk, end } kind = Kind::chunk;
  std::size_t slot = 0;
  std::string partPath;
  UnixTime modified;
  Chunk chunk;
  bool cardOk = false;
};

}  // namespace

// What a writer thread shares with the reader. Held by both through a shared_ptr, so a writer
// that was given up can end on its own later without touching anything freed; once abandoned
// it touches nothing of the run.
struct BatchWriters::Writer {
  std::size_t dest = 0;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Message> queue;
  std::size_t chunksQueued = 0;  // only chunks count toward the bound
  bool closed = false;
  bool receiverGone = false;
  Clock::time_point lastTake = Clock::now();
  Clock::time_point lastActivity = Clock::now();
  bool flushedWhole = false;  // the drive is flushed as a whole after the batch
  bool finishing = false;  // flushing a file
  std::uint64_t fileBytes = 0;  // of the file being flushed
  // Files written and dated, waiting for their flush; at most kFlushAhead.
  struct Written {
    std::size_t slot = 0;
    std::unique_ptr<FileWriter> file;
    std::uint64_t bytes = 0;
  };
  std::deque<Written> toFlush;
  bool writerDone = false;
  bool flusherDone = false;
  bool finished = false;  // both threads have ended
  bool crashed = false;
  bool abandoned = false;
  std::optional<std::string> givenUp;
  std::vector<std::size_t> begun;  // slots sent to it, not yet reported
  std::vector<FileWrite> done;     // reported, not yet taken
};

namespace {

// Files a writer may have written ahead of its flusher. Each holds an open file and its
// unflushed data in the system's cache, not in this program's memory.
constexpr std::size_t kFlushAhead = 16;
// Written bytes after which a writer asks the drive to start on them, so a large file's data
// goes out while it is written instead of all at its flush.
constexpr std::uint64_t kStartFlushEvery = 64ull << 20;

// The body of one destination's writer thread: creates each file's part file, writes its
// chunks, dates it and hands it to the flusher unless its card read failed, and reports the
// end of each file that fails or is never flushed.
void write_files(const Io& io, std::shared_ptr<BatchWriters::Writer> w, RunCounters* counters);
// The body of one destination's flusher thread: flushes each written file in turn, while the
// writer is already on the next ones, and reports its end. A batch of small files thus never
// waits for the drive at each file's end, and the drive may take several flushes in one go.
void flush_files(std::shared_ptr<BatchWriters::Writer> w, RunCounters* counters);

}  // namespace

BatchWriters::BatchWriters(RunState& run, const std::vector<bool>& flushedWhole)
    : run_(run), writers_(run.plan.dests.size()) {
  for (std::size_t d = 0; d < writers_.size(); ++d) {
    if (run.stopped(d)) continue;
    auto w = std::make_shared<Writer>();
    w->dest = d;
    w->flushedWhole = d < flushedWhole.size() && flushedWhole[d];
    std::thread writer;
    try {
      writer = std::thread(write_files, std::cref(run.io), w, &run.counters);
    } catch (const std::system_error&) {
      finish();
      throw engine_fault("Copying to the drives failed unexpectedly.");
    }
    std::thread flusher;
    try {
      flusher = std::thread(flush_files, w, &run.counters);
    } catch (const std::system_error&) {
      {
        std::lock_guard lock(w->m);
        w->flusherDone = true;  // never started: the writer alone ends the pair
      }
      threads_.push_back(Threads{w, std::move(writer), std::thread()});
      writers_[d] = std::move(w);
      finish();
      throw engine_fault("Copying to the drives failed unexpectedly.");
    }
    threads_.push_back(Threads{w, std::move(writer), std::move(flusher)});
    writers_[d] = std::move(w);
  }
}

BatchWriters::~BatchWriters() {
  if (!threads_.empty()) {
    try {
      finish();
    } catch (...) {
    }
  }
}

void BatchWriters::begin(std::size_t slot, const WriteJob& job, UnixTime modified) {
  Writer& w = *writers_[job.dest];
  std::lock_guard lock(w.m);
  w.begun.push_back(slot);
  if (w.givenUp) return;
  Message msg;
  msg.kind = Message::Kind::begin;
  msg.slot = slot;
  msg.partPath = job.partPath;
  msg.modified = modified;
  w.queue.push_back(std::move(msg));
  w.cv.notify_all();
}

BatchWriters::Send BatchWriters::send(std::size_t dest, const Chunk& chunk) {
  Writer& w = *writers_[dest];
  std::unique_lock lock(w.m);
  while (w.chunksQueued >= ChunkQueue::kCapacity && !w.givenUp) {
    if (run_.cancel.load()) return Send::cancelled;
    if (Clock::now() - w.lastTake > run_.limits.quietAlert && !run_.quiet.contains(dest)) {
      // The row names the drive while the copy waits for it, long before the stall limit.
      lock.unlock();
      run_.quiet.insert(dest);
      run_.refresh_alerts();
      run_.report();
      lock.lock();
      continue;
    }
    if (Clock::now() - w.lastTake > run_.limits.stallLimit) {
      w.givenUp = stalled_reason(run_.limits.stallLimit);
      w.receiverGone = true;
      w.queue.clear();
      w.chunksQueued = 0;
      w.cv.notify_all();
      break;
    }
    w.cv.wait_for(lock, std::chrono::milliseconds(20));
  }
  if (run_.quiet.erase(dest)) run_.refresh_alerts();
  if (w.givenUp) return Send::given_up;
  Message msg;
  msg.kind = Message::Kind::chunk;
  msg.chunk = chunk;
  w.queue.push_back(std::move(msg));
  ++w.chunksQueued;
  w.cv.notify_all();
  return Send::sent;
}

void BatchWriters::end(std::size_t slot, std::size_t dest, bool cardOk) {
  Writer& w = *writers_[dest];
  std::lock_guard lock(w.m);
  if (w.givenUp) return;
  Message msg;
  msg.kind = Message::Kind::end;
  msg.slot = slot;
  msg.cardOk = cardOk;
  w.queue.push_back(std::move(msg));
  w.cv.notify_all();
}

std::vector<FileWrite> BatchWriters::take_finished() {
  std::vector<FileWrite> out;
  for (auto& w : writers_) {
    if (!w) continue;
    std::lock_guard lock(w->m);
    for (auto& f : w->done) out.push_back(std::move(f));
    w->done.clear();
  }
  return out;
}

std::vector<FileWrite> BatchWriters::finish() {
  for (auto& w : writers_) {
    if (!w) continue;
    std::lock_guard lock(w->m);
    w->closed = true;
    w->cv.notify_all();
  }
  // Wait for every writer; one stuck inside its drive is given up after the stall limit (a
  // file's last flush may take longer: written data drains at the drive's own pace), or soon
  // after a cancel.
  bool crashed = false;
  const auto waitStart = Clock::now();
  std::vector<FileWrite> out;
  for (auto& wp : writers_) {
    if (!wp) continue;
    Writer& w = *wp;
    std::unique_lock lock(w.m);
    bool cancelledWait = false;
    while (!w.finished) {
      w.cv.wait_for(lock, std::chrono::milliseconds(20));
      if (w.finished) break;
      if (Clock::now() - w.lastActivity > run_.limits.quietAlert && !run_.quiet.contains(w.dest)) {
        lock.unlock();
        run_.quiet.insert(w.dest);
        run_.refresh_alerts();
        run_.report();
        lock.lock();
        continue;
      }
      auto limit = run_.limits.stallLimit;
      if (w.finishing) limit += std::chrono::milliseconds(w.fileBytes / 2000);  // 2 MB/s at worst
      const bool stalled = Clock::now() - w.lastActivity > limit;
      cancelledWait = run_.cancel.load() && Clock::now() - waitStart > run_.limits.cancelGrace;
      if (w.givenUp || stalled || cancelledWait) {
        if (!w.givenUp) w.givenUp = stalled_reason(run_.limits.stallLimit);
        break;
      }
    }
    if (run_.quiet.erase(w.dest)) run_.refresh_alerts();
    if (w.finished && w.crashed) crashed = true;
    for (auto& f : w.done) out.push_back(std::move(f));
    w.done.clear();
    if (!w.finished || w.givenUp) {
      // What it hasn't taken yet is dropped, so it ends after the call it is stuck in.
      w.abandoned = true;
      w.queue.clear();
      w.chunksQueued = 0;
      w.receiverGone = true;
      w.cv.notify_all();
      for (std::size_t slot : w.begun) {
        FileWrite f{slot, w.dest, w.givenUp, false};
        f.unanswered = true;
        if (cancelledWait && !w.finished) {
          f.cancelled = true;
          f.error.reset();
        }
        out.push_back(std::move(f));
      }
      w.begun.clear();
    }
  }
  for (auto& t : threads_) {
    bool done;
    {
      std::lock_guard lock(t.writer->m);
      done = t.writer->finished;
    }
    for (std::thread* th : {&t.writing, &t.flushing}) {
      if (!th->joinable()) continue;
      if (done) th->join();
      else th->detach();  // stuck in the drive; it ends on its own and reports nothing
    }
  }
  threads_.clear();
  if (crashed) throw engine_fault("Copying to the drives failed unexpectedly.");
  return out;
}

namespace {

// Under w.m: the thread's end; the pair has finished once both have ended.
void thread_ended(BatchWriters::Writer& w, bool& mine) {
  mine = true;
  if (w.writerDone && w.flusherDone) w.finished = true;
  w.cv.notify_all();
}

void write_files(const Io& io, std::shared_ptr<BatchWriters::Writer> w, RunCounters* counters) {
  using Writer = BatchWriters::Writer;
  std::unique_ptr<FileWriter> file;
  std::optional<std::string> err;
  bool nameRefused = false;
  std::size_t slot = 0;
  UnixTime modified;
  std::uint64_t bytes = 0, sinceStart = 0;
  auto report = [&](Writer& s) {
    // Under s.m.
    std::erase(s.begun, slot);
    if (!s.abandoned) s.done.push_back(FileWrite{slot, s.dest, err, false, nameRefused});
  };
  try {
    for (;;) {
      Message msg;
      {
        std::unique_lock lock(w->m);
        w->cv.wait(lock, [&] { return !w->queue.empty() || w->closed || w->receiverGone; });
        if (w->queue.empty()) break;
        msg = std::move(w->queue.front());
        w->queue.pop_front();
        if (msg.kind == Message::Kind::chunk) --w->chunksQueued;
        w->lastTake = w->lastActivity = Clock::now();
        w->cv.notify_all();
      }
      switch (msg.kind) {
        case Message::Kind::begin: {
          slot = msg.slot;
          modified = msg.modified;
          bytes = sinceStart = 0;
          err.reset();
          nameRefused = false;
          file.reset();
          auto c = io.create_new(msg.partPath);
          if (!c && c.error().kind == Kind::alreadyExists) {
            // The part file of an interrupted run of this offload: the name is this offload's own.
            (void)io.remove_file(msg.partPath);
            c = io.create_new(msg.partPath);
          }
          if (c) {
            file = std::move(*c);
          } else if (auto refused = name_refused_reason(msg.partPath, c.error())) {
            err = std::move(*refused);
            nameRefused = true;
          } else {
            err = "couldn't create the file: " + c.error().words();
          }
          break;
        }
        case Message::Kind::chunk: {
          if (!file || err) break;  // keep draining so the card reader never waits on us
          auto t0 = Clock::now();
          auto r = file->write_all(std::string_view(msg.chunk->data(), msg.chunk->size()));
          if (!r) {
            err = "write failed: " + r.error().words();
            break;
          }
          bytes += msg.chunk->size();
          sinceStart += msg.chunk->size();
          if (sinceStart >= kStartFlushEvery) {
            file->start_flush();
            sinceStart = 0;
          }
          std::lock_guard lock(w->m);
          w->lastActivity = Clock::now();
          if (!w->abandoned) counters->write[w->dest].add(msg.chunk->size(), nanos_since(t0));
          break;
        }
        case Message::Kind::end: {
          if (!err && file && msg.cardOk) {
            if (auto d = file->set_modified(modified); !d) err = "couldn't set the date: " + d.error().words();
          }
          if (!err && !msg.cardOk) err = "stopped: the card couldn't be read";
          std::unique_lock lock(w->m);
          if (err || !file) {
            file.reset();
            report(*w);
            break;
          }
          file->start_flush();
          // Wait for room at the flusher; a flusher stuck in its drive stops the writer here,
          // which the stall limit sees.
          w->cv.wait(lock, [&] { return w->toFlush.size() < kFlushAhead || w->receiverGone; });
          if (w->receiverGone) {
            file.reset();
            break;
          }
          w->toFlush.push_back(Writer::Written{slot, std::move(file), bytes});
          w->lastActivity = Clock::now();
          w->cv.notify_all();
          break;
        }
      }
    }
  } catch (...) {
    std::lock_guard lock(w->m);
    w->crashed = true;
  }
  file.reset();
  std::lock_guard lock(w->m);
  thread_ended(*w, w->writerDone);
}

void flush_files(std::shared_ptr<BatchWriters::Writer> w, RunCounters* counters) {
  using Writer = BatchWriters::Writer;
  try {
    for (;;) {
      Writer::Written item;
      {
        std::unique_lock lock(w->m);
        w->cv.wait(lock, [&] { return !w->toFlush.empty() || w->writerDone || w->receiverGone; });
        if (w->receiverGone) {
          w->toFlush.clear();  // given up: closed unflushed, never reported
          break;
        }
        if (w->toFlush.empty()) break;
        item = std::move(w->toFlush.front());
        w->toFlush.pop_front();
        w->finishing = true;
        w->fileBytes = item.bytes;
        w->lastActivity = Clock::now();
        w->cv.notify_all();
      }
      std::optional<std::string> err;
      auto t0 = Clock::now();
      if (!w->flushedWhole) {
        if (auto f = item.file->flush(); !f) err = "couldn't flush to the drive: " + f.error().words();
      }
      const std::uint64_t ns = nanos_since(t0);
      item.file.reset();
      std::lock_guard lock(w->m);
      w->finishing = false;
      w->lastActivity = Clock::now();
      std::erase(w->begun, item.slot);
      if (!w->abandoned) {
        counters->write[w->dest].add(0, ns);
        w->done.push_back(FileWrite{item.slot, w->dest, err, false});
      }
    }
  } catch (...) {
    std::lock_guard lock(w->m);
    w->crashed = true;
  }
  std::lock_guard lock(w->m);
  thread_ended(*w, w->flusherDone);
}

}  // namespace

struct BesideHasher::State {
  explicit State(Algorithm a) : hasher(a), algorithm(a) {}
  std::mutex m;
  std::condition_variable cv;
  struct Item {
    Chunk chunk;  // none: the end of a file
    std::size_t slot = 0;
    bool keep = false;
  };
  std::deque<Item> queue;
  std::size_t chunks = 0;
  bool closed = false;
  Hasher hasher;
  Algorithm algorithm;
  std::map<std::size_t, std::string> digests;
};

BesideHasher::BesideHasher(Algorithm a) : state_(std::make_shared<State>(a)) {
  try {
    thread_ = std::thread([s = state_] {
      for (;;) {
        State::Item item;
        {
          std::unique_lock lock(s->m);
          s->cv.wait(lock, [&] { return !s->queue.empty() || s->closed; });
          if (s->queue.empty()) return;
          item = std::move(s->queue.front());
          s->queue.pop_front();
          if (item.chunk) --s->chunks;
          s->cv.notify_all();
        }
        if (item.chunk) {
          s->hasher.update(std::string_view(item.chunk->data(), item.chunk->size()));
          continue;
        }
        std::string digest = s->hasher.finish();
        s->hasher = Hasher(s->algorithm);
        if (item.keep) {
          std::lock_guard lock(s->m);
          s->digests[item.slot] = std::move(digest);
        }
      }
    });
  } catch (const std::system_error&) {
    throw engine_fault("Copying to the drives failed unexpectedly.");
  }
}

BesideHasher::~BesideHasher() {
  if (thread_.joinable()) finish();
}

void BesideHasher::add(const Chunk& chunk) {
  std::unique_lock lock(state_->m);
  state_->cv.wait(lock, [&] { return state_->chunks < ChunkQueue::kCapacity; });
  state_->queue.push_back(State::Item{chunk, 0, false});
  ++state_->chunks;
  state_->cv.notify_all();
}

void BesideHasher::end(std::size_t slot, bool keep) {
  std::lock_guard lock(state_->m);
  state_->queue.push_back(State::Item{nullptr, slot, keep});
  state_->cv.notify_all();
}

std::map<std::size_t, std::string> BesideHasher::finish() {
  {
    std::lock_guard lock(state_->m);
    state_->closed = true;
    state_->cv.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(state_->m);
  return std::move(state_->digests);
}

}  // namespace mk
