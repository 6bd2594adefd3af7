#pragma once
// The one way a page call gets its answer.
//
// A Responder may be answered from any thread, exactly once; later answers are
// ignored. The sink that the backend installs carries the answer to the main
// thread itself. A responder dropped without an answer rejects the call, so a
// page promise never hangs on a lost task.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "shell/core/types.hpp"

namespace vexa::shell {

struct Answer {
  enum class Kind { Value, Raw, Error };
  Kind kind = Kind::Value;
  Json json;           // Kind::Value
  Bytes bytes;         // Kind::Raw
  std::string error;   // Kind::Error
};

class Responder {
 public:
  using Sink = std::function<void(Answer)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(Json value) const;
  void resolve_bytes(Bytes bytes) const;
  void reject(std::string error) const;
  void answer(Answer a) const;

  // Whether an answer has been sent already.
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State();
    Sink sink;
    std::atomic<bool> done{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace vexa::shell
