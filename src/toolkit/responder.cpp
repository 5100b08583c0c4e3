#include <cstdio>
#include <utility>

#include "toolkit/invoke.h"

namespace toolkit {
namespace {

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

Responder::Responder(Deliver deliver) : deliver_(std::make_unique<Deliver>(std::move(deliver))) {}
Responder::Responder(Responder&&) noexcept = default;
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
