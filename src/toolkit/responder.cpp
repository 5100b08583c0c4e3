/*
 * Keeps the one-reply rule through deliver_: while it is set, a reply is owed. Replying empties it
 * before the call, so later replies do nothing, and a moved-from responder stays silent.
 */
#include <utility>

#include "toolkit/invoke.h"
#include "toolkit/json_text.h"

namespace toolkit {

Responder::Responder(Deliver deliver) : deliver_(std::make_unique<Deliver>(std::move(deliver))) {}
Responder::Responder(Responder&&) noexcept = default;
// Answers the call it still holds before taking over the other's.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (deliver_) (*deliver_)(500, json_string("the command ended without a reply"));
    deliver_ = std::move(other.deliver_);
  }
  return *this;
}
Responder::~Responder() {
  if (deliver_) (*std::exchange(deliver_, nullptr))(500, json_string("the command ended without a reply"));
}
void Responder::resolve(std::string json_value) {
  if (deliver_) (*std::exchange(deliver_, nullptr))(200, std::move(json_value));
}
void Responder::reject(std::string error_text) {
  if (deliver_) (*std::exchange(deliver_, nullptr))(500, json_string(error_text));
}

}  // namespace toolkit
