// The Stream log, topic slugs and the settings file.
#include <iostream>

#include "app_core/settings.hpp"
#include "app_core/slugs.hpp"
#include "app_core/stream.hpp"
#include "common/json.hpp"
#include "registry.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;

Register stream_cmd("stream", "stream ROOT [--from YYYY-MM] | stream migrate ROOT", [](const Args& a) {
    if (a.size() == 2 && a[0] == "migrate") {
        auto r = app_core::StreamLog(a[1]).migrate();
        if (!r) return fail(r.error());
        std::cout << R"({"migrated":true})" << '\n';
        return 0;
    }
    std::string from;
    if (a.size() == 3 && a[1] == "--from") from = a[2];
    else if (a.size() != 1) return usage_error("usage: stream ROOT [--from YYYY-MM] | stream migrate ROOT");
    for (const auto& e : app_core::StreamLog(a[0]).entries_from(from)) std::cout << app_core::to_line(e) << '\n';
    return 0;
});

Register slug_cmd("slug", "slug TEXT...", [](const Args& a) {
    if (a.empty()) return usage_error("usage: slug TEXT...");
    for (const auto& text : a) {
        ojson o;
        o["text"] = text;
        auto slug = app_core::stream::normalize_slug(text);
        o["slug"] = slug ? ojson(*slug) : ojson(nullptr);
        o["name"] = slug ? ojson(app_core::stream::topic_name(*slug)) : ojson(nullptr);
        o["mentions"] = app_core::stream::parse_mentions(text);
        std::cout << common::dump_compact(o) << '\n';
    }
    return 0;
});

Register settings_cmd("settings", "settings [set-key KEY]", [](const Args& a) {
    const auto dir = app_core::data_dir();
    if (a.size() == 2 && a[0] == "set-key") {
        auto s = app_core::load_settings(dir);
        if (a[1].empty()) s.pixabay_api_key.reset();
        else s.pixabay_api_key = a[1];
        if (auto r = app_core::save_settings(dir, s); !r) return fail(r.error());
    } else if (!a.empty()) {
        return usage_error("usage: settings [set-key KEY]");
    }
    const auto s = app_core::load_settings(dir);
    const auto path = app_core::settings_path(dir);
    ojson o;
    o["path"] = path ? ojson(path->string()) : ojson(nullptr);
    o["harness"] = std::string(harness::to_text(app_core::selected_harness(dir)));
    o["last_vault"] = s.last_vault ? ojson(s.last_vault->string()) : ojson(nullptr);
    ojson models = ojson::object();
    if (s.models)
        for (const auto& [k, v] : *s.models) models[k] = v;
    o["models"] = s.models ? models : ojson(nullptr);
    o["app_settings"] = app_core::to_json(app_core::app_settings(dir));
    std::cout << common::dump_compact(o) << '\n';
    return 0;
});

}  // namespace
