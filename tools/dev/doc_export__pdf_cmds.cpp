// lodex-dev: markdown to PDF (the Word export, then laid out).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "doc_export/pdf.hpp"
#include "doc_export/word.hpp"
#include "export_files.hpp"
#include "registry.hpp"
#include "subcommands.hpp"

namespace {
using namespace lodex_dev;
namespace fs = std::filesystem;

const char* kUsage = "export pdf IN.md OUT [--brand BRAND.json] [--template TEMPLATE] [--logo LOGO]";

// Prints the failure itself and puts the exit code in `code`, so the caller must return `code`
// without calling fail() again. On success `code` is not changed.
std::optional<std::string> read_or_fail(const std::string& path, int& code) {
    auto bytes = common::read_file(path);
    if (!bytes) {
        code = fail(path + ": " + common::error_text(bytes.error()));
        return std::nullopt;
    }
    return std::move(*bytes);
}

int export_pdf(const Args& a) {
    auto r = parse_export_args(a, kUsage);
    if (!r) return r.error();
    const Args& positional = r->positionals;

    // A file that can't be read is named by its path, unlike the other exports' sentences.
    int code = 0;
    doc_export::Brand brand;
    if (auto brand_path = r->value("--brand")) {
        auto text = read_or_fail(*brand_path, code);
        if (!text) return code;
        auto j = common::parse(*text);
        if (!j || !j->is_object()) return fail("the brand file can't be read as a JSON object: " + *brand_path);
        // This replaces the whole brand, so it has to come before the logo is set; the other way
        // round the logo would be lost.
        brand = brand_from_json(*j);
    }
    if (auto logo_path = r->value("--logo")) {
        auto logo = read_or_fail(*logo_path, code);
        if (!logo) return code;
        brand.logo = std::move(*logo);
    }
    std::optional<doc_export::Bytes> tmpl;
    if (auto template_path = r->value("--template")) {
        // An empty `tmpl` also stands for "no template given", so a failed read has to be caught
        // here, inside the branch. After it the two could not be told apart.
        tmpl = read_or_fail(*template_path, code);
        if (!tmpl) return code;
    }
    auto md = read_or_fail(positional[0], code);
    if (!md) return code;
    // The PDF is made in two stages: the markdown becomes a Word document in memory, and its bytes
    // are then laid out. Template, brand and images therefore act only in the first stage. Image
    // references are resolved from the markdown's own folder, not from the working directory.
    auto word = doc_export::docx_reading_images(*md, tmpl, brand, images_beside(fs::path(positional[0]).parent_path()));
    if (!word) return fail(word.error());
    auto laid = doc_export::pdf(word->bytes);
    if (!laid) return fail(laid.error());
    // Both stages can warn; the Word warnings come first, in the order the stages ran.
    std::vector<std::string> warnings = word->warnings;
    warnings.insert(warnings.end(), laid->warnings.begin(), laid->warnings.end());
    return write_export(positional[1], laid->bytes, warnings);
}

// Nothing calls export_pdf directly: constructing this object at program start registers it as
// `export pdf`.
SubRegister export_pdf_cmd("export", "pdf", kUsage, export_pdf);

}  // namespace
