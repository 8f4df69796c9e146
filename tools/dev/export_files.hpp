#pragma once
// What the export commands share: their options, the brand's fields, the images beside the
// markdown, and the written file reported.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "doc_export/office.hpp"
#include "doc_export/word.hpp"
#include "output.hpp"
#include "registry.hpp"

namespace lodex_dev {

// "IN OUT [--brand BRAND.json] [--logo LOGO] [--template TEMPLATE]" and the `more` options, or
// the exit code of the usage error printed.
inline std::expected<ParsedArgs, int> parse_export_args(const Args& a, std::string usage,
                                                        std::vector<std::string> more = {}) {
    more.insert(more.end(), {"--brand", "--logo", "--template"});
    return parse_args(
        a, {.usage = std::move(usage), .options = std::move(more), .min_positionals = 2, .max_positionals = 2});
}

// The brand's text fields from the object in BRAND.json; empty ones are left unset.
inline doc_export::Brand brand_from_json(const common::json& j) {
    auto field = [&](const char* key) -> std::optional<std::string> {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
        return it->get<std::string>();
    };
    doc_export::Brand b;
    if (auto v = field("accent1")) b.accent1 = doc_export::Brand::color(*v);
    if (auto v = field("accent2")) b.accent2 = doc_export::Brand::color(*v);
    b.heading_font = field("heading_font");
    b.body_font = field("body_font");
    b.footer = field("footer");
    return b;
}

// The brand of --brand BRAND.json with the logo of --logo LOGO, or the sentence of what could not
// be read.
inline std::expected<doc_export::Brand, std::string> load_brand(const ParsedArgs& args) {
    doc_export::Brand b;
    if (auto path = args.value("--brand")) {
        auto text = common::read_file(*path);
        auto j = text ? common::parse(*text) : std::nullopt;
        if (!j || !j->is_object()) return std::unexpected("the brand file can't be read as a JSON object: " + *path);
        b = brand_from_json(*j);
    }
    if (auto path = args.value("--logo")) {
        auto bytes = common::read_file(*path);
        if (!bytes) return std::unexpected("the logo can't be read: " + common::error_text(bytes.error()));
        b.logo = std::move(*bytes);
    }
    return b;
}

// Reads the images the markdown shows from its folder as the export meets them; references that
// leave the folder or name a URL are not read (the export then warns about them).
inline doc_export::ImageReader images_beside(const std::filesystem::path& folder) {
    return [folder](const std::string& ref) -> std::optional<doc_export::Bytes> {
        const std::filesystem::path rel(ref);
        bool escapes = rel.is_absolute() || ref.find(':') != std::string::npos;
        for (const auto& part : rel) escapes = escapes || part == "..";
        if (escapes) return std::nullopt;
        auto bytes = common::read_file(folder / rel);
        if (!bytes) return std::nullopt;
        return std::move(*bytes);
    };
}

// Writes the exported file, its warnings as one JSON line on standard error and
// {"bytes":N,"path":OUT} on standard output.
inline int write_export(const std::string& path, const std::string& bytes, const std::vector<std::string>& warnings) {
    if (auto ok = common::atomic_write(path, bytes); !ok) return fail(common::error_text(ok.error()));
    print_json(common::json(warnings), stderr);
    print_json(common::json{{"bytes", bytes.size()}, {"path", path}});
    return 0;
}

}  // namespace lodex_dev
