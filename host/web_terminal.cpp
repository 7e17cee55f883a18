/*
 * Runs one browser connection on bytes alone: Receive takes what came in, and whatever is to be
 * sent gathers in output_. The connection starts by reading an HTTP request, which is answered
 * with a built-in file or a refusal and is then done, or is turned into a WebSocket. From then on
 * wslay decodes the input, text messages become lines that wait for TakeLine, and shown text goes
 * out as frames through Queue and Flush. End only records the outcome and its reason; it sends
 * nothing, so an answer or close frame has to be queued separately.
 */
#include "web_terminal.h"

#include <http_parser.h>
#include <nettle/base64.h>
#include <nettle/sha1.h>
#include <wslay/wslay.h>

#include <algorithm>
#include <string_view>
#include <utility>

#include "web_page.h"

namespace kav {
namespace {

constexpr size_t kPendingFrames = 16;  // shown before the WebSocket opened
constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Only the page's own files, and only this server to talk to.
constexpr std::string_view kPolicy =
    "Content-Security-Policy: default-src 'none'; script-src 'self'; style-src 'self'; "
    "connect-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// Whether a comma-separated header value holds `token` (any letter case).
bool HasToken(std::string_view value, std::string_view token) {
  // Only the value is put in lower case, so `token` must be given in lower case. "keep-alive,
  // Upgrade" is tried as "keep-alive" and then "upgrade".
  const std::string lower = Lower(value);
  size_t at = 0;
  while (at <= lower.size()) {
    size_t end = lower.find(',', at);
    if (end == std::string::npos) end = lower.size();
    std::string_view part = std::string_view(lower).substr(at, end - at);
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) part.remove_suffix(1);
    if (part == token) return true;
    at = end + 1;
  }
  return false;
}

// The proof of the handshake that a browser checks before it opens the WebSocket: the key is used
// as the text it came in, not decoded, and the 20 bytes of the digest become 28 base64 characters.
std::string AcceptKey(const std::string& key) {
  const std::string joined = key + std::string(kWebSocketGuid);
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, joined.size(), reinterpret_cast<const uint8_t*>(joined.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  std::string out(BASE64_ENCODE_RAW_LENGTH(SHA1_DIGEST_SIZE), '\0');
  base64_encode_raw(out.data(), sizeof digest, digest);
  return out;
}

// The length of the UTF-8 character at `at`: 1 for a byte that starts none whole (a stray
// byte, or a lead whose continuation bytes are not there), which is then taken alone.
size_t Utf8Length(const std::string& text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  // Checked before the continuation bytes are read, so that a character cut short is not read past
  // the end: in "Ann\xc3" the lead at 3 wants 2 bytes, 3 + 2 > 4, and the answer is 1.
  if (at + n > text.size()) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[at + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

}  // namespace

// The request being read: what the answer needs of it, and its size so far.
struct WebTerminal::Parser {
  http_parser parser{};
  http_parser_settings settings{};
  std::string url;
  std::string field;
  std::string value;
  bool in_value = false;
  std::string host, origin, upgrade, connection, key, version;
  bool complete = false;
  size_t bytes = 0;

  Parser() {
    http_parser_init(&parser, HTTP_REQUEST);
    http_parser_settings_init(&settings);
    settings.on_url = [](http_parser* p, const char* at, size_t n) {
      Self(p).url.append(at, n);
      return Self(p).url.size() > kRequestBytes ? 1 : 0;
    };
    settings.on_header_field = [](http_parser* p, const char* at, size_t n) {
      Parser& s = Self(p);
      // The parser may hand over a name or a value in several pieces, hence the appending. A piece
      // of a name after a value is the sign that the pair before it is whole; the last pair has no
      // name after it and is stored when the headers are complete.
      if (s.in_value) s.Header();
      s.in_value = false;
      s.field.append(at, n);
      return 0;
    };
    settings.on_header_value = [](http_parser* p, const char* at, size_t n) {
      Parser& s = Self(p);
      s.in_value = true;
      s.value.append(at, n);
      return 0;
    };
    settings.on_headers_complete = [](http_parser* p) {
      if (Self(p).in_value) Self(p).Header();
      return 0;
    };
    settings.on_message_complete = [](http_parser* p) {
      Self(p).complete = true;
      // Pausing makes http_parser_execute return right behind this request, so its count tells
      // where the following bytes begin. It also leaves an error code (paused) set, which is why
      // Request looks at `complete` before the error.
      http_parser_pause(p, 1);  // one request per connection
      return 0;
    };
    // The callbacks get only the http_parser and find their way back through this pointer. A
    // Parser must therefore stay where it was built; a copy would still write into the first one.
    parser.data = this;
  }
  static Parser& Self(http_parser* p) { return *static_cast<Parser*>(p->data); }

  void Header() {
    const std::string name = Lower(field);
    std::string* to = name == "host"                    ? &host
                      : name == "origin"                ? &origin
                      : name == "upgrade"               ? &upgrade
                      : name == "connection"            ? &connection
                      : name == "sec-websocket-key"     ? &key
                      : name == "sec-websocket-version" ? &version
                                                        : nullptr;
    // A header that comes twice keeps its last value; names not in the list are forgotten.
    if (to != nullptr) *to = value;
    field.clear();
    value.clear();
  }
};

// wslay pulls its input through a callback while Receive is handed bytes, so they wait here in
// between. `taken` counts how many of `input` the callback has given out.
struct WebTerminal::WsContext {
  wslay_event_context_ptr ctx = nullptr;
  std::string input;  // received bytes that the library has not taken yet
  size_t taken = 0;
  ~WsContext() {
    if (ctx != nullptr) wslay_event_context_free(ctx);
  }
};

WebTerminal::WebTerminal(size_t line_limit, size_t line_queue)
    : parser_(std::make_unique<Parser>()), line_limit_(line_limit), line_queue_(line_queue) {}

WebTerminal::~WebTerminal() = default;

void WebTerminal::Receive(const char* data, size_t size, int64_t) {
  // In any other state the bytes are dropped: after an answered or refused request nothing more is
  // read.
  if (state_ == State::kRequest) {
    Request(data, size);
  } else if (state_ == State::kOpen) {
    Frames(data, size);
  }
}

void WebTerminal::Request(const char* data, size_t size) {
  Parser& p = *parser_;
  const size_t used = http_parser_execute(&p.parser, &p.settings, data, size);
  p.bytes += used;
  const http_errno error = HTTP_PARSER_ERRNO(&p.parser);
  if (p.complete) {
    Answer();
    // A client's first frames may arrive in the same chunk as its handshake: of 500 bytes with a
    // request of 420, the last 80 are frames and would otherwise be lost. `p` must not be used
    // after Answer, since Upgrade destroys the parser.
    if (state_ == State::kOpen && used < size) Frames(data + used, size - used);
    return;
  }
  if (error != HPE_OK) {
    Respond(400, "Bad Request", "text/plain", "A request that this server cannot read.\n");
    return End(true, std::string("sent a bad HTTP request (") + http_errno_name(error) + ")");
  }
  if (p.bytes > kRequestBytes) {
    Respond(431, "Request Header Fields Too Large", "text/plain", "The request is too large.\n");
    End(true, "sent an HTTP request that is too large");
  }
}

void WebTerminal::Answer() {
  Parser& p = *parser_;
  // Without a "?" find gives npos and the whole URL is the path; "/page.css?v=2" gives
  // "/page.css".
  const std::string path = p.url.substr(0, p.url.find('?'));
  if (p.parser.method != HTTP_GET) {
    Respond(405, "Method Not Allowed", "text/plain", "Only GET is served here.\n",
            "Allow: GET\r\n");
    return End(false, "asked for " +
                          std::string(http_method_str(static_cast<http_method>(p.parser.method))));
  }
  if (path == "/chat") {
    const std::string origin = Lower(p.origin);
    const std::string host = Lower(p.host);
    // Browsers let any page open a WebSocket to any server, so the origin has to be compared here.
    // With the host "table:8080", an origin of http or https and exactly that text passes; another
    // port, or no Origin header at all, is refused.
    if (host.empty() || (origin != "http://" + host && origin != "https://" + host)) {
      Respond(403, "Forbidden", "text/plain", "Only the table's own page may open the chat.\n");
      return End(true, "refused: a chat from another origin (" + p.origin + ")");
    }
    if (p.parser.upgrade == 0 || !HasToken(p.upgrade, "websocket") ||
        !HasToken(p.connection, "upgrade") || p.key.empty() || p.version != "13") {
      Respond(400, "Bad Request", "text/plain", "The chat is a WebSocket (version 13).\n",
              "Sec-WebSocket-Version: 13\r\n");
      return End(true, "sent a bad WebSocket handshake");
    }
    return Upgrade();
  }
  for (size_t i = 0; i < kWebFileCount; ++i) {
    if (kWebFiles[i].path == path) {
      Respond(200, "OK", std::string(kWebFiles[i].type), std::string(kWebFiles[i].body));
      return End(false, "was served " + path);
    }
  }
  Respond(404, "Not Found", "text/plain", "Not here.\n");
  End(false, "asked for a page that is not here");
}

// Each string in `extra_headers` must end in \r\n, as the next header follows directly. The state
// stays as it is, so the caller has to call End afterwards, or later bytes would be parsed as more
// of the request.
void WebTerminal::Respond(int status, const std::string& reason, const std::string& type,
                          const std::string& body, const std::string& extra_headers) {
  output_ += "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  output_ += "Content-Type: " + type + "\r\n";
  output_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  output_ += "Cache-Control: no-cache\r\n";
  output_ += kPolicy;
  output_ += extra_headers;
  output_ += "Connection: close\r\n\r\n";
  output_ += body;
}

void WebTerminal::Upgrade() {
  ws_ = std::make_unique<WsContext>();
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = [](wslay_event_context_ptr ctx, uint8_t* buf, size_t len, int,
                               void* self) -> ssize_t {
    WsContext& ws = *static_cast<WebTerminal*>(self)->ws_;
    const size_t left = ws.input.size() - ws.taken;
    if (left == 0) {
      // Tells the library that there is no more for now, not that reading failed: wslay_event_recv
      // then returns 0 and goes on with a half-received frame when the next bytes come.
      wslay_event_set_error(ctx, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    const size_t n = std::min(left, len);
    std::copy_n(ws.input.data() + ws.taken, n, buf);
    ws.taken += n;
    return static_cast<ssize_t>(n);
  };
  callbacks.send_callback = [](wslay_event_context_ptr, const uint8_t* data, size_t len, int,
                               void* self) -> ssize_t {
    static_cast<WebTerminal*>(self)->output_.append(reinterpret_cast<const char*>(data), len);
    return static_cast<ssize_t>(len);
  };
  callbacks.on_frame_recv_start_callback =
      [](wslay_event_context_ptr ctx, const wslay_event_on_frame_recv_start_arg* arg, void* self) {
        auto& t = *static_cast<WebTerminal*>(self);
        if (arg->opcode == WSLAY_BINARY_FRAME) {
          // Refused at the frame's start, before its content is read. The close frame goes out
          // with the Flush in Frames, and the reason given here stands, because End keeps the
          // first.
          wslay_event_queue_close(ctx, WSLAY_CODE_UNSUPPORTED_DATA, nullptr, 0);
          wslay_event_shutdown_read(ctx);
          t.End(true, "sent a binary frame");
        }
      };
  callbacks.on_msg_recv_callback = [](wslay_event_context_ptr,
                                      const wslay_event_on_msg_recv_arg* arg, void* self) {
    auto& t = *static_cast<WebTerminal*>(self);
    if (arg->opcode == WSLAY_TEXT_FRAME) {
      t.Message(std::string(reinterpret_cast<const char*>(arg->msg), arg->msg_length));
    } else if (arg->opcode == WSLAY_CONNECTION_CLOSE) {
      t.End(false, "left");
    }
  };
  if (wslay_event_context_server_init(&ws_->ctx, &callbacks, this) != 0) {
    ws_.reset();
    return End(true, "could not be given a WebSocket (no memory)");
  }
  wslay_event_config_set_max_recv_msg_length(ws_->ctx, kFrameBytes);
  output_ +=
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      AcceptKey(parser_->key) + "\r\n\r\n";
  // The order matters from here: the key has been used, so the parser can go, and the state must
  // be kOpen before the waiting frames are queued, or Queue would put them back into pending_.
  // They follow the 101 answer in output_, as the browser expects.
  parser_.reset();
  state_ = State::kOpen;
  for (const std::string& frame : std::exchange(pending_, {})) Queue(frame);
}

void WebTerminal::Frames(const char* data, size_t size) {
  WsContext& ws = *ws_;
  ws.input.append(data, size);
  const int rc = wslay_event_recv(ws.ctx);
  // The callback has copied these bytes out, so they can go; `taken` has to return to 0 with them,
  // or the next call would skip new input.
  ws.input.erase(0, ws.taken);
  ws.taken = 0;
  Flush();  // a pong, or the close that a fault has queued
  // On a protocol fault the library may return 0 and merely queue a close and stop reading.
  // Reading stopped with no outcome recorded is thus a fault too, whereas a browser that left or
  // sent a binary frame has already been through End.
  if (rc != 0 || (wslay_event_get_read_enabled(ws.ctx) == 0 && !ended_ && !failed_)) {
    const uint16_t code = wslay_event_get_status_code_sent(ws.ctx);
    End(true, code == WSLAY_CODE_MESSAGE_TOO_BIG ? "sent a frame larger than a line"
                                                 : "broke the WebSocket protocol");
  }
}

void WebTerminal::Message(const std::string& utf8) {
  std::string kept;  // the characters of 32 and above
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t n = Utf8Length(utf8, i);
    // Drops control characters, 127 and stray bytes below 32, while a character of several bytes
    // is kept whole: "a\tb\x7f" becomes "ab".
    if (n > 1 || (lead >= 32 && lead != 127)) kept.append(utf8, i, n);
    i += n;
  }
  std::string host = FromTerminalText(kept);
  // More question marks than were typed mean that some character had no place in the host's set.
  // Counted before the cut below, so a character lost from the cut-off part counts as well.
  const bool lossy =
      std::count(host.begin(), host.end(), '?') > std::count(kept.begin(), kept.end(), '?');
  // Cut only after the conversion, where a character is one byte; cutting the UTF-8 text could
  // split one.
  if (host.size() > line_limit_) host.resize(line_limit_);
  if (lines_.size() < line_queue_) {
    lines_.push_back({std::move(host), lossy});
  } else {
    // With the queue full the new line is lost and the older ones stay; TakeDroppedLines reports
    // the count once and sets it back to 0.
    ++dropped_;
  }
}

bool WebTerminal::TakeLine(TypedLine& line) {
  if (lines_.empty()) return false;
  line = std::move(lines_.front());
  lines_.pop_front();
  return true;
}

size_t WebTerminal::TakeDroppedLines() {
  return std::exchange(dropped_, 0);
}

void WebTerminal::Queue(const std::string& frame) {
  if (state_ == State::kRequest) {
    // Until the WebSocket opens the first 16 frames are kept in order, and later ones are dropped.
    if (pending_.size() < kPendingFrames) pending_.push_back(frame);
    return;
  }
  if (state_ != State::kOpen || ws_ == nullptr) return;
  wslay_event_msg msg{WSLAY_TEXT_FRAME, reinterpret_cast<const uint8_t*>(frame.data()),
                      frame.size()};
  // Once a close frame has been queued the library takes no more messages, and the frame is
  // silently left out.
  if (wslay_event_queue_msg(ws_->ctx, &msg) == 0) Flush();
}

void WebTerminal::Flush() {
  if (ws_ != nullptr && wslay_event_send(ws_->ctx) != 0) End(true, "could not be written to");
}

// A frame is its kind's letter and its text, appended piece by piece: GCC 12 warns falsely
// (-Wrestrict) of a literal + a string in a release build.
void WebTerminal::QueueKind(char kind, const std::string& text) {
  std::string frame(1, kind);
  frame += text;
  Queue(frame);
}

void WebTerminal::SetPrompt(const std::string& host_text) {
  QueueKind('p', ToTerminalText(host_text));
}

// The text goes out as it stands and so must be UTF-8 already, since a browser fails the
// connection over a text frame that is not. Text in the host's character set goes through
// ShowHostText.
void WebTerminal::Show(const std::string& rendered) {
  QueueKind('t', rendered);
}

void WebTerminal::ShowHostText(const std::string& host_text, bool coloured) {
  Show(RenderText(host_text, coloured ? Colour::kAnsi : Colour::kNone));
}

void WebTerminal::Chatting() {
  Queue("c");
}

// Starts the closing handshake but records no outcome: that comes through End when the browser's
// own close frame arrives. Before the WebSocket is open it does nothing.
void WebTerminal::Closing() {
  if (state_ == State::kOpen && ws_ != nullptr) {
    wslay_event_queue_close(ws_->ctx, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
    Flush();
  }
}

void WebTerminal::End(bool failed, const std::string& why) {
  // The first outcome stands, so a later, more general reason cannot replace the one that explains
  // it.
  if (ended_ || failed_) return;
  (failed ? failed_ : ended_) = true;
  why_ = why;
  // An open WebSocket stays kOpen after its end, so a close frame can still be queued and sent.
  if (state_ == State::kRequest) state_ = State::kDone;
}

}  // namespace kav
