#pragma once
// Page calls as the toolkit delivers them: which page called (its true origin, as
// the engine reports it) from which window, the command and its arguments, and a
// responder through which exactly one reply goes back.

#include <functional>
#include <memory>
#include <optional>
#include <string>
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

struct InvokeCall {
  std::string command;
  std::string window_label;
  CallerPage page;
  std::string json_args = "{}";  // the argument object as JSON text
  // A call made with a raw byte payload instead of an argument object.
  std::optional<std::vector<unsigned char>> raw_payload;
  // The "bytes" argument when the page sent it as raw bytes (every element a valid
  // byte); it is then absent from json_args.
  std::optional<std::vector<unsigned char>> bytes;
  // The same, written into a hidden file as it arrived (AppDelegate::uploads);
  // the file goes when the call is dropped, unless the command has named it.
  std::optional<platform::HiddenFile> bytes_file;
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
