#pragma once
// Page calls as the toolkit delivers them: which page called (its true origin, as
// the engine reports it) from which window, the command and its arguments, and a
// responder through which exactly one reply goes back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/files.h"

namespace toolkit {

class App;

// The calling document: a local page of the internal origin, or a remote page with
// its serialised origin ("https://host", "http://127.0.0.1:8000", "null").
struct CallerPage {
  bool local = false;
  std::string origin;
};

// The "bytes" argument of a call that travelled ahead of it as raw bytes (every
// element a valid byte): in memory, or in the hidden file it was written to as it
// arrived (AppDelegate::uploads), which goes when it is dropped unless a command
// has named it.
using UploadedBytes = std::variant<std::vector<unsigned char>, platform::HiddenFile>;

// What a call carries; each form excludes the others.
struct JsonArguments {
  std::string json = "{}";  // the argument object as JSON text
};
// A raw byte payload instead of an argument object.
struct RawPayload {
  std::vector<unsigned char> bytes;
};
// The other arguments as JSON text, with "bytes" absent from it, and "bytes" apart.
struct ArgumentsWithBytes {
  std::string json;
  UploadedBytes bytes;
};
using CallArguments = std::variant<JsonArguments, RawPayload, ArgumentsWithBytes>;

struct InvokeCall {
  std::string command;
  std::string window_label;
  CallerPage page;
  CallArguments arguments;
};

// Sends the one reply of a call. Usable from any thread; a responder dropped
// without a reply rejects the call, so no call is left unanswered.
class Responder {
 public:
  // Takes the reply to the transport: status 200 with the JSON value, or another
  // status with the error text as a JSON string. Runs at most once.
  using Deliver = std::move_only_function<void(int status, std::string body)>;
  explicit Responder(Deliver deliver);
  Responder(Responder&&) noexcept;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  void resolve(std::string json_value);
  void reject(std::string error_text);

 private:
  std::unique_ptr<Deliver> deliver_;
};

// Returns false when the command is unknown (the toolkit then answers
// "Command <name> not found"); otherwise it owns the reply.
using InvokeHandler = std::function<bool(App& app, InvokeCall&& call, Responder& responder)>;

}  // namespace toolkit
