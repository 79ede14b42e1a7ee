/*
 * Performs an HTTP GET in which redirects are followed by hand, so that every address passes the
 * policy before it is contacted. Each pass of the loop makes one request with a fresh Hop, whose
 * callbacks read the head, then either record a redirect, record a reason to stop, or pass the
 * body to the caller's hooks. The loop reads those records before curl's own result, since a
 * callback can end a transfer only by making curl fail. One deadline and one list of visited
 * addresses span all hops.
 */
#include "net/guarded_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "platform/environment.h"
#include "util/text.h"

namespace morvek {
namespace {

using EasyHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using UrlHandle = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using StringList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

void ensure_curl_ready() {
  // curl must be initialised once before any handle exists; a function-local static makes
  // the first caller do it while others wait.
  static const CURLcode ready = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)ready;
}

// For outcomes decided on this side: the address policy, the size limit or a hook that said no.
std::unexpected<TransferError> refused(std::string message) {
  return std::unexpected(TransferError{TransferError::Kind::refused, std::move(message)});
}

// For failures of the connection or of curl itself, including running out of time.
std::unexpected<TransferError> transport(std::string message) {
  return std::unexpected(TransferError{TransferError::Kind::transport, std::move(message)});
}

// Other 3xx codes, such as 304, are treated as final responses even if they carry a Location.
bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Line ends are stripped only at the back. The header callback depends on this: the blank line
  // that closes a head arrives as CR LF and must become empty.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// A declared length too large to represent is as good as infinite for the limit.
std::optional<std::uint64_t> parse_content_length(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    // A sign, an inner space or a list such as "5, 5" makes the whole value unusable rather than
    // partly read.
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With value 1844674407370955161, digit
    // 5 still fits and gives the 64-bit maximum, while digit 6 returns the maximum as a cap.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
      return std::numeric_limits<std::uint64_t>::max();
    value = value * 10 + digit;
  }
  return value;
}

// The Location of a redirect taken against the address that answered; none when it cannot
// be made into an absolute URL, in which case the response is final.
std::optional<ParsedUrl> resolve_location(const ParsedUrl& base, const std::string& location) {
  UrlHandle handle(curl_url(), &curl_url_cleanup);
  if (!handle ||
      curl_url_set(handle.get(), CURLUPART_URL, base.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK ||
      curl_url_set(handle.get(), CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::nullopt;
  char* joined = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK) return std::nullopt;
  // The string was allocated by curl and has to be released with curl_free, also when parsing
  // fails.
  const std::unique_ptr<char, decltype(&curl_free)> owned(joined, &curl_free);
  auto next = parse_url(owned.get());
  if (!next) return std::nullopt;
  return std::move(*next);
}

// What one hop's callbacks learn and decide.
struct Hop {
  // Holds references only, so the request, the hooks and the address must stay alive and unchanged
  // while curl is running this hop.
  Hop(const TransferRequest& request, const TransferHooks& hooks, const ParsedUrl& url)
      : request(request), hooks(hooks), url(url) {}

  const TransferRequest& request;
  const TransferHooks& hooks;
  const ParsedUrl& url;

  // The response being read; reset by each status line, interim responses included.
  int status = 0;
  std::optional<std::uint64_t> content_length;
  bool chunked = false;
  std::optional<std::string> content_type;
  std::optional<std::string> location;

  // Set once the head that counts is complete. Until then body bytes are refused, and from then on
  // further header lines are ignored.
  bool final_head = false;
  std::optional<ParsedUrl> redirect;
  // Why a callback ended the transfer. Curl reports just a generic write error in that case, so
  // the real reason is kept here.
  std::optional<TransferError> stop;
  // Never exceeds max_body_bytes, which is what keeps the subtraction in the body callback from
  // wrapping below zero.
  std::uint64_t received_bytes = 0;
  ResponseHead head;

  // Clears everything first, so that fields of an interim response cannot leak into the one that
  // follows.
  void begin_response(std::string_view status_line) {
    status = 0;
    content_length.reset();
    chunked = false;
    content_type.reset();
    location.reset();
    const std::size_t space = status_line.find(' ');
    if (space == std::string_view::npos) return;
    // Reads up to three characters after the first space: "HTTP/1.1 404 Not Found" goes through 4
    // and 40 to 404. A non-digit leaves status 0, which is neither interim nor a redirect.
    for (const char c : status_line.substr(space + 1, 3)) {
      if (c < '0' || c > '9') {
        status = 0;
        return;
      }
      status = status * 10 + (c - '0');
    }
  }

  void take_header(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equals_ignoring_ascii_case(name, "content-length")) {
      // Of several lengths the largest counts, so that none can slip past the limit.
      const auto length = parse_content_length(value);
      // Lengths of 100 and 900 leave 900 in either order. A value that cannot be parsed changes
      // nothing.
      if (length) content_length = std::max(content_length.value_or(0), *length);
    } else if (equals_ignoring_ascii_case(name, "transfer-encoding")) {
      // Once seen it stays set, so a later transfer-encoding line without the word cannot undo it.
      chunked = chunked || value.find("chunked") != std::string_view::npos;
    } else if (equals_ignoring_ascii_case(name, "content-type")) {
      content_type = std::string(value);
    } else if (equals_ignoring_ascii_case(name, "location")) {
      location = std::string(value);
    }
  }

  // false stops the transfer.
  bool end_of_headers() {
    // Interim responses are skipped, and the next status line starts over.
    if (status >= 100 && status < 200) return true;
    if (is_redirect_status(status) && location) {
      redirect = resolve_location(url, *location);
      // Stopping here means the body of a redirect is never read. If the location could not be
      // resolved, the response falls through and is handled as final.
      if (redirect) return false;
    }
    final_head = true;
    head.status = status;
    head.final_url = url.text;
    // With chunked encoding the declared length does not describe the body, so it is dropped and
    // only the running count enforces the limit.
    head.content_length = chunked ? std::nullopt : content_length;
    head.content_type = content_type;
    if (hooks.on_head) {
      // The hook goes first, so its verdict on the status wins over the size message.
      if (Status checked = hooks.on_head(head); !checked) {
        stop = TransferError{TransferError::Kind::refused, checked.error()};
        return false;
      }
    }
    if (head.content_length && *head.content_length > request.max_body_bytes) {
      stop = TransferError{TransferError::Kind::refused, request.too_large_message};
      return false;
    }
    // Called only for an accepted head, so any length the hook sees is within the limit.
    if (hooks.on_body_start) hooks.on_body_start(head);
    return true;
  }

  // Curl delivers one complete header line per call. Returning anything other than the length
  // received aborts the transfer.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    // Trailers of a chunked body arrive here too, after the head has been handled.
    if (hop.final_head) return length;
    const std::string_view line = trim(std::string_view(data, length));
    if (line.starts_with("HTTP/")) {
      hop.begin_response(line);
    } else if (line.empty()) {
      if (!hop.end_of_headers()) return 0;
    } else {
      hop.take_header(line);
    }
    return length;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const std::size_t length = size * count;
    if (!hop.final_head) return 0;
    // Written as a subtraction so that the sum can never overflow.
    if (length > hop.request.max_body_bytes - hop.received_bytes) {
      // A body of exactly the limit passes. With a limit of 10 and 8 bytes received, a chunk of 2
      // is accepted and a chunk of 3 stops here, before the hook sees any of it.
      hop.stop = TransferError{TransferError::Kind::refused, hop.request.too_large_message};
      return 0;
    }
    hop.received_bytes += length;
    if (hop.hooks.on_chunk) {
      if (Status taken = hop.hooks.on_chunk(std::string_view(data, length)); !taken) {
        hop.stop = TransferError{TransferError::Kind::refused, taken.error()};
        return 0;
      }
    }
    return length;
  }
};

}  // namespace

// Blocks until a final response has been read in full, or fails with the first error. Hooks run on
// the calling thread, and chunks already handed over are not taken back if the transfer fails
// later.
std::expected<ResponseHead, TransferError> run_guarded_transfer(const ParsedUrl& url,
                                                                const TransferRequest& request,
                                                                const TransferHooks& hooks) {
  const RedirectPolicy& rule = request.redirect_policy;
  // Covers the first address only; later ones are checked in the loop as redirects.
  if (!url_allowed_by_policy(rule.policy(), url, rule.repository())) return refused(rule.message());

  ensure_curl_ready();
  // The handle refers to the list until it is cleaned up, so the list goes after it.
  StringList connect_to(nullptr, &curl_slist_free_all);
  for (const std::string& entry : request.connect_to) {
    // Append returns the head of the list, or null with the old list intact and still owned. On
    // success ownership is released before the reset, because resetting directly would free the
    // nodes just extended.
    curl_slist* appended = curl_slist_append(connect_to.get(), entry.c_str());
    if (!appended) return transport(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    (void)connect_to.release();
    connect_to.reset(appended);
  }
  // One handle serves every hop, which lets curl reuse an open connection when a redirect stays on
  // the same host.
  EasyHandle easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return transport(curl_easy_strerror(CURLE_FAILED_INIT));
  const std::optional<std::string> ca_file = platform::env_var("SSL_CERT_FILE");
  char error_text[CURL_ERROR_SIZE];
  if (connect_to) curl_easy_setopt(easy.get(), CURLOPT_CONNECT_TO, connect_to.get());

  // Fixed once, so redirects cannot stretch the total. With 12 seconds allowed and 5 spent on the
  // first hop, the second gets about 7000 milliseconds.
  const auto deadline = std::chrono::steady_clock::now() + request.total_timeout;
  // Starts with the original address, so the redirect check also sees a hop that leads back to the
  // beginning.
  std::vector<std::string> requested = {url.text};
  ParsedUrl current = url;
  for (;;) {
    // Rounded up because curl reads a timeout of 0 as no limit: 0.4 milliseconds left becomes 1,
    // and an expired deadline is caught just below.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) return transport(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));

    Hop hop(request, hooks, current);
    // Emptied for each hop, so that text from an earlier request is not reported and an empty
    // buffer selects curl's general message.
    error_text[0] = '\0';
    CURL* h = easy.get();
    curl_easy_setopt(h, CURLOPT_URL, current.text.c_str());
    // Only the scheme the policy just accepted may be spoken on this hop.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, current.scheme.c_str());
    // Curl must not follow redirects itself, or the next address would be contacted without
    // passing the policy.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    if (request.stall_timeout.count() > 0) {
      // Fewer than one byte a second over the whole span: nothing is arriving.
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
    }
    // Keeps curl from using signals for timeouts, which would affect the whole multi-threaded
    // process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
    // Without this a proxy's reply to CONNECT would reach the header callback, and its 200 would
    // be taken for the final head.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Hop::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Hop::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &hop);
    // libcurl does not read SSL_CERT_FILE itself; tests point it at their own authority.
    if (ca_file && !ca_file->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());

    const CURLcode result = curl_easy_perform(h);
    // Has to come before the result check, which would otherwise hide the reason behind a write
    // error.
    if (hop.stop) return std::unexpected(std::move(*hop.stop));
    if (hop.redirect) {
      // The new address is compared with the list before it is added, so it does not meet itself
      // there.
      if (Status allowed = rule.check_redirect_hop(*hop.redirect, requested); !allowed)
        return refused(allowed.error());
      requested.push_back(hop.redirect->text);
      // The hop's reference to the current address is no longer read at this point, so replacing
      // it is allowed.
      current = std::move(*hop.redirect);
      continue;
    }
    if (result != CURLE_OK)
      return transport(error_text[0] != '\0' ? error_text : curl_easy_strerror(result));
    // Curl can report success although no final head was completed, and the caller must not
    // receive an empty head as a response.
    if (!hop.final_head) return transport(curl_easy_strerror(CURLE_GOT_NOTHING));
    return hop.head;
  }
}

}  // namespace morvek
