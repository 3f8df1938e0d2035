/*
 * Runs HTTP requests through libcurl while the caller's dial function makes the connections. Each
 * hop takes a handle from a pool keyed by scheme, host and port, sets it up afresh, and gives it
 * back after success or destroys it after failure. Redirects are followed here rather than by
 * curl, so that every hop passes through the proxy choice, the dial and the shared deadline. The
 * callbacks reach the hop's state through a Transfer on the stack, where they also leave the
 * errors that curl could not carry.
 */
#include "pkg/network/httputil/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "pkg/network/httputil/counter.h"
#include "pkg/network/httputil/handle_pool.h"
#include "pkg/network/httputil/proxy.h"
#include "pkg/network/httputil/url.h"
#include "pkg/strings/quote/quote.h"

namespace httputil {
namespace {

using Clock = std::chrono::steady_clock;

// Eleven requests at most: the first and ten redirects. If the eleventh answer redirects as well,
// the request fails.
constexpr int kMaxRedirects = 10;
constexpr std::size_t kRedirectBodyCap = 4096;
constexpr std::size_t kErrorTextCap = 512;

// Initialises curl once per process, however many clients are made and from whichever threads.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The limit of a connect, TCP and TLS together: curl's built-in one when the
// limits give none.
constexpr std::chrono::milliseconds kDefaultConnectLimit{300000};

std::chrono::milliseconds ConnectLimit(const Limits& limits) {
  return limits.connect_timeout.count() > 0 ? limits.connect_timeout : kDefaultConnectLimit;
}

// The earlier of an optional deadline and a deadline.
Clock::time_point earliest(std::optional<Clock::time_point> a, Clock::time_point b) {
  return a ? std::min(*a, b) : b;
}

// Codes such as 300 and 304 are not in the set, so they reach the caller as ordinary responses.
// WriteBody and Do must agree on this set, or a body would be held back and never delivered.
bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "Get", "Post": the method as the client's error texts name it.
std::string MethodWord(std::string_view method) {
  std::string out;
  for (char c : method) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (!out.empty()) out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// curl returns the list's head, which is the same pointer once the list has entries, so the old
// one is released before reset; otherwise reset would free the list it is about to keep. On
// failure curl returns null and the list stays as it was.
void Append(Slist& list, const std::string& line) {
  curl_slist* l = curl_slist_append(list.get(), line.c_str());
  if (l != nullptr) {
    (void)list.release();
    list.reset(l);
  }
}

// One hop of a request: what the callbacks need while curl runs it.
struct Transfer {
  const DialFunc* dial = nullptr;
  DialContext ctx;
  std::string host;
  std::string port;
  const BodySink* sink = nullptr;
  CURL* handle = nullptr;
  Response response;
  bool status_known = false;
  bool redirect = false;
  std::string redirect_body;
  std::optional<errors::Error> dial_error;
  std::optional<errors::Error> sink_error;
};

// The address curl offers is ignored and the URL's host and port are dialled. A failure is stored,
// because the return value can only say that there is no socket. After success curl owns the
// descriptor and closes it.
curl_socket_t OpenSocket(void* clientp, curlsocktype /*purpose*/, curl_sockaddr* /*address*/) {
  auto* t = static_cast<Transfer*>(clientp);
  auto conn = (*t->dial)(t->ctx, "tcp", JoinHostPort(t->host, t->port));
  if (!conn) {
    t->dial_error = conn.error();
    return CURL_SOCKET_BAD;
  }
  return static_cast<curl_socket_t>(conn->Release());
}

int SocketOptions(void* /*clientp*/, curl_socket_t /*fd*/, curlsocktype /*purpose*/) {
  return CURL_SOCKOPT_ALREADY_CONNECTED;  // the dial function connected it
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* userdata) {
  auto* t = static_cast<Transfer*>(userdata);
  const std::size_t n = size * count;
  // The status is read at the first chunk, as the headers are complete by then, and kept for the
  // later ones.
  if (!t->status_known) {
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &t->response.status);
    t->redirect = IsRedirect(t->response.status);
    t->status_known = true;
  }
  if (t->redirect) {
    // Kept in case the redirect has no target and becomes the response.
    std::size_t room = kRedirectBodyCap - std::min(kRedirectBodyCap, t->redirect_body.size());
    t->redirect_body.append(data, std::min(room, n));
    // The full count is returned even when part was dropped, since curl takes a smaller one as a
    // write error. With 4000 bytes held and a chunk of 500, 96 are kept and 500 reported.
    return n;
  }
  if (auto st = (*t->sink)(t->response, std::string_view(data, n)); !st) {
    t->sink_error = st.error();
    // A count other than n makes curl stop the transfer; Do then returns the stored error instead
    // of curl's.
    return 0;
  }
  return n;
}

// A non-zero result makes curl abort, which is how a cancel reaches a transfer that is already
// running.
int Progress(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(clientp)->ctx.Cancelled() ? 1 : 0;
}

}  // namespace

struct Client::State {
  DialFunc dial;
  ProxyFunc proxy;
  Limits limits;
  HandlePool pool;
  State(DialFunc d, ProxyFunc p, Limits l, IdleLimits idle)
      : dial(std::move(d)), proxy(std::move(p)), limits(l), pool(idle.max_idle, idle.max_idle_per_host) {}
};

Client::Client(DialFunc dial, ProxyFunc proxy, Limits limits, IdleLimits idle)
    : state_(std::make_unique<State>(std::move(dial), std::move(proxy), limits, idle)) {
  GlobalInit();
}

Client::~Client() = default;

errors::Result<Response> Client::Do(const Request& request, const BodySink& sink) const {
  std::string method = request.method;
  for (char& c : method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string url = request.url;
  std::string body = request.body;
  std::optional<Clock::time_point> deadline;
  // Set once before the loop, so all redirects share the one time limit. The clock is steady, so
  // changes to the system time do not move it.
  if (request.time_limit) deadline = Clock::now() + *request.time_limit;

  for (int hop = 0; hop <= kMaxRedirects; ++hop) {
    // Captures method and URL by reference, so the text names the hop that failed rather than the
    // original request.
    auto fail = [&](const errors::Error& cause) {
      return errors::Fail(cause.Wrap(fmt::format("{} {}", MethodWord(method), quote::Quote(url))));
    };
    auto parsed = ParseUrl(url);
    if (!parsed) return fail(parsed.error());
    const std::string key = fmt::format("{}://{}", parsed->scheme, JoinHostPort(parsed->host, parsed->port));
    CURL* h = state_->pool.Acquire(key);
    if (h == nullptr) return fail(errors::Error("could not create a transfer"));
    // Clears the options left by the previous use, including pointers to a Transfer that is gone,
    // but keeps the handle's live connection, which is the point of pooling it.
    curl_easy_reset(h);

    const Limits& lim = state_->limits;
    const std::chrono::milliseconds connect_limit = ConnectLimit(lim);
    Transfer t;
    t.dial = &state_->dial;
    // The dial runs inside curl's connect, where curl's own limit cannot end
    // it: it gets the same limit, counted from just before curl starts its
    // count, so that a connect that is never answered ends with the dial's
    // error and the TLS handshake has what the dial left.
    t.ctx = DialContext{earliest(deadline, Clock::now() + connect_limit), request.cancel};
    t.host = parsed->host;
    t.port = parsed->port;
    t.sink = &sink;
    t.handle = h;
    t.response.url = url;

    // curl's own resolution is bypassed: the dial function picks the address.
    Slist connect_to;
    // Empty host and port match any target, and the empty last part keeps the port. The numeric
    // address spares curl a DNS lookup, while the Host header and the TLS name still come from the
    // URL.
    Append(connect_to, "::127.0.0.1:");
    Slist headers;
    for (const Header& header : request.headers) {
      Append(headers, fmt::format("{}: {}", header.name, header.value));
    }
    // A header name without a value removes curl's own: no "Expect: 100-continue" is sent, so
    // uploads do not wait for an interim answer.
    Append(headers, "Expect:");
    char errbuf[CURL_ERROR_SIZE] = {};
    std::optional<std::string> proxy = state_->proxy ? state_->proxy(url) : std::nullopt;

    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for its timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.get());
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, &t);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, SocketOptions);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    // Progress is called only when this is 0; without it a cancel would go unnoticed during the
    // transfer.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, Progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_limit.count()));
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, lim.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(lim.low_speed_time.count()));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!lim.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, lim.ca_file.c_str());
    // curl unpacks gzip before calling WriteBody, so sinks, and the size limit of DoBuffered, see
    // unpacked bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));  // no HTTP/2
    // An empty string turns proxies off; leaving the option unset would let curl take one from
    // environment variables.
    curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->c_str() : "");
    curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // At least 1, because curl reads 0 as no limit: a deadline that has just passed must time
      // out at once.
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(left.count())));
    }
    if (method == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
      if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
      // curl does not copy these bytes, so body has to stay unchanged until the transfer is over.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    CURLcode rc = curl_easy_perform(h);
    // The callbacks' pointers die with this hop.
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    // The order picks the most telling cause: an error from the sink goes back as it is, without
    // method and URL, then the dial's error, then a cancel, and only then curl's own text.
    if (rc != CURLE_OK) {
      curl_easy_cleanup(h);  // its connection is in an unknown state
      if (t.sink_error) return errors::Fail(*t.sink_error);
      if (t.dial_error) return fail(*t.dial_error);
      if (t.ctx.Cancelled()) return fail(errors::Error("operation was canceled"));
      return fail(errors::Error(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc)));
    }
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.response.status);
    char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    std::optional<std::string> next;
    // The location, already made absolute by curl, belongs to the handle and is copied before the
    // handle goes back to the pool.
    if (IsRedirect(t.response.status) && location != nullptr) next = location;
    state_->pool.Release(key, h);

    if (!next) {
      // A redirect without a target is the final response, so its held body, at most 4096 bytes,
      // is delivered now.
      if (IsRedirect(t.response.status) && !t.redirect_body.empty()) {
        ZARVO_RETURN_IF_ERROR(sink(t.response, t.redirect_body));
      }
      return t.response;
    }
    // Only redirects get here, so this means 301, 302 and 303: a POST goes on as a GET without
    // body. After 307 and 308 method and body are sent again, and HEAD stays HEAD.
    if (t.response.status <= 303 && method != "GET" && method != "HEAD") {
      method = "GET";
      body.clear();
    }
    url = *next;
  }
  return errors::Failf("{} {}: stopped after {} redirects", MethodWord(method), quote::Quote(url), kMaxRedirects);
}

errors::Result<BufferedResponse> Client::DoBuffered(const Request& request, std::size_t max_body) const {
  BufferedResponse out;
  bool too_large = false;
  auto response = Do(request, [&](const Response&, std::string_view chunk) -> errors::Status {
    // A body of exactly max_body bytes passes: with a limit of 10 and 8 held, a chunk of 2 is
    // taken and one of 3 ends the transfer.
    if (out.body.size() + chunk.size() > max_body) {
      too_large = true;
      return errors::Fail(errors::Error("too large"));
    }
    out.body.append(chunk);
    return {};
  });
  // Tested before the response, because Do also fails in this case, with the sink's bare "too
  // large". The text names the URL first asked for, even after redirects.
  if (too_large) {
    return errors::Failf("{} {}: response body larger than {} bytes", MethodWord(request.method),
                         quote::Quote(request.url), max_body);
  }
  if (!response) return errors::Fail(response.error());
  out.status = response->status;
  out.url = response->url;
  return out;
}

// The dial options are read once, when the client is made, whereas the system proxy is asked for
// on each hop. A dial is counted before it is tried, so failed ones count too.
std::shared_ptr<Client> NewHttpClient(Limits limits) {
  if (ConnectionCountLogWanted()) StartConnectionCountLog(std::chrono::seconds(5));
  DialOptions options = DefaultDialOptions();
  DialFunc dial = [options](const DialContext& ctx, std::string_view network,
                            std::string_view address) {
    CountDial();
    return NewSequentialDialer(options)(ctx, network, address);
  };
  ProxyFunc proxy = [](std::string_view url) { return SystemProxy().Proxy(url); };
  return std::make_shared<Client>(std::move(dial), std::move(proxy), limits, IdleLimits{});
}

// Makes a response body fit for an error message: control characters become blanks and bytes that
// fit no UTF-8 sequence become "?". The size is tested before each character and none is cut, so a
// four-byte one added at 511 bytes gives 515. "..." marks a body that was not used up.
std::string ErrorText(std::string_view body) {
  std::string out;
  std::size_t i = 0;
  while (i < body.size() && out.size() < kErrorTextCap) {
    auto c = static_cast<unsigned char>(body[i]);
    if (c < 0x80) {
      out.push_back(c < 0x20 || c == 0x7f ? ' ' : static_cast<char>(c));
      ++i;
      continue;
    }
    // The lead byte gives the length. Continuation bytes, 0xC0 and 0xC1 give 0, and 0xF5 and above
    // fail the next test. Only the bad byte is skipped, so reading resumes at the one after it:
    // "a", 0x80, "b" gives "a?b".
    std::size_t len = c >= 0xf0 && c <= 0xf4 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 && c < 0xe0 ? 2 : 0;
    bool valid = len != 0 && c < 0xf5 && i + len <= body.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      valid = (static_cast<unsigned char>(body[i + k]) & 0xc0) == 0x80;
    }
    if (valid) {
      out.append(body.substr(i, len));
      i += len;
    } else {
      out.push_back('?');
      ++i;
    }
  }
  if (i < body.size()) out.append("...");
  return out;
}

}  // namespace httputil
