#include "shell/core/runtime.hpp"

#include <pthread.h>

#include <atomic>

namespace vexa::shell {

namespace {
std::mutex g_poster_mutex;
std::shared_ptr<std::function<void(Task)>> g_poster;
std::atomic<std::thread::id> g_main_id{};
}  // namespace

void set_main_poster(std::function<void(Task)> poster) {
  auto p = poster ? std::make_shared<std::function<void(Task)>>(std::move(poster)) : nullptr;
  std::lock_guard lock(g_poster_mutex);
  g_poster = std::move(p);
  g_main_id = std::this_thread::get_id();
}

bool on_main_thread() { return g_main_id.load() == std::this_thread::get_id(); }

void post_to_main(Task fn) {
  std::shared_ptr<std::function<void(Task)>> poster;
  {
    std::lock_guard lock(g_poster_mutex);
    poster = g_poster;
  }
  if (poster) {
    (*poster)(std::move(fn));
  } else {
    fn();
  }
}

ThreadPool::ThreadPool(std::string name, std::size_t fixed) : name_(std::move(name)), grows_(fixed == 0) {
  for (std::size_t i = 0; i < fixed; ++i) threads_.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  stop();
  join();
}

void ThreadPool::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
}

void ThreadPool::join() {
  // Threads are only added under the lock, and none once the pool stops.
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

void ThreadPool::submit(Task task) {
  // The wake-up happens under the lock: once a submitting thread has let go of
  // the pool, it touches nothing of it, so the pool may end right after the
  // work it handed over has been answered.
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    return;  // the task (and any responder it holds) is dropped outside the lock
  }
  queue_.push_back(std::move(task));
  if (grows_ && idle_ < queue_.size()) threads_.emplace_back([this] { worker_loop(); });
  cv_.notify_one();
}

void ThreadPool::worker_loop() {
  std::string thread_name = name_.substr(0, 15);
  pthread_setname_np(pthread_self(), thread_name.c_str());
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;  // stopping
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

Runtime::~Runtime() {
  workers_.stop();
  blocking_.stop();
  workers_.join();
  blocking_.join();
}

Runtime::Runtime(std::size_t workers)
    : workers_("vexa-worker", workers ? workers : std::max(1u, std::thread::hardware_concurrency())),
      blocking_("vexa-blocking", 0) {}

}  // namespace vexa::shell
