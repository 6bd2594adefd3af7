/*
 * Makes the first process listen for later launches and makes a later one pass on its arguments
 * and end. All of it happens in initialize: claim either connects to a running owner, after which
 * the launch is handed over, or returns an Owner that is started and kept. Received launches go
 * from the owner's thread to the runtime, where the callback runs. Failures of the socket are
 * printed and do not fail the initialization.
 */
#include "shell/plugins/single-instance/single_instance.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "shell/core/app.hpp"
#include "shell/core/context.hpp"
#include "shell/plugins/single-instance/instance_socket.hpp"

namespace vexa::shell {

namespace {

std::string working_directory() {
  std::string buf(4096, '\0');
  for (;;) {
    if (::getcwd(buf.data(), buf.size())) return std::string(buf.c_str());
    // ERANGE means the buffer is too small, so it doubles from 4096 up to 2 MiB before giving up.
    // Any failure gives an empty string, and the launch is still sent.
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::string();
    buf.resize(buf.size() * 2);
  }
}

void diagnostic(const std::string& text) {
  std::fprintf(stderr, "single-instance: %s\n", text.c_str());
  std::fflush(stderr);
}

class SingleInstancePlugin final : public Plugin {
 public:
  SingleInstancePlugin(SecondLaunchCallback callback, SingleInstanceOptions options)
      : callback_(std::move(callback)), options_(std::move(options)) {
    if (!options_.end_second_process) {
      options_.end_second_process = [] {
        // _exit skips the flushing that a normal exit does, so buffered output would be lost
        // without these calls.
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(0);
      };
    }
  }
  ~SingleInstancePlugin() override { stop(); }

  std::string_view name() const override { return "single-instance"; }

  Result<void> initialize(App& app) override {
    // Without a usable socket the program still runs, only without the hand-over.
    auto folder = single_instance::socket_folder(options_.env);
    if (!folder) {
      diagnostic(folder.error());
      return {};
    }
    std::string path = single_instance::socket_path(*folder, app.context().config.identifier);
    auto claim = single_instance::claim(path);
    if (!claim) {
      diagnostic(claim.error());
      return {};
    }
    if (claim->client_fd >= 0) {
      single_instance::Launch launch{app.args(), working_directory()};
      // A failed hand-over is printed, but this process still ends, since another one holds the
      // socket.
      if (auto sent = single_instance::hand_over(claim->client_fd, launch); !sent) diagnostic(sent.error());
      options_.end_second_process();
      return {};
    }
    owner_ = std::move(claim->owner);
    App* a = &app;
    SecondLaunchCallback cb = callback_;
    owner_->start([a, cb](single_instance::Launch launch) {
      if (!cb) return;
      // Moves the callback off the listening thread, which can then accept the next launch. The
      // task holds a plain pointer, so the App must outlive it.
      a->runtime().spawn([a, cb, launch = std::move(launch)]() mutable {
        cb(*a, std::move(launch.args), std::move(launch.cwd));
      });
    });
    return {};
  }

  bool handle(std::string_view, Invocation&) override { return false; }

  void on_exit() override { stop(); }

 private:
  void stop() {
    // Reached from on_exit and again from the destructor; Owner::stop ignores the second call. In
    // a second process owner_ is null.
    if (owner_) owner_->stop();
  }

  SecondLaunchCallback callback_;
  SingleInstanceOptions options_;
  std::unique_ptr<single_instance::Owner> owner_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondLaunchCallback callback, SingleInstanceOptions options) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback), std::move(options));
}

}  // namespace vexa::shell
