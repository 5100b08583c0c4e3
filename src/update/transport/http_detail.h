#pragma once
// What the system forms of http_get (http_linux.cpp, http_windows.cpp) share. Only
// this folder includes it.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "update/transport/http.h"

namespace update {

// The text without surrounding blanks and line ends.
std::string_view trim_blanks(std::string_view s);

// Hands one chunk of the body to the sink: whether the transfer goes on, or the
// transfer's error when the sink threw.
std::expected<bool, std::string> deliver_chunk(const BodySink& sink, const HttpHead& head, std::span<const char> chunk);

// The error of a 2xx answer whose body is, or is announced to be, longer than the
// request allows; none while `length` fits.
std::optional<std::string> body_over_limit(const HttpRequest& request, const HttpHead& head, std::uint64_t length);

// The transport's words for a transfer past its deadline, when it is.
std::optional<std::string> past_deadline(const HttpRequest& request);

}  // namespace update
