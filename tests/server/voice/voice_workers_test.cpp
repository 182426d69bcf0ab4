// The voice workers' hand-overs: every task of every stage runs exactly
// once, no task starts before the stage before it has run, the awaited
// stages have run when run_voice_stages returns and every stage when
// wait_for_voice_work does. Tasks of uneven cost (a few slow ones) leave
// threads idle while others hold runs, so that runs are stolen.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/voice/voice_workers.h"

namespace tavrin::test {
namespace {

struct stage_record {
  std::unique_ptr<std::atomic<uint32_t>[]> runs;  // by task
  std::atomic<uint32_t> ran{0};
  std::atomic<uint32_t> early{0};  // tasks started before the stage before it had run
};

// Busy work of `rounds` steps the compiler cannot drop.
uint32_t churn(uint32_t rounds) {
  std::atomic<uint32_t> sink{1};
  for (uint32_t i = 0; i < rounds; ++i) sink.store(sink.load(std::memory_order_relaxed) * 1664525u + 1013904223u,
                                                   std::memory_order_relaxed);
  return sink.load(std::memory_order_relaxed);
}

TEST(VoiceWorkers, EveryTaskRunsOnceStageAfterStageWhateverTheWorkersAndCounts) {
  struct handover_case {
    std::vector<uint32_t> counts;
    uint32_t awaited;
  };
  const std::vector<handover_case> cases = {
      {{1024, 100, 1024}, 2}, {{1, 1, 1}, 1},     {{0, 7, 0, 3}, 2},  {{3000}, 1},
      {{5, 2000, 2}, 3},      {{0, 0}, 2},        {{64, 64, 64, 64}, 0}, {{17, 1, 333}, 3},
  };
  for (uint32_t workers : {1u, 2u, 4u, 7u}) {
    set_voice_worker_count(workers);
    for (uint32_t round = 0; round < 20; ++round)
      for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("workers " + std::to_string(workers) + ", round " + std::to_string(round) + ", case " +
                     std::to_string(c));
        const handover_case& h = cases[c];
        std::vector<stage_record> records(h.counts.size());
        std::vector<voice_stage> stages;
        for (size_t s = 0; s < h.counts.size(); ++s) {
          records[s].runs.reset(new std::atomic<uint32_t>[h.counts[s]]());
          stages.push_back({h.counts[s], [&records, &h, s, round](uint32_t task) {
                              if (s > 0 && records[s - 1].ran.load() != h.counts[s - 1]) ++records[s].early;
                              if ((task + round) % 97 == 0) churn(20000);
                              ++records[s].runs[task];
                              ++records[s].ran;
                            }});
        }
        run_voice_stages(stages, h.awaited);
        for (size_t s = 0; s < h.awaited && s < h.counts.size(); ++s)
          EXPECT_EQ(records[s].ran.load(), h.counts[s]) << "awaited stage " << s;
        wait_for_voice_work();
        for (size_t s = 0; s < h.counts.size(); ++s) {
          EXPECT_EQ(records[s].ran.load(), h.counts[s]) << "stage " << s;
          EXPECT_EQ(records[s].early.load(), 0u) << "stage " << s;
          for (uint32_t t = 0; t < h.counts[s]; ++t) ASSERT_EQ(records[s].runs[t].load(), 1u) << "stage " << s << " task " << t;
        }
      }
  }
  set_voice_worker_count(default_voice_worker_count());
}

}  // namespace
}  // namespace tavrin::test
