/*
 * Builds the script that gives the page its calling interface, and the text that crosses between
 * page and shell. A call leaves the page as an object with its name, headers, key and either
 * arguments or a Base64 body; from_page compares the key, route sorts the name, and answer_text
 * wraps the result that the script's invoke unwraps. Events go the other way through
 * deliver_script, which calls the __lodexDeliver function that page_script defines.
 */
#include "bridge.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace app_shell::bridge {
namespace {

// Returns the text with its quotes and escapes. Invalid UTF-8 becomes U+FFFD, because dump would
// throw on it with its default handler.
std::string js_string(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Null both for a raw body and for JSON of another kind, so callers have one pointer to test.
const nlohmann::json* object_of(const Payload& payload) {
    auto* j = std::get_if<nlohmann::json>(&payload);
    return j && j->is_object() ? j : nullptr;
}

constexpr std::string_view dialog_open = "plugin:dialog|open";
constexpr std::string_view set_title = "plugin:window|set_title";

}  // namespace

// Raw bodies travel as Base64 text. Invoke answers arrive as {"ok": value} or {"err": sentence}; events through
// __lodexDeliver.
std::string page_script(std::string_view key) {
    // The script returns at once in a nested frame or where __LODEX__ already exists. Base64 input
    // is built in slices of 0x8000 bytes, since apply passes each byte as an argument and engines
    // limit how many a call may take. deliver walks a copy of the listeners, so a handler may
    // remove itself while it runs, and one that throws does not stop the others.
    std::string script = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__LODEX__) return;
  const channel = window.webkit.messageHandlers.lodex;
  // Taken before the page's own scripts run, so none of them can replace it to learn the key.
  const post = channel.postMessage.bind(channel);
  const key = '@KEY@';
  const listeners = new Map();
  let nextListener = 1;
  const headersOf = (h) => {
    const out = {};
    if (!h) return out;
    const entries = typeof h.entries === 'function' && !Array.isArray(h) ? h.entries() : Object.entries(h);
    for (const [k, v] of entries) out[String(k).toLowerCase()] = String(v);
    return out;
  };
  const base64 = (bytes) => {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  };
  // The key travels in an object the page can't reach: built whole as a literal without a
  // prototype, so no setter or getter the page put on Object.prototype ever sees it.
  const message = (cmd, headers, field, value) =>
    field === 'body64' ? { __proto__: null, cmd, headers, key, body64: value } : { __proto__: null, cmd, headers, key, args: value };
  const invoke = async (cmd, args, options) => {
    const name = String(cmd), headers = headersOf(options && options.headers);
    if (typeof Blob !== 'undefined' && args instanceof Blob) args = await args.arrayBuffer();
    let msg;
    if (args instanceof ArrayBuffer) msg = message(name, headers, 'body64', base64(new Uint8Array(args)));
    else if (ArrayBuffer.isView(args))
      msg = message(name, headers, 'body64', base64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)));
    else msg = message(name, headers, 'args', args === undefined ? {} : args);
    return post(msg).then((text) => {
      const answer = JSON.parse(text);
      if ('err' in answer) throw answer.err;
      return answer.ok;
    });
  };
  const listen = (event, handler) => {
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    return Promise.resolve(() => { listeners.delete(id); });
  };
  const deliver = (event, payload) => {
    for (const l of Array.from(listeners.values())) {
      if (l.event !== event) continue;
      try { l.handler({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const convertFileSrc = (path, scheme) => `${scheme || 'vault'}://localhost/${encodeURIComponent(path)}`;
  const fixed = { configurable: false, enumerable: false, writable: false };
  Object.defineProperty(window, '__lodexDeliver', { ...fixed, value: deliver });
  Object.defineProperty(window, '__LODEX__', { ...fixed, value: Object.freeze({ invoke, listen, convertFileSrc }) });
})();
)JS";
    // Five is the length of @KEY@. The key goes in unescaped between single quotes, so it must
    // hold no quote, backslash or line break; the hex digits of new_key meet that.
    script.replace(script.find("@KEY@"), 5, key);
    return script;
}

std::string new_key() {
    unsigned char bytes[16];
    std::size_t have = 0;
    while (have < sizeof bytes) {
        // getrandom may return fewer bytes than asked for: after 10 of 16, the next round fills
        // bytes 10 to 15.
        ssize_t n = ::getrandom(bytes + have, sizeof bytes - have, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no randomness: no key could be trusted
        have += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        // High half first, so 0xa7 becomes a7 and 16 bytes give 32 characters.
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool from_page(std::string_view sent, std::string_view key) {
    // An empty key matches nothing, not even an empty sent. Equal lengths also keep sent[i] in
    // range below.
    if (key.empty() || sent.size() != key.size()) return false;
    unsigned char diff = 0;
    // A differing pair sets at least one bit and OR never clears it, so zero at the end means that
    // all characters agreed.
    for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(sent[i] ^ key[i]);
    return diff == 0;
}

// The exact names come before the prefix test, because the dialog and title names start with
// "plugin:" too and would otherwise be refused.
Route route(std::string_view name) {
    if (name == dialog_open) return Route::FolderDialog;
    if (name == set_title) return Route::SetWindowTitle;
    if (name == launch_command) return Route::Launch;
    if (name.starts_with("plugin:")) return Route::Refused;
    return Route::Command;
}

std::string not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

std::string argument_error(std::string_view key, std::string_view command) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: missing or of the wrong kind";
}

std::string answer_text(const Answer& answer) {
    if (answer) {
        // The answer is spliced in as it stands, so it has to be JSON by itself: 42 gives
        // {"ok":42}, while 4,2 would make the page's JSON.parse fail.
        if (nlohmann::json::accept(*answer)) return "{\"ok\":" + *answer + "}";
        return "{\"err\":" + js_string("the command's answer is not JSON") + "}";
    }
    return "{\"err\":" + js_string(answer.error()) + "}";
}

std::expected<FolderDialog, std::string> folder_dialog_args(const Payload& payload) {
    const auto* args = object_of(payload);
    if (!args) return std::unexpected(argument_error("options", dialog_open));
    FolderDialog d{"Choose a folder"};
    auto it = args->find("options");
    // Missing or null options keep the default title, as does a title that is not a string;
    // options of any other kind are an error.
    if (it == args->end() || it->is_null()) return d;
    if (!it->is_object()) return std::unexpected(argument_error("options", dialog_open));
    if (auto t = it->find("title"); t != it->end() && t->is_string()) d.title = t->get<std::string>();
    return d;
}

std::expected<std::string, std::string> window_title_args(const Payload& payload) {
    const auto* args = object_of(payload);
    if (!args) return std::unexpected(argument_error("value", set_title));
    auto it = args->find("value");
    // There is no default here: a missing value is refused like one of the wrong kind.
    if (it == args->end() || !it->is_string()) return std::unexpected(argument_error("value", set_title));
    return it->get<std::string>();
}

std::string deliver_script(std::string_view event, std::string_view payload_json) {
    // The payload becomes part of the script's source, so only text that parses as JSON goes in.
    if (!nlohmann::json::accept(payload_json)) return {};
    return "window.__lodexDeliver(" + js_string(event) + "," + std::string(payload_json) + ");";
}

}  // namespace app_shell::bridge
