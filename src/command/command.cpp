#include "command/command.hpp"

namespace qv::command {

Responder::Responder(Sink sink) : state_(std::make_shared<State>()) { state_->sink = std::move(sink); }

void Responder::answer(Answer a) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(a));
}
void Responder::resolve(Ordered value) const { answer(Answer{true, std::move(value)}); }
void Responder::reject(std::string text) const { answer(Answer{false, Ordered(std::move(text))}); }

std::optional<std::string> Args::opt_text(std::size_t i) {
  auto& v = values_.at(i);
  if (auto* s = std::get_if<std::string>(&v)) return std::move(*s);
  return std::nullopt;
}

std::optional<std::int64_t> Args::opt_i64(std::size_t i) const {
  const auto& v = values_.at(i);
  if (const auto* n = std::get_if<std::int64_t>(&v)) return *n;
  return std::nullopt;
}

}  // namespace qv::command
