/*
 * Runs the HTML steps of doc_export on files and prints each result as one JSON value: stamping or
 * stripping a deck's shell, putting images inline and stripping scripts. Only `deck stamp` works
 * on the file itself, through stamp_deck_file; the others read the text, transform it in memory
 * and print it. Their reads go through one helper, which leaves the error sentence to the command,
 * and the command turns it into the exit code.
 */
#include <filesystem>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "common/utf8.hpp"
#include "doc_export/artifact.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_core/image_path.hpp"

namespace {
using namespace lodex_dev;

// On failure `error` holds the path and the reason; on success it is left untouched.
std::optional<std::string> read_text(const std::string& path, std::string& error) {
    auto bytes = common::read_file(path);
    if (!bytes) {
        error = path + ": " + common::error_text(bytes.error());
        return std::nullopt;
    }
    // Bytes that aren't valid UTF-8 are replaced here, since the text ends up in a JSON string.
    return common::utf8::lossy(*bytes);
}

Register deck("deck", "deck stamp FILE | deck strip FILE", [](const Args& args) {
    const char* usage = "usage: deck stamp|strip FILE";
    auto r = parse_args(args, exactly(2, usage));
    if (!r) return r.error();
    const Args& a = r->positionals;
    if (a[0] != "stamp" && a[0] != "strip") return usage_error(usage);
    if (a[0] == "stamp") {
        auto rewritten = doc_export::stamp_deck_file(a[1]);
        if (!rewritten) return fail(rewritten.error());
        if (*rewritten) {
            print_json(common::json("stamped"));
            return 0;
        }
        // Not rewritten: either the block is current or the page is no deck.
        std::string error;
        auto text = read_text(a[1], error);
        if (!text) return fail(error);
        // Stripping tells the two cases apart: if it changes the text, the page has a shell and
        // was already current; if the text stays the same, there was no shell to stamp.
        print_json(common::json(doc_export::strip_deck_shell(*text) != *text ? "unchanged" : "not a deck"));
        return 0;
    }
    std::string error;
    auto text = read_text(a[1], error);
    if (!text) return fail(error);
    print_json(common::json(doc_export::strip_deck_shell(*text)));
    return 0;
});

Register html("html", "html inline ROOT PATH | html strip-scripts FILE", [](const Args& args) {
    const char* usage = "usage: html inline ROOT PATH | html strip-scripts FILE";
    auto r = parse_args(args, {.usage = usage, .min_positionals = 2, .max_positionals = 3});
    if (!r) return r.error();
    const Args& a = r->positionals;
    // The number of positionals is checked together with the word, so `html inline ROOT` without a
    // PATH falls through to the usage error at the end.
    if (a.size() == 3 && a[0] == "inline") {
        const std::filesystem::path root = a[1];
        const std::string rel = a[2];
        std::string error;
        auto text = read_text((root / rel).string(), error);
        if (!text) return fail(error);
        const auto slash = rel.rfind('/');
        // The page's folder relative to the root, without the last slash: "notes/a/page.html"
        // gives "notes/a", and "page.html" gives an empty base.
        const std::string base = slash == std::string::npos ? std::string{} : rel.substr(0, slash);
        // The callback resolves each image path against the vault root, while `base` tells
        // inline_images where the page lies.
        print_json(common::json(doc_export::inline_images(
            *text, base, [&](std::string_view p) { return vault_core::image_path(root, p); })));
        return 0;
    }
    if (a.size() == 2 && a[0] == "strip-scripts") {
        std::string error;
        auto text = read_text(a[1], error);
        if (!text) return fail(error);
        print_json(common::json(doc_export::strip_scripts(*text)));
        return 0;
    }
    return usage_error(usage);
});
}  // namespace
