/*
 * Runs blocking work and command answers through their success and failure paths, with promises
 * carrying each outcome back to the test thread.
 */
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

#include "shell/core/responder.hpp"
#include "shell/core/runtime.hpp"

using namespace vexa;
using namespace vexa::shell;

TEST(Runtime, BlockingThenHandsResultOrFailureToAWorker) {
  Runtime rt(2);
  std::promise<Result<int>> got;
  rt.blocking_then<int>([] { return 41 + 1; }, [&](Result<int> r) { got.set_value(std::move(r)); });
  auto r = got.get_future().get();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 42);

  std::promise<Result<int>> failed;
  // The lambda only throws, so its return type must be written out; deduction would give void
  // instead of int.
  rt.blocking_then<int>([]() -> int { throw std::runtime_error("disk on fire"); },
                        [&](Result<int> r2) { failed.set_value(std::move(r2)); });
  auto f = failed.get_future().get();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "the blocking task panicked: disk on fire");
}

TEST(Runtime, BlockingPoolGrowsSoBlockedTasksDoNotStarveOthers) {
  Runtime rt(1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> done{0};
  // Eight tasks stay parked on the gate, which opens only after the ninth has had up to five
  // seconds to run.
  for (int i = 0; i < 8; ++i) rt.spawn_blocking([gate, &done] { gate.wait(); ++done; });
  std::promise<void> ran;
  rt.spawn_blocking([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  release.set_value();
}

TEST(Responder, AnswersOnceAndRejectsWhenDropped) {
  std::vector<Answer> answers;
  {
    Responder r([&](Answer a) { answers.push_back(std::move(a)); });
    r.resolve(1);
    // The first answer wins: this late rejection adds nothing to the list.
    r.reject("late");
  }
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].kind, Answer::Kind::Value);
  {
    Responder r([&](Answer a) { answers.push_back(std::move(a)); });
    // Both copies share one pending answer, so dropping them takes the list from 1 to 2, not 3.
    Responder copy = r;
  }
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].kind, Answer::Kind::Error);
  EXPECT_EQ(answers[1].error, "the command ended without an answer");
}
