/*
 * Builds the page-side bridge script, and checks and formats each message that crosses the bridge.
 * A random per-launch token is spliced into the user script along with the handler name and the OS
 * facts. Every message the page posts must begin with that token, which parse_message compares in
 * constant time before it parses the JSON command. Replies go back as one envelope and events as
 * small scripts calling functions the bridge defined on window. Byte events go back as a function
 * body whose arguments alternate event names and Base64 data.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>
#include <sys/random.h>
#include <sys/utsname.h>

#include <cstdlib>

#include "utils/json_util.hpp"

namespace zorvik::shell {

namespace {

// Runs at document start, before any page script, so `post` and the token are captured
// before the page could replace anything. Foreign frames never get it: the check below and
// the token on every message keep the preview frame out.
constexpr std::string_view kScript = R"JS((function () {
  "use strict";
  if (window.top !== window || location.protocol !== "zorvik-app:" || location.host !== "localhost") return;
  if (Object.prototype.hasOwnProperty.call(window, "__ZORVIK__")) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers["@HANDLER@"];
  if (!channel) return;
  var post = channel.postMessage.bind(channel);
  var token = "@TOKEN@";
  var parse = JSON.parse, stringify = JSON.stringify;

  function invoke(cmd, args) {
    var text;
    try {
      text = token + stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject("invalid arguments for command " + cmd + ": " + e);
    }
    return post(text).then(function (reply) {
      var r = parse(reply);
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  var listeners = new Map();
  var nextId = 1;

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("listen: the handler is not a function");
    event = String(event);
    var id = nextId++;
    var set = listeners.get(event);
    var first = !set;
    if (first) {
      set = new Map();
      listeners.set(event, set);
    }
    set.set(id, handler);
    function unlisten() {
      var s = listeners.get(event);
      if (!s || !s.delete(id)) return;
      if (s.size === 0) {
        listeners.delete(event);
        invoke("plugin:event|unlisten", { event: event }).catch(function () {});
      }
    }
    if (!first) return Promise.resolve(unlisten);
    return invoke("plugin:event|listen", { event: event }).then(
      function () { return unlisten; },
      function (e) { unlisten(); throw e; });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload });
  }

  // A handler's promise holds the byte streams back for 5 s at most: one that never settles
  // (a terminal disposed mid-write) must not stop every terminal for good.
  function settled(promise) {
    return new Promise(function (resolve) {
      var timer = setTimeout(resolve, 5000);
      Promise.resolve(promise).catch(function (e) { console.error(e); }).then(function () {
        clearTimeout(timer);
        resolve();
      });
    });
  }

  // `pending`, when given, collects the promises that handlers return.
  function deliver(event, payload, pending) {
    var set = listeners.get(event);
    if (!set) return;
    set.forEach(function (handler, id) {
      try {
        var r = handler({ event: event, id: id, payload: payload });
        if (pending && r && typeof r.then === "function") pending.push(settled(r));
      } catch (e) {
        console.error(e);
      }
    });
  }

  // Terminal output: each pair is an event name and its bytes in Base64, handed on as a
  // Uint8Array. The native side counts the bytes taken when this returns, or, when handlers
  // return promises (a terminal that has parsed them), when those settle.
  var fromBase64 = typeof Uint8Array.fromBase64 === "function"
    ? function (text) { return Uint8Array.fromBase64(text); }
    : function (text) {
        var bin = atob(text), n = bin.length, out = new Uint8Array(n);
        for (var i = 0; i < n; i++) out[i] = bin.charCodeAt(i);
        return out;
      };
  function deliverBytes(list) {
    var pending = [];
    for (var i = 0; i + 1 < list.length; i += 2) {
      if (listeners.has(list[i])) deliver(list[i], fromBase64(list[i + 1]), pending);
    }
    if (pending.length) return Promise.all(pending).then(function () {});
  }

  var api = Object.freeze({ invoke: invoke, listen: listen, emit: emit, os: Object.freeze(@OS@) });
  Object.defineProperty(window, "__ZORVIK__", { value: api });
  Object.defineProperty(window, "__ZORVIK_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__ZORVIK_DELIVER_BYTES__", { value: deliverBytes });
})();
)JS";

// The title bar's drag strip. Only a press on the element that carries the attribute itself
// (never on a child such as a button or the title) counts: moving the pointer a few pixels
// with the left button held moves the window, a double click toggles maximize. The drag waits
// for motion so that both clicks of a double click reach the page.
constexpr std::string_view kDragRegionScript = R"JS((function () {
  "use strict";
  var api = window.__ZORVIK__;
  if (!api || window.top !== window) return;
  var ATTR = "data-zorvik-drag-region";
  var press = null;
  function onRegion(e) {
    return e.target && e.target.nodeType === 1 && e.target.hasAttribute(ATTR);
  }
  window.addEventListener("mousedown", function (e) {
    press = e.button === 0 && e.detail < 2 && onRegion(e) ? { x: e.screenX, y: e.screenY } : null;
  }, true);
  window.addEventListener("mousemove", function (e) {
    if (!press) return;
    if ((e.buttons & 1) === 0) { press = null; return; }
    if (Math.abs(e.screenX - press.x) + Math.abs(e.screenY - press.y) < 3) return;
    press = null;
    api.invoke("plugin:window|start_dragging", {}).catch(function () {});
  }, true);
  window.addEventListener("mouseup", function () { press = null; }, true);
  window.addEventListener("dblclick", function (e) {
    if (e.button !== 0 || !onRegion(e)) return;
    api.invoke("plugin:window|internal_toggle_maximize", {}).catch(function () {});
  }, true);
})();
)JS";

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// scanned again, and the loop ends.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
        s.replace(pos, from.size(), to);
    }
}

// Every byte is compared whatever the position of the first difference, so the time depends only
// on the length. Strings of unequal size return false at once.
bool equal_constant_time(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

std::string new_bridge_token() {
    // Half of kTokenLength: 32 random bytes become the 64 hex digits of the token.
    unsigned char bytes[kTokenLength / 2];
    std::size_t got = 0;
    // getrandom may return fewer bytes than asked, or fail with EINTR when a signal arrives. The
    // loop retries until the buffer is full.
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no randomness: refusing to start beats a guessable token
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    out.reserve(kTokenLength);
    // Each byte gives two lowercase hex digits, e.g. 0x0a gives "0a".
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string bridge_script(std::string_view token, const json& os) {
    std::string s(kScript);
    // The handler name and the token are pasted between the script's string quotes without
    // escaping. The OS facts are inserted as JSON text, which the script uses as an object
    // literal.
    replace_all(s, "@HANDLER@", kMessageHandler);
    replace_all(s, "@TOKEN@", token);
    replace_all(s, "@OS@", dump_json(os));
    // The drag-region script is appended after the bridge because it reads window.__ZORVIK__ and
    // returns early without it.
    s += kDragRegionScript;
    return s;
}

std::expected<BridgeCall, Refusal> parse_message(std::string_view message, std::string_view token) {
    // The token is checked first. A stored token of the wrong length, a message shorter than the
    // token, or a mismatch all give a Refusal with no answer, which is dropped silently.
    if (token.size() != kTokenLength || message.size() < kTokenLength ||
        !equal_constant_time(message.substr(0, kTokenLength), token)) {
        return std::unexpected(Refusal{});
    }
    // The body is everything after the 64 token characters. Its size cap is applied before
    // parsing, so a body over 32 MiB is refused with a text answer.
    std::string_view body = message.substr(kTokenLength);
    if (body.size() > kMaxMessageBytes) {
        return std::unexpected(Refusal{fmt::format(
            "message too large: {} bytes, the limit is {} bytes", body.size(), kMaxMessageBytes)});
    }
    auto parsed = parse_json_strict(body);
    if (!parsed)
        return std::unexpected(Refusal{fmt::format("invalid message: {}", parsed.error())});
    if (!parsed->is_object())
        return std::unexpected(Refusal{std::string("invalid message: not an object")});
    auto cmd = parsed->find("cmd");
    if (cmd == parsed->end() || !cmd->is_string()) {
        return std::unexpected(Refusal{std::string("invalid message: no command name")});
    }
    // args defaults to an empty object when absent. When present it is taken as is, whatever its
    // JSON type.
    BridgeCall call{cmd->get<std::string>(), json::object()};
    if (auto args = parsed->find("args"); args != parsed->end()) call.args = std::move(*args);
    return call;
}

std::string reply_envelope(const Reply& reply) {
    if (reply) {
        // A prepared answer is already JSON text, so it is spliced in without being reparsed.
        if (const auto* prepared = std::get_if<PreparedJson>(&reply->form())) {
            // Sized once: a prepared answer can be megabytes.
            constexpr std::string_view kHead = "{\"ok\":true,\"value\":";
            std::string_view text = prepared->text();
            std::string out;
            out.reserve(kHead.size() + text.size() + 1);
            out.append(kHead).append(text).push_back('}');
            return out;
        }
        return "{\"ok\":true,\"value\":" + dump_json(std::get<json>(reply->form())) + "}";
    }
    // The error is itself a JSON value: a string error from a facility becomes
    // {"ok":false,"error":"..."}.
    return "{\"ok\":false,\"error\":" + dump_json(reply.error()) + "}";
}

std::string event_script(std::string_view name, std::string_view payload_json) {
    // The name is JSON-encoded so that quotes in it stay inside a string literal. payload_json is
    // inserted as given and must be valid JSON. The && guard turns the call into a no-op in a
    // document without the bridge.
    return fmt::format("window.__ZORVIK_DELIVER__&&window.__ZORVIK_DELIVER__({},{});",
                       dump_json(json(std::string(name))), payload_json);
}

// Argument names are a0, a1, and so on. bytes_call_body(2) passes [a0,a1,a2,a3]: name, bytes,
// name, bytes.
std::string bytes_call_argument(std::size_t index) { return fmt::format("a{}", index); }

std::string bytes_call_body(std::size_t events) {
    // The body returns deliverBytes' result, so the caller can wait on the promise it may produce.
    std::string out = "return window.__ZORVIK_DELIVER_BYTES__&&window.__ZORVIK_DELIVER_BYTES__([";
    for (std::size_t i = 0; i < 2 * events; ++i) {
        if (i) out += ',';
        out += bytes_call_argument(i);
    }
    out += "]);";
    return out;
}

std::string bcp47_from_posix(std::string_view posix) {
    // The codeset and modifier are dropped and underscores become hyphens: "de_DE.UTF-8@euro"
    // gives "de_DE", then "de-DE".
    auto cut = posix.find_first_of(".@");
    std::string_view base = posix.substr(0, cut);
    // An empty base also falls back, e.g. ".UTF-8" gives en-US.
    if (base.empty() || base == "C" || base == "POSIX") return "en-US";
    std::string out(base);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

json os_facts() {
    utsname u{};
    // u is zero-initialized, so if uname fails, arch and version come out as empty strings.
    uname(&u);
    std::string locale = "C";
    // The lookup order is LC_ALL, then LC_MESSAGES, then LANG, and empty values are skipped. With
    // none set the locale stays "C", which becomes en-US.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            locale = v;
            break;
        }
    }
    return json{
        {"platform", "linux"}, {"family", "unix"},     {"os_type", "linux"},
        {"arch", u.machine},   {"version", u.release}, {"locale", bcp47_from_posix(locale)},
        {"eol", "\n"},         {"exe_extension", ""},
    };
}

}  // namespace zorvik::shell
