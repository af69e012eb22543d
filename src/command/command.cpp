/*
 * Carries a command's single answer back to its caller and hands decoded arguments to its body.
 * Copies of a responder share one state, so whichever answers first wins for all of them.
 * Arguments are found by a linear search over the decoded entries.
 */
#include "command/command.hpp"

#include <stdexcept>

namespace qv::command {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(Answer a) const {
  // The exchange sets the flag and returns its old value in one atomic step, so only one of two
  // racing threads reaches the sink. A default-built responder has no state and drops the answer.
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(a));
}
void Responder::resolve(Ordered value) const { answer(Answer{true, std::move(value)}); }
void Responder::reject(std::string text) const { answer(Answer{false, Ordered(std::move(text))}); }

ArgList::ArgList(std::initializer_list<Entry> entries) {
  for (const Entry& e : entries) {
    if (e.session) {
      specs_.insert(specs_.end(), {kApiBaseUrl, kToken, kUserId});
    } else {
      specs_.push_back(e.spec);
    }
  }
}

Args::Value& Args::at(std::string_view key) {
  for (auto& [k, v] : values_) {
    if (k == key) return v;
  }
  throw std::out_of_range("no argument `" + std::string(key) + "`");
}

const Args::Value& Args::at(std::string_view key) const { return const_cast<Args*>(this)->at(key); }

std::optional<std::string> Args::opt_text(std::string_view key) {
  auto& v = at(key);
  // The string is moved out of its entry, so each text key should be read once.
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::int64_t> Args::opt_i64(std::string_view key) const {
  const auto& v = at(key);
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return std::nullopt;
}

Session Args::session() { return Session{text(kApiBaseUrl.key), text(kToken.key), i64(kUserId.key)}; }

}  // namespace qv::command
