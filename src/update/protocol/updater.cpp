/*
 * Takes an update from the configured endpoints to an installed package. create validates the
 * settings once and yields the Updater that the other functions read. check asks the endpoints in
 * turn and yields an Update if a newer version is offered; download fetches its bytes into memory
 * and verifies them; download_and_install puts its own refusals before that download and the
 * install after it. The functions share nothing but the records passed to them, and failures
 * travel as text in std::expected.
 */
#include "update/protocol/updater.h"

#include <new>

#include "update/install/install.h"
#include "update/protocol/endpoint.h"
#include "update/protocol/release.h"
#include "update/protocol/signed_version.h"
#include "update/transport/http.h"
#include "update/verify/minisign.h"
#include "url/url.h"

namespace update {
namespace {

// A release document is a few KiB (a version, notes, a date and one signature of
// about 400 characters per platform); 256 KiB leaves room for long notes, and an
// answer longer than that is no release document.
constexpr std::uint64_t max_release_document = std::uint64_t{256} << 10;

// The server's own reason wins. Without one, 404 becomes "404 Not Found", and a code with no
// standard phrase, such as 599, stays a bare number.
std::string status_text(const HttpHead& head) {
  std::string reason = head.reason.empty() ? std::string(standard_reason(head.status)) : head.reason;
  return std::to_string(head.status) + (reason.empty() ? "" : " " + reason);
}

}  // namespace

std::expected<Updater, std::string> create(const Settings& settings) {
  if (settings.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  // Templates are kept in their parsed form, where placeholders in the path appear
  // percent-encoded; filling them in covers both forms.
  std::vector<std::string> endpoints;
  // One bad endpoint fails the whole creation, even if the others are usable.
  for (const auto& endpoint : settings.endpoints) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return std::unexpected("invalid updater endpoint `" + endpoint + "`: " + parsed.error());
    if (parsed->scheme() != "https")
      return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
    endpoints.emplace_back(parsed->href());
  }
  auto current = parse_version(settings.current_version);
  if (!current) return std::unexpected("invalid current version `" + settings.current_version + "`: " + current.error());
  auto mode = parse_install_mode(settings.install_mode);
  if (!mode) return std::unexpected(mode.error());
  // The copied settings still hold the endpoints as configured; the next statement replaces them
  // with the parsed forms that check fills in.
  Updater updater{settings, std::move(*current), *mode};
  updater.settings.endpoints = std::move(endpoints);
  return updater;
}

std::string user_agent(const Updater& updater) {
  return "vontaro-updater/" + to_string(updater.current);
}

// Goes through the endpoints in order until one gives a usable release document. A transport
// failure, a status outside 2xx or a document parse_release rejects moves on to the next endpoint.
// A 204, an endpoint that is no valid URL once filled in, or a 2xx body that is not JSON ends the
// check at once.
std::expected<std::optional<Update>, std::string> check(const Updater& updater, std::stop_token stop) {
  const Settings& s = updater.settings;
  const EndpointValues values{to_string(updater.current), s.target, s.arch, s.bundle_type};

  // The latest transport or document error, reported if no endpoint succeeds. A status outside 2xx
  // does not set it, so when all endpoints answer 404 the general message is returned.
  std::optional<std::string> remembered;
  std::optional<std::pair<ReleaseDocument, nlohmann::json>> kept;
  // Fixed before the loop, so the endpoints share one allowance: with 120 s, a first endpoint that
  // uses up 100 s leaves 20 s for the rest.
  const HttpRequest::Deadline deadline{std::chrono::steady_clock::now() + std::chrono::seconds(s.check_seconds),
                                       s.check_seconds};
  for (const auto& endpoint : s.endpoints) {
    auto parsed = url::parse(fill_endpoint(endpoint, values));
    if (!parsed) return std::unexpected("invalid updater endpoint: " + parsed.error());
    const std::string url(parsed->href());

    std::string body;
    // The release document is not signed, so a redirect must not leave TLS either.
    auto head = http_get({url, "application/json", user_agent(updater), s.ca_file, true, s.connect_timeout_seconds,
                          s.stall_seconds, max_release_document, stop, deadline},
                         [&body](const HttpHead& h, std::span<const char> chunk) {
                           // Stopping this way still returns the head as a success, which is why
                           // the status is tested again after the call.
                           if (h.status < 200 || h.status > 299) return false;  // its body is never read
                           body.append(chunk.data(), chunk.size());
                           return true;
                         });
    if (!head) {
      remembered = head.error();
      continue;
    }
    // The service's way to say there is nothing newer; it is a final answer, so the remaining
    // endpoints are not asked.
    if (head->status == 204) return std::optional<Update>{};
    if (head->status < 200 || head->status > 299) continue;

    nlohmann::json doc;
    try {
      doc = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(std::string("error decoding response body: ") + e.what());
    }
    auto release = parse_release(doc);
    if (!release) {
      remembered = release.error();
      continue;
    }
    // The raw JSON is kept beside the parsed form because the Update hands it on as received.
    kept.emplace(std::move(*release), std::move(doc));
    break;
  }
  if (!kept) return std::unexpected(remembered.value_or("Could not fetch a valid release JSON from the remote"));

  auto& [release, raw] = *kept;
  // The platform is looked up before the versions are compared, so a document without an entry for
  // this platform is an error even if its version is not newer.
  auto entry = choose_platform(release, platform_keys(s.target, s.arch, s.bundle_type));
  if (!entry) return std::unexpected(entry.error());
  // With 1.4.0 running, 1.4.0 and 1.4.0-rc.1 give no update, while 1.4.1 does.
  if (compare(release.version, updater.current) != std::strong_ordering::greater) return std::optional<Update>{};

  return std::optional<Update>(Update{
      .current_version = to_string(updater.current),
      .version = to_string(release.version),
      .url = entry->url,
      .signature = entry->signature,
      .notes = release.notes,
      .pub_date = release.pub_date,
      .raw = std::move(raw),
  });
}

// The buffer is returned only after the transfer, the signature check and the version match have
// all succeeded; each earlier return drops the bytes received so far.
std::expected<platform::GrowableBuffer, std::string> download(const Updater& updater, const Update& update,
                                                    const ChunkCallback& on_chunk, const EndCallback& on_end,
                                                    std::stop_token stop) {
  // The key and signature are read before the transfer, so a prehashed signature's
  // hash grows with the download instead of costing a second pass at the end.
  auto check = start_signature_check(updater.settings.pubkey, update.signature);
  if (!check) return std::unexpected(check.error());

  platform::GrowableBuffer buffer;
  bool refused = false;
  bool reserved = false;
  const Settings& s = updater.settings;
  // Plain HTTP is not ruled out here as it is in check, because the bytes are verified against the
  // signature afterwards. No deadline is set either, so a large package on a slow line can finish
  // as long as it does not stall.
  auto head = http_get({update.url, "application/octet-stream", user_agent(updater), s.ca_file, false,
                        s.connect_timeout_seconds, s.stall_seconds, s.max_download_bytes, stop},
                       [&](const HttpHead& h, std::span<const char> chunk) {
                         if (h.status < 200 || h.status > 299) {
                           refused = true;
                           return false;
                         }
                         // A refused reservation is not an error: the buffer grows as needed.
                         // The client has already held the length to the download's ceiling.
                         if (!reserved && h.content_length) buffer.reserve(static_cast<std::size_t>(*h.content_length));
                         // Set even when no length was announced, so the reservation is considered
                         // at the first accepted chunk only.
                         reserved = true;
                         // The callback gets the length of this chunk, not a running total; a
                         // caller that shows progress has to add them up.
                         if (on_chunk) on_chunk(chunk.size(), h.content_length);
                         const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(chunk.data()),
                                                                   chunk.size());
                         // Returning false would look like a normal end of the body and leave a
                         // truncated buffer, so a failed append has to throw; deliver_chunk turns
                         // bad_alloc into an error text.
                         if (!buffer.append(bytes)) throw std::bad_alloc();
                         // The check must see the same bytes in the same order as the buffer, so
                         // each chunk goes to both.
                         feed_signature_check(**check, bytes);
                         return true;
                       });
  if (!head) return std::unexpected(head.error());
  // The status is tested again because an error answer without a body never calls the sink, which
  // leaves refused false.
  if (refused || head->status < 200 || head->status > 299)
    return std::unexpected("`Download request failed with status: " + status_text(*head) + "`");
  // Signals that the transfer is over, not that the package is accepted: the signature and version
  // checks still follow and may fail.
  if (on_end) on_end();

  auto comment = finish_signature_check(**check, buffer.bytes());
  if (!comment) return std::unexpected(comment.error());
  auto offered = parse_version(update.version);
  if (!offered) return std::unexpected("invalid offered version `" + update.version + "`: " + offered.error());
  // The trusted comment comes out of the finished signature check, so its version is compared only
  // once the signature has passed.
  if (auto named = check_signed_version(*comment, s.package_name, *offered); !named)
    return std::unexpected(named.error());
  return buffer;
}

std::expected<StartAgain, std::string> download_and_install(const Updater& updater, const Update& update,
                                                            const ChunkCallback& on_chunk, const EndCallback& on_end,
                                                            std::stop_token stop) {
  // The refusals that need no transfer come first, so a build that cannot install or a version
  // that is not newer costs no download.
  if (auto installable = check_installable(updater); !installable) return std::unexpected(installable.error());
  // The check offers only newer versions; an update record from anywhere else must
  // not install an older one either.
  auto offered = parse_version(update.version);
  if (!offered) return std::unexpected("invalid offered version `" + update.version + "`: " + offered.error());
  // An equal version is refused as well, so this path does not reinstall the running one.
  if (compare(*offered, updater.current) != std::strong_ordering::greater)
    return std::unexpected("the offered version " + update.version + " is not newer than the running version " +
                           to_string(updater.current));
  auto bytes = download(updater, update, on_chunk, on_end, stop);
  if (!bytes) return std::unexpected(bytes.error());
  // Reached only with bytes that download has verified.
  return install(updater, update, bytes->bytes(), stop);
}

}  // namespace update
