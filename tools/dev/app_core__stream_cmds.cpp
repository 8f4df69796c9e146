// The Stream log, topic slugs and the settings file.
#include "app_core/settings.hpp"
#include "app_core/slugs.hpp"
#include "app_core/stream.hpp"
#include "args.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;

// "migrate" is a subcommand only when a second positional follows it. `stream migrate` alone reads
// the log of a folder called "migrate".
Register stream_cmd("stream", "stream ROOT [--from YYYY-MM] | stream migrate ROOT", [](const Args& a) {
    const char* usage = "usage: stream ROOT [--from YYYY-MM] | stream migrate ROOT";
    auto r = parse_args(a, {.usage = usage, .options = {"--from"}, .min_positionals = 1, .max_positionals = 2});
    if (!r) return r.error();
    const Args& p = r->positionals;
    // With --from given, two positionals skip this branch and end in the usage error below,
    // because a migration covers the whole log and takes no start month.
    if (p.size() == 2 && p[0] == "migrate" && !r->has("--from")) {
        auto migrated = app_core::StreamLog(p[1]).migrate();
        if (!migrated) return fail(migrated.error());
        print_json(ojson{{"migrated", true}});
        return 0;
    }
    if (p.size() != 1) return usage_error(usage);
    // A missing --from and an empty one are the same here: both hand empty text to entries_from.
    for (const auto& e : app_core::StreamLog(p[0]).entries_from(r->value("--from").value_or("")))
        print_line(app_core::to_line(e));
    return 0;
});

Register slug_cmd("slug", "slug TEXT...", [](const Args& a) {
    auto r = parse_args(a, {.usage = "usage: slug TEXT...", .min_positionals = 1});
    if (!r) return r.error();
    // Each argument is a text of its own with its own JSON line, so a text that contains spaces
    // has to be quoted in the shell.
    for (const auto& text : r->positionals) {
        ojson o;
        o["text"] = text;
        auto slug = app_core::stream::normalize_slug(text);
        // A text without a slug is still a result and not a failure: slug and name are both null
        // and the exit code stays 0. Mentions are parsed from the raw text, so they don't depend
        // on the slug.
        o["slug"] = slug ? ojson(*slug) : ojson(nullptr);
        o["name"] = slug ? ojson(app_core::stream::topic_name(*slug)) : ojson(nullptr);
        o["mentions"] = app_core::stream::parse_mentions(text);
        print_json(o);
    }
    return 0;
});

Register settings_cmd("settings", "settings [set-key KEY]", [](const Args& args) {
    auto r = parse_args(args, {.usage = "usage: settings [set-key KEY]", .max_positionals = 2});
    if (!r) return r.error();
    const Args& a = r->positionals;
    const auto dir = app_core::data_dir();
    if (a.size() == 2 && a[0] == "set-key") {
        // The stored settings are loaded first and only the key is changed, so saving hands back
        // the other fields as they were loaded.
        auto s = app_core::load_settings(dir);
        // `set-key ""` is the way to remove the key: the field is reset and not stored as empty
        // text.
        if (a[1].empty())
            s.pixabay_api_key.reset();
        else
            s.pixabay_api_key = a[1];
        if (auto r = app_core::save_settings(dir, s); !r) return fail(r.error());
    } else if (!a.empty()) {
        return usage_error("usage: settings [set-key KEY]");
    }
    // Loaded again after a possible save, so the output shows what a new reader of the folder
    // gets, not the copy changed above.
    const auto s = app_core::load_settings(dir);
    const auto path = app_core::settings_path(dir);
    ojson o;
    o["path"] = path ? ojson(path->string()) : ojson(nullptr);
    o["harness"] = std::string(harness::to_text(app_core::selected_harness(dir)));
    o["last_vault"] = s.last_vault ? ojson(s.last_vault->string()) : ojson(nullptr);
    ojson models = ojson::object();
    if (s.models)
        for (const auto& [k, v] : *s.models) models[k] = v;
    // null means no models are set, while {} means the set exists but is empty.
    o["models"] = s.models ? models : ojson(nullptr);
    o["app_settings"] = app_core::to_json(app_core::app_settings(dir));
    print_json(o);
    return 0;
});

}  // namespace
