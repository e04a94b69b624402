// A second thread for the fast power sum. A stretch of terms is cut into
// chunks, which the calling thread and the helper claim one at a time and
// map (SumEngine::MapTerms) side by side; whichever thread is faster, or
// gets more of the processor, takes more chunks.
#pragma once

#include <cstdint>
#include <memory>

#include "fast_sum/sum_engine.h"
#include "fast_sum/ulp_count.h"

namespace powersum::fast_sum {

// The most chunks of one stretch.
inline constexpr int kMaxChunks = 64;

class MappingHelper {
 public:
  // Starts the thread; Running() is false when the system would not give
  // one (or this build has no threads). The thread computes under the
  // caller's floating-point environment.
  explicit MappingHelper(const SumEngine& engine);
  ~MappingHelper();  // stops and joins the thread
  MappingHelper(const MappingHelper&) = delete;
  MappingHelper& operator=(const MappingHelper&) = delete;

  bool Running() const;

  // The maps of the terms first … last cut into `chunks` (2 … kMaxChunks)
  // runs of equal length (the last one takes what is left), counted in
  // `binade`, into maps[0 … chunks-1]. Returns when all are done, and the
  // helper has let go of them.
  void MapChunks(std::int64_t first, std::int64_t last, int binade, int chunks, ParityMap* maps);

 private:
  struct Shared;
  std::unique_ptr<Shared> shared_;
};

}  // namespace powersum::fast_sum
