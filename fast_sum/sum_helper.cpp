#include "fast_sum/sum_helper.h"

#include <cfenv>
#include <cstdint>
#include <exception>
#include <memory>

#include "fast_sum/sum_engine.h"
#include "fast_sum/ulp_count.h"
#include "platform/ending.h"

// A C++ library without threads (MinGW's win32 thread model before GCC 13),
// or a build told so, leaves the helper out; the sum then runs on the
// calling thread alone.
#if (!defined(__GLIBCXX__) || defined(_GLIBCXX_HAS_GTHREADS)) && !defined(POWERSUM_NO_HELPER_THREAD)
#define POWERSUM_HELPER_THREAD 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace powersum::fast_sum {

#if defined(POWERSUM_HELPER_THREAD)

struct MappingHelper::Shared {
  struct Job {
    std::uint32_t generation = 0;
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t chunk_length = 0;
    int chunks = 0;
    int binade = 0;
    ParityMap* maps = nullptr;
  };

  explicit Shared(const SumEngine& engine) : engine(engine) { std::fegetenv(&environment); }

  // The next chunk of `job` to map, or -1 when none is left. The ticket
  // holds the stretch's generation above the chunk number, so a thread that
  // comes late to a stretch already done takes nothing of the next one.
  int Claim(const Job& job) {
    std::uint64_t ticket = next_ticket.load();
    for (;;) {
      const auto chunk = static_cast<int>(ticket & 0xFFFFFFFF);
      if ((ticket >> 32) != job.generation || chunk >= job.chunks) return -1;
      if (next_ticket.compare_exchange_weak(ticket, ticket + 1)) return chunk;
    }
  }

  // Claims and maps chunks of `job` until none is left.
  void Work(const Job& job) {
    for (int chunk; (chunk = Claim(job)) >= 0;) {
      const std::int64_t first = job.first + chunk * job.chunk_length;
      const std::int64_t last = chunk + 1 == job.chunks ? job.last : first + job.chunk_length - 1;
      const ParityMap map = engine.MapTerms(first, last, job.binade);
      {
        const std::lock_guard lock(mutex);
        job.maps[chunk] = map;
        ++finished;
      }
      done.notify_one();
    }
  }

  void Serve() {
    // The requests to end the run (Ctrl+C, kill) never come here: the
    // thread is born with them kept away, as every thread after the
    // ending's start. A fault here is reported like one on the calling
    // thread, its stack overflow included.
    const platform::ThreadFaultStack fault_stack;
    std::fesetenv(&environment);
    std::unique_lock lock(mutex);
    std::uint32_t seen = 0;
    for (;;) {
      wake.wait(lock, [&] { return stopping || job.generation != seen; });
      if (stopping) return;
      seen = job.generation;
      const Job current = job;
      lock.unlock();
      Work(current);
      lock.lock();
    }
  }

  const SumEngine& engine;
  std::fenv_t environment;
  std::atomic<std::uint64_t> next_ticket{0};
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  // Under the mutex:
  bool stopping = false;
  Job job;
  int finished = 0;  // chunks of the current stretch mapped
  std::thread thread;
};

MappingHelper::MappingHelper(const SumEngine& engine) {
  // No thread, or no memory for one, only costs speed: the sum then runs on
  // the calling thread alone, and nothing is reported.
  try {
    shared_ = std::make_unique<Shared>(engine);
    shared_->thread = std::thread([shared = shared_.get()] { shared->Serve(); });
  } catch (const std::exception&) {
    shared_.reset();
  }
}

MappingHelper::~MappingHelper() {
  if (!shared_) return;
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_one();
  shared_->thread.join();
}

bool MappingHelper::Running() const { return shared_ != nullptr; }

void MappingHelper::MapChunks(std::int64_t first, std::int64_t last, int binade, int chunks,
                              ParityMap* maps) {
  Shared& shared = *shared_;
  Shared::Job job{
      shared.job.generation + 1, first, last, (last - first + 1) / chunks, chunks, binade, maps};
  {
    const std::lock_guard lock(shared.mutex);
    shared.job = job;
    shared.finished = 0;
    shared.next_ticket.store(std::uint64_t{job.generation} << 32);
  }
  shared.wake.notify_one();
  shared.Work(job);
  // The chunks the helper has claimed may still be under way.
  std::unique_lock lock(shared.mutex);
  shared.done.wait(lock, [&] { return shared.finished == chunks; });
}

#else

struct MappingHelper::Shared {};

MappingHelper::MappingHelper(const SumEngine&) {}
MappingHelper::~MappingHelper() = default;
bool MappingHelper::Running() const { return false; }
void MappingHelper::MapChunks(std::int64_t, std::int64_t, int, int, ParityMap*) {}

#endif

}  // namespace powersum::fast_sum
