/*
 * Gives a test an application to run a command against, then lets it read back what the command
 * emitted and answered. The constructor makes a fresh folder, offers it as HOME to the directories
 * and puts a listener on the event bus. Events raised by a command reach that listener, which
 * counts them and stores their payloads under a mutex, while the answer travels separately through
 * the future from make_call. Teardown stops the runtime before anything else, because its tasks
 * may still use the other members.
 */
#pragma once
// A small application handle for running the download commands without a
// window: a real runtime, a real event bus whose "download-progress" payloads
// are recorded, and application directories below a private temporary home.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/core/invocation.hpp"

namespace vexa::test {

class FakeApp final : public shell::App {
 public:
  // env: extra variables seen by the directories (HOME is the temporary home
  // unless given). record_progress false only counts the events.
  explicit FakeApp(std::map<std::string, std::string> env = {}, bool record_progress = true)
      : home_(make_home()), env_(with_home(std::move(env), home_)),
        directories_("com.vexa.test", [this](const char* name) -> std::optional<std::string> {
          // Lookups see only env_, so a variable missing there counts as unset whatever the
          // process environment holds.
          auto it = env_.find(name);
          if (it == env_.end()) return std::nullopt;
          return it->second;
        }) {
    events_.listen("download-progress", [this, record_progress](const Json& payload) {
      progress_count_.fetch_add(1, std::memory_order_relaxed);
      if (!record_progress) return;
      std::lock_guard lock(mutex_);
      progress_.push_back(payload);
    });
  }
  ~FakeApp() override {
    // mutex_ and progress_ are declared after runtime_, so without this reset they would be
    // destroyed while tasks could still emit events.
    runtime_.reset();  // waits for detached work before the folder goes
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  const shell::Context& context() const override { return context_; }
  shell::EventBus& events() override { return events_; }
  shell::Runtime& runtime() override { return *runtime_; }
  shell::ResourceTable& resources() override { return resources_; }
  const shell::platform::Directories& directories() const override { return directories_; }
  shell::Window* window(std::string_view) override { return nullptr; }
  std::vector<shell::Window*> windows() override { return {}; }
  shell::Plugin* plugin(std::string_view) override { return nullptr; }
  void exit(int) override {}
  const std::vector<std::string>& args() const override { return args_; }

  const std::string& home() const { return home_; }
  std::string cache_folder() const { return *directories_.app_data() + "/folioport"; }

  // Returns a copy taken under the lock, so the caller can walk it while events keep arriving.
  std::vector<Json> progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  std::uint64_t progress_count() const { return progress_count_.load(std::memory_order_relaxed); }

 private:
  static std::string make_home() {
    // mkdtemp overwrites the six X characters in place, so pattern must be a writable string and
    // afterwards holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "vexa-dl-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return "/nonexistent";
    return pattern;
  }
  static std::map<std::string, std::string> with_home(std::map<std::string, std::string> env,
                                                      const std::string& home) {
    // emplace does not replace an existing key, which is how a HOME passed by the caller wins.
    env.emplace("HOME", home);
    return env;
  }

  // home_, env_ and directories_ must stay in this order, as each one's initializer uses the one
  // before.
  std::string home_;
  std::map<std::string, std::string> env_;
  shell::platform::Directories directories_;
  shell::Context context_;
  shell::EventBus events_;
  std::unique_ptr<shell::Runtime> runtime_ = std::make_unique<shell::Runtime>(4);
  shell::ResourceTable resources_;
  std::vector<std::string> args_{"test"};
  std::mutex mutex_;
  std::vector<Json> progress_;
  std::atomic<std::uint64_t> progress_count_{0};
};

// An invocation whose answer lands in a future.
struct Call {
  shell::Invocation inv;
  std::future<shell::Answer> answer;
};

// The lambda shares ownership of the promise, which therefore outlives this function. Answering
// twice would make set_value throw std::future_error.
inline Call make_call(std::string command, Json payload) {
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  Call c;
  c.answer = promise->get_future();
  c.inv.command = std::move(command);
  c.inv.payload = shell::Payload(std::move(payload));
  c.inv.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
  return c;
}

}  // namespace vexa::test
