// The page's fifty-three commands without a window: JSON lines
// {"cmd": ..., "args": {...}, "body_file": PATH?, "headers": {...}?} on standard input go
// through the same dispatcher the window uses, one at a time; each answer comes out as
// {"ok": value} or {"err": sentence}, and every event as {"event": ..., "payload": ...}.
#include <expected>
#include <future>
#include <iostream>
#include <string>

#include "app_core/commands/frame.hpp"
#include "app_core/commands/sign_in.hpp"
#include "app_core/session.hpp"
#include "common/fs.hpp"
#include "dev_app.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;
namespace fs = std::filesystem;

constexpr const char* kUsage = "cmd [--data DIR] [--exe PATH]";

// The commands' arguments are shallow; a line nested deeper is refused as it is read, since a
// deep value costs a deep stack wherever it is later copied or written out.
constexpr int kMaxDepth = 128;

// The line as JSON, or the sentence why it can't be a call.
std::expected<ojson, std::string> read_line(const std::string& line) {
    bool too_deep = false;
    auto msg = ojson::parse(
        line,
        [&](int depth, ojson::parse_event_t, ojson&) {
            if (depth <= kMaxDepth) return true;
            too_deep = true;
            return false;  // dropped, so nothing deeper is built
        },
        false);
    if (too_deep) return std::unexpected("the line nests deeper than " + std::to_string(kMaxDepth) + " levels");
    if (msg.is_discarded() || !msg.is_object() || !msg.contains("cmd") || !msg["cmd"].is_string())
        return std::unexpected(std::string("each line must be {\"cmd\": ..., \"args\": {...}}"));
    return msg;
}

Register cmd_cmd("cmd", kUsage, [](const Args& a) {
    auto dev = dev_app_from(a, kUsage);
    if (!dev) return dev.error();
    app_core::App app = *dev;
    app_core::session::AppState state;
    auto dispatcher = std::make_unique<app_core::commands::Dispatcher>(app, state);

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto msg = read_line(line);
        if (!msg) {
            print_json(ojson{{"err", msg.error()}});
            continue;
        }
        app_core::commands::Invocation call;
        call.name = (*msg)["cmd"];
        call.args = ojson::object();
        if (auto it = msg->find("args"); it != msg->end()) call.args = std::move(*it);
        if (auto f = msg->find("body_file"); f != msg->end() && f->is_string()) {
            auto bytes = common::read_file(fs::path(f->get<std::string>()));
            if (!bytes) {
                print_json(ojson{{"err", "the body file can't be read: " + common::error_text(bytes.error())}});
                continue;
            }
            call.body = std::move(*bytes);
            call.args.reset();
        }
        if (auto h = msg->find("headers"); h != msg->end() && h->is_object())
            for (const auto& [k, v] : h->items())
                if (v.is_string()) call.headers[k] = v.get<std::string>();
        std::promise<std::expected<std::string, std::string>> answered;
        auto answer = answered.get_future();
        const std::string name = call.name;
        if (!dispatcher->handle(std::move(call), [&](auto r) { answered.set_value(std::move(r)); })) {
            print_json(ojson{{"err", "command " + name + " not found"}});
            continue;
        }
        auto r = answer.get();
        if (r)
            print_json(ojson{{"ok", ojson::parse(*r)}});
        else
            print_json(ojson{{"err", r.error()}});
    }
    app_core::commands::end_sign_ins(state);
    dispatcher->shut_down();
    // A turn still running ends as cancelled, as it does when the window closes.
    if (auto g = state.session->lock()) {
        if (**g && (**g)->conversation) app_core::session::emit_stream(*app, (**g)->conversation->abort((**g)->vault));
        (**g).reset();
    }
    app_core::session::wait_for_ended_sessions(std::chrono::seconds(10));
    return 0;
});

}  // namespace
