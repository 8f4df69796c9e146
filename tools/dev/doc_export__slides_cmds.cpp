// lodex-dev: decks and measured scenes to PowerPoint, and the accent contrast rule.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/pptx.hpp"
#include "doc_export/scene.hpp"
#include "export_files.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "subcommands.hpp"

namespace {
using namespace lodex_dev;
namespace fs = std::filesystem;

// One command for two kinds of input: the file's extension decides whether the text is read as an
// HTML deck or as markdown. Brand and template apply to both.
SubRegister export_pptx("export", "pptx",
                        "export pptx IN.md|IN.html OUT [--brand BRAND.json] [--logo LOGO] [--template T]",
                        [](const Args& a) {
                            auto o = parse_export_args(a, "export pptx IN OUT [options]");
                            if (!o) return o.error();
                            // Reads both --brand and --logo, so a bad brand file stops the command
                            // before the input is opened.
                            auto brand = load_brand(*o);
                            if (!brand) return fail(brand.error());
                            auto text = common::read_file(o->positionals[0]);
                            if (!text) return fail(common::error_text(text.error()));
                            std::optional<fs::path> tpl;
                            // Only the path is passed on; the template isn't read here, unlike in
                            // the Word export, which takes its bytes.
                            if (auto path = o->value("--template")) tpl = *path;
                            auto ext = fs::path(o->positionals[0]).extension().string();
                            // The comparison is exact: "deck.html" and "deck.htm" are HTML, while
                            // any other ending, "deck.HTML" included, is treated as markdown.
                            if (ext == ".html" || ext == ".htm") {
                                auto r = doc_export::pptx_from_html(*text, {}, tpl, *brand);
                                if (!r) return fail(r.error());
                                return write_export(o->positionals[1], r->bytes, r->warnings);
                            }
                            auto r = doc_export::pptx(*text, tpl, *brand);
                            if (!r) return fail(r.error());
                            // The markdown export returns the bytes alone, so the warnings line is
                            // an empty list. The HTML export above returns bytes and warnings
                            // together.
                            return write_export(o->positionals[1], *r, {});
                        });

// The brand options are taken and not used: a scene carries its own colours.
SubRegister export_scene("export", "scene", "export scene SCENE.json OUT [--source TEXT]...", [](const Args& a) {
    auto o = parse_export_args(a, "export scene SCENE.json OUT [--source TEXT]...", {"--source"});
    if (!o) return o.error();
    auto text = common::read_file(o->positionals[0]);
    if (!text) return fail(common::error_text(text.error()));
    auto j = common::parse(*text);
    if (!j) return fail("the scene file is not JSON");
    // Two checks with separate messages: the text must first be JSON, then the JSON must have the
    // shape of a scene, and read_scene words that second error.
    auto scene = doc_export::read_scene(*j);
    if (!scene) return fail(scene.error());
    // --source may be repeated, and its values are passed in the order given. Without it the list
    // is empty, which is not an error.
    auto r = doc_export::pptx_from_scene(*scene, o->values("--source"));
    if (!r) return fail(r.error());
    return write_export(o->positionals[1], *r, {});
});

// The rule only darkens the accent (white text sits on it); background and text are shown
// normalised next to it.
Register contrast("contrast", "contrast ACCENT BACKGROUND TEXT", [](const Args& a) {
    auto r = parse_args(a, exactly(3, "contrast ACCENT BACKGROUND TEXT"));
    if (!r) return r.error();
    // Each argument is parsed into an optional, and all three are checked together below, so one
    // message covers whichever is wrong.
    auto accent = doc_export::Brand::color(r->positionals[0]);
    auto bg = doc_export::Brand::color(r->positionals[1]);
    auto text = doc_export::Brand::color(r->positionals[2]);
    if (!accent || !bg || !text) return fail("each colour must be six hex digits");
    // Only the accent passes through the contrast rule. Background and text are not inputs to it,
    // so changing them never changes accent1.
    print_json(common::ojson{{"accent1", doc_export::contrast_accent(*accent)}, {"background", *bg}, {"text", *text}});
    return 0;
});

}  // namespace
