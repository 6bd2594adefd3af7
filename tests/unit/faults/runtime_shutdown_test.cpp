// Ending the runtime right after a task's last answer, as every command test
// (and the program at exit) does. A worker that has just handed work to the
// blocking pool may still be inside that pool's submit() when the answer
// arrives; destroying the runtime then must not pull the pool out from under
// it. ThreadSanitizer reports the race when it is there; run under VEXA_TSAN.

#include <gtest/gtest.h>

#include <future>

#include "shell/core/runtime.hpp"

namespace {

TEST(RuntimeShutdown, DestroyedRightAfterTheLastAnswer) {
  for (int round = 0; round < 1000; ++round) {
    std::promise<int> answered;
    auto answer = answered.get_future();
    {
      vexa::shell::Runtime runtime(2);
      // A task on a worker hands blocking work on, whose continuation answers:
      // the shape of download_file_to_memory.
      runtime.spawn([&runtime, &answered] {
        runtime.blocking_then<int>([] { return 7; },
                                   [&answered](vexa::Result<int> r) { answered.set_value(r ? *r : -1); });
      });
      ASSERT_EQ(answer.get(), 7);
    }  // the runtime ends here, at once
  }
}

}  // namespace
