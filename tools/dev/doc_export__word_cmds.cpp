// lodex-dev: markdown to Word and to a spreadsheet.
#include <filesystem>
#include <optional>
#include <string>

#include "args.hpp"
#include "common/fs.hpp"
#include "doc_export/sheet.hpp"
#include "doc_export/word.hpp"
#include "export_files.hpp"
#include "registry.hpp"
#include "subcommands.hpp"

namespace {
using namespace lodex_dev;
namespace fs = std::filesystem;

// Starts with a space because "export docx" or "export xlsx" is put in front of it.
const char* kUsage = " IN.md OUT [--brand BRAND.json] [--template TEMPLATE] [--logo LOGO]";

// Both exports share the options, the brand and the reading of the markdown, and part ways after
// that. `word` picks docx when true and xlsx when false.
int run(const Args& a, bool word) {
    auto o = parse_export_args(a, std::string("export ") + (word ? "docx" : "xlsx") + kUsage);
    if (!o) return o.error();
    auto brand = load_brand(*o);
    if (!brand) return fail(brand.error());
    const std::string& in = o->positionals[0];
    auto md = common::read_file(in);
    if (!md) return fail(in + ": " + common::error_text(md.error()));
    // The sheet is built from the markdown and the brand alone, so this path returns before the
    // template and the images come into play.
    if (!word) {
        auto r = doc_export::xlsx(*md, *brand);
        if (!r) return fail(r.error());
        return write_export(o->positionals[1], *r, {});
    }
    std::optional<doc_export::Bytes> tmpl;
    if (auto path = o->value("--template")) {
        auto t = common::read_file(*path);
        if (!t) return fail(*path + ": " + common::error_text(t.error()));
        tmpl = std::move(*t);
    }
    // `tmpl` stays empty without --template. Image references are looked up beside the input file:
    // for "docs/a.md" the folder is "docs".
    auto r = doc_export::docx_reading_images(*md, tmpl, *brand, images_beside(fs::path(in).parent_path()));
    if (!r) return fail(r.error());
    return write_export(o->positionals[1], r->bytes, r->warnings);
}

// kUsage is a constant pointer set before any constructor runs, so joining it here during start-up
// is well defined.
SubRegister export_docx("export", "docx", std::string("export docx") + kUsage,
                        [](const Args& a) { return run(a, true); });
SubRegister export_xlsx("export", "xlsx", std::string("export xlsx") + kUsage,
                        [](const Args& a) { return run(a, false); });

}  // namespace
