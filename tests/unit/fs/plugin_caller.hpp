/*
 * Drives a plugin command synchronously from a test. Caller::call builds an Invocation whose
 * responder fulfils a promise, hands it to the plugin and waits on the matching future, so a
 * plugin that answers later from another thread is tested like one that answers at once.
 * Caller::text puts the result through describe, which turns an answer into one string to compare.
 */
#pragma once
// Calls of plugin commands for plugin tests, and small file helpers.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "shell/core/acl.hpp"
#include "shell/core/app.hpp"
#include "shell/core/invocation.hpp"
#include "shell/core/plugin.hpp"

namespace vexa::test {

// The answer of one call, in a compact form for expectations:
// "ok: <json>", "bytes: <text of the bytes>" or "error: <text>".
inline std::string describe(const shell::Answer& a) {
  switch (a.kind) {
    case shell::Answer::Kind::Error: return "error: " + a.error;
    case shell::Answer::Kind::Raw: return "bytes: " + std::string(a.bytes.begin(), a.bytes.end());
    case shell::Answer::Kind::Value: return "ok: " + dump_json(a.json);
  }
  return "?";
}

// Makes one call of a plugin command and waits for its answer.
struct Caller {
  shell::App& app;
  shell::Plugin& plugin;
  const shell::CallScopes* scopes = nullptr;

  shell::Answer call(std::string_view command, shell::Payload payload,
                     std::vector<std::pair<std::string, std::string>> headers = {}) {
    // Shared with the responder's closure, because after a timeout the plugin may still hold the
    // responder; a late answer then fulfils a promise nobody waits for instead of writing to a
    // dead stack frame.
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Invocation inv;
    inv.command = "plugin:" + std::string(plugin.name()) + "|" + std::string(command);
    inv.payload = std::move(payload);
    inv.headers = std::move(headers);
    inv.app = &app;
    inv.scopes = scopes;
    inv.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
    // A false return means the plugin does not know the command, so no answer is awaited.
    if (!plugin.handle(command, inv)) {
      shell::Answer a;
      a.kind = shell::Answer::Kind::Error;
      a.error = "<unknown command>";
      return a;
    }
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      shell::Answer a;
      a.kind = shell::Answer::Kind::Error;
      a.error = "<no answer>";
      return a;
    }
    return future.get();
  }
  std::string text(std::string_view command, shell::Payload payload,
                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    return describe(call(command, std::move(payload), std::move(headers)));
  }
};

// A file that cannot be opened reads as empty text, not as a failure.
inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parent directories are made first, since ofstream creates only the file itself.
inline void write_text(const std::string& path, std::string_view text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace vexa::test
