#pragma once
// Threads of the shell.
//
// - The main thread runs the GTK main loop; `post_to_main` is the only way to
//   reach it from another thread.
// - The runtime: a fixed pool of workers (one per core) for task commands.
// - The blocking pool: grows on demand, for blocking reads and file writes
//   that a task hands off.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/result/result.hpp"

namespace vexa::shell {

using Task = std::function<void()>;

// Runs fn on the main thread. The backend installs the poster (GLib's
// g_main_context_invoke); until one is installed, fn runs at once on the
// calling thread, which is what unit tests without a main loop want.
void post_to_main(Task fn);
void set_main_poster(std::function<void(Task)> poster);
// Whether the calling thread is the main thread (the one that installed the poster).
bool on_main_thread();

class ThreadPool {
 public:
  // fixed > 0: that many threads; fixed == 0: grows on demand (idle threads stay for reuse).
  ThreadPool(std::string name, std::size_t fixed);
  ~ThreadPool();

  // Stops taking tasks (later ones are dropped) and wakes every thread; the
  // queued tasks still run. join() then waits for the threads.
  void stop();
  void join();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(Task task);

 private:
  void worker_loop();
  std::string name_;
  bool grows_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  explicit Runtime(std::size_t workers = 0);  // 0: one per core
  // Both pools stop before either is joined, so no thread of one pool hands
  // work to the other after it is gone.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts a task on a worker; does not wait.
  void spawn(Task task) { workers_.submit(std::move(task)); }
  // Starts blocking work on the blocking pool; does not wait.
  void spawn_blocking(Task task) { blocking_.submit(std::move(task)); }

  // Runs work on the blocking pool, then `then` on a worker with its result
  // (a Result<T>, T being what work returns), so the waiting task does not hold
  // a worker meanwhile. When work ends without an answer (an exception
  // escaped), `then` receives the failure text instead.
  template <class T, class Work, class Then>
  void blocking_then(Work work, Then then) {
    blocking_.submit([this, work = std::move(work), then = std::move(then)]() mutable {
      Result<T> result = fail("the blocking task ended without an answer");
      try {
        result = Result<T>(tl::in_place, work());
      } catch (const std::exception& e) {
        result = fail(std::string("the blocking task panicked: ") + e.what());
      } catch (...) {
        result = fail("the blocking task panicked");
      }
      workers_.submit([then = std::move(then), result = std::move(result)]() mutable { then(std::move(result)); });
    });
  }

 private:
  ThreadPool workers_;
  ThreadPool blocking_;
};

}  // namespace vexa::shell
