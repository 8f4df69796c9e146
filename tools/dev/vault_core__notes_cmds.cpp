// lodex-dev write, note, topic, page, brand, watch and hook-check: the vault's guarded writes,
// notes, topics and pages, the file watcher and the hook's front-matter check.
#include <atomic>
#include <chrono>
#include <iostream>
#include <iterator>
#include <thread>

#include <sys/stat.h>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "subcommands.hpp"
#include "vault_args.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/guard.hpp"
#include "vault_core/hooks.hpp"
#include "vault_core/vault.hpp"
#include "vault_core/watch.hpp"

namespace {
using namespace lodex_dev;
using namespace vault_core;
using common::ojson;
using events::Actor;

ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

Register write_cmd("write", "write ROOT --data DIR PATH [--delete]  (content on stdin)", [](const Args& a) {
    const ArgForm form{.usage = "usage: write ROOT --data DIR PATH [--delete]",
                       .switches = {"--delete"},
                       .min_positionals = 1,
                       .max_positionals = 1};
    return with_vault(a, form, [](vault::Vault& v, const ParsedArgs& args) {
        const std::string& path = args.positionals[0];
        // The write path trusts its callers with the path's shape: check it here.
        if (auto g = guard::check(v.root, path); !g) return fail(g.error().message());
        std::optional<std::string> bytes;
        auto op = events::Op::Delete;
        if (!args.has("--delete")) {
            bytes.emplace(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            struct stat st {};
            op = ::lstat((v.root / path).c_str(), &st) == 0 ? events::Op::Modify : events::Op::Create;
        }
        auto e = v.app_write(path, bytes, Actor::user(), op);
        if (!e) return fail(e.error().message());
        print_json(events::to_json(*e));
        return 0;
    });
});

SubRegister note_add("note", "add", "note add ROOT --data DIR TEXT TOPIC...", [](const Args& a) {
    return with_vault(a, {.usage = "usage: note add ROOT --data DIR TEXT TOPIC...", .min_positionals = 2},
                      [](vault::Vault& v, const Args& r) {
                          auto id = v.add_note(r[0], Args(r.begin() + 1, r.end()), "user", Actor::user());
                          if (!id) return fail(id.error().message());
                          auto note = v.find_note(*id);
                          if (!note) return fail("the note was added but could not be read back: " + *id);
                          print_json(notebook::to_json(*note));
                          return 0;
                      });
});

SubRegister note_edit("note", "edit", "note edit ROOT --data DIR ID TEXT BASE", [](const Args& a) {
    return with_vault(a, exactly(3, "usage: note edit ROOT --data DIR ID TEXT BASE"),
                      [](vault::Vault& v, const Args& r) {
                          auto n = v.edit_note(r[0], r[1], r[2], Actor::user());
                          if (!n) return fail(n.error().message());
                          print_json(notebook::to_json(*n));
                          return 0;
                      });
});

SubRegister note_delete("note", "delete", "note delete ROOT --data DIR ID", [](const Args& a) {
    return with_vault(a, exactly(1, "usage: note delete ROOT --data DIR ID"), [](vault::Vault& v, const Args& r) {
        if (auto d = v.delete_note(r[0], Actor::user()); !d) return fail(d.error().message());
        print_json(ojson{{"deleted", r[0]}});
        return 0;
    });
});

SubRegister note_list("note", "list", "note list ROOT --data DIR", [](const Args& a) {
    return with_vault(a, exactly(0, "usage: note list ROOT --data DIR"), [](vault::Vault& v, const Args&) {
        ojson arr = ojson::array();
        for (const auto& n : v.notes()) arr.push_back(notebook::to_json(n));
        print_json(arr);
        return 0;
    });
});

SubRegister topic_ensure("topic", "ensure", "topic ensure ROOT --data DIR SLUG NAME", [](const Args& a) {
    return with_vault(a, exactly(2, "usage: topic ensure ROOT --data DIR SLUG NAME"),
                      [](vault::Vault& v, const Args& r) {
                          auto e = v.ensure_topic(r[0], r[1], Actor::user());
                          if (!e) return fail(e.error().message());
                          ojson j = ojson::object();
                          j["path"] = e->path;
                          j["id"] = opt(e->id);
                          j["name"] = opt(e->name);
                          j["created"] = opt(e->created);
                          j["sources"] = e->sources;
                          j["note_count"] = e->note_count;
                          print_json(j);
                          return 0;
                      });
});

// The page's file name from its title, as the application's own page form makes one.
std::string slug_of(std::string_view title) {
    std::string out;
    for (char c : title) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a'), keep = true;
        if (keep)
            out += c;
        else if (!out.empty() && out.back() != '-')
            out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "page" : out;
}

SubRegister page_create("page", "create", "page create ROOT --data DIR TITLE [--topic SLUG]", [](const Args& a) {
    const ArgForm form{.usage = "usage: page create ROOT --data DIR TITLE [--topic SLUG]",
                       .options = {"--topic"},
                       .min_positionals = 1,
                       .max_positionals = 1};
    return with_vault(a, form, [](vault::Vault& v, const ParsedArgs& r) {
        const std::string& title = r.positionals[0];
        auto p = v.create_page(slug_of(title), title, r.value("--topic"), Actor::user());
        if (!p) return fail(p.error().message());
        print_json(ojson{{"path", *p}});
        return 0;
    });
});

SubRegister brand_set("brand", "set", "brand set ROOT --data DIR KEY VALUE BASE", [](const Args& a) {
    return with_vault(a, exactly(3, "usage: brand set ROOT --data DIR KEY VALUE BASE"),
                      [](vault::Vault& v, const Args& r) {
                          if (auto s = v.set_brand_field(r[0], r[1], r[2], Actor::user()); !s)
                              return fail(s.error().message());
                          auto text = common::read_file(v.root / "brand/brand.md");
                          if (!text) return fail(Error::io(text.error()).message());
                          auto d = doc::Doc::parse(*text);
                          if (!d) return fail(d.error().message());
                          print_json(doc::to_json(d->frontmatter).value_or(nullptr));
                          return 0;
                      });
});

Register watch_cmd("watch", "watch ROOT  (one JSON array per batch, until stdin closes)", [](const Args& a) {
    auto r = parse_args(a, exactly(1, "usage: watch ROOT"));
    if (!r) return r.error();
    std::error_code ec;
    auto root = std::filesystem::canonical(r->positionals[0], ec);
    if (ec) root = r->positionals[0];  // let the watcher report the missing folder
    auto w = watch::Watcher::start(root, std::chrono::milliseconds(300));
    if (!w) return fail(w.error().message());
    std::atomic<bool> closed = false;
    std::jthread input([&closed] {
        for (std::string line; std::getline(std::cin, line);) {
        }
        closed = true;
    });
    while (!closed) {
        if (auto batch = w->next_batch(std::chrono::milliseconds(200))) print_json(ojson(*batch));
    }
    return 0;
});

Register hook_check_cmd("hook-check", "hook-check ROOT", [](const Args& a) {
    auto r = parse_args(a, exactly(1, "usage: hook-check ROOT"));
    if (!r) return r.error();
    auto problems = hooks::check_turn_frontmatter(r->positionals[0]);
    if (!problems.empty()) print_json(ojson(hooks::frontmatter_feedback(problems)));
    return 0;
});

}  // namespace
