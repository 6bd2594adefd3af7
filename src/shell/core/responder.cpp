/*
 * Packs a value, raw bytes or an error into one Answer and lets a single atomic flag pick the one
 * that reaches the sink.
 */
#include "shell/core/responder.hpp"

namespace vexa::shell {

Responder::State::~State() {
  if (!done.exchange(true) && sink) {
    Answer a;
    a.kind = Answer::Kind::Error;
    a.error = "the command ended without an answer";
    sink(std::move(a));
  }
}

// The exchange tests and sets in one step, so of two threads answering at once, one finds false
// and goes on.
void Responder::answer(Answer a) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(a));
}

void Responder::resolve(Json value) const {
  Answer a;
  a.kind = Answer::Kind::Value;
  a.json = std::move(value);
  answer(std::move(a));
}

void Responder::resolve_bytes(Bytes bytes) const {
  Answer a;
  a.kind = Answer::Kind::Raw;
  a.bytes = std::move(bytes);
  answer(std::move(a));
}

void Responder::reject(std::string error) const {
  Answer a;
  a.kind = Answer::Kind::Error;
  a.error = std::move(error);
  answer(std::move(a));
}

}  // namespace vexa::shell
