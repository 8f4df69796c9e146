// Which files are documents, and one document converted in this process.
#include <fcntl.h>

#include <array>
#include <charconv>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "documents/internal.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp::documents {

namespace {

constexpr std::array<std::string_view, 11> kNotRead = {"doc",   "ppt",     "rtf",  "odt", "odp", "key",
                                                       "pages", "numbers", "epub", "eml", "msg"};

bool one_of(std::string_view ext, std::span<const std::string_view> set) {
    for (auto e : set)
        if (e == ext) return true;
    return false;
}

Converted failure(const std::string& ext, const std::string& label, const std::string& reason) {
    return Converted{"page", {}, label, {"can't be read (damaged or not a " + ext + " file): " + reason}};
}

void make_text_valid(Converted& c) {
    for (auto& p : c.parts)
        if (!common::utf8::valid(p)) p = common::utf8::lossy(p);
    for (auto& w : c.warnings)
        if (!common::utf8::valid(w)) w = common::utf8::lossy(w);
}

Converted convert_office(const std::filesystem::path& path, const std::string& ext) {
    const bool deck = ext == "pptx";
    auto md = deck ? pptx_markdown(path) : docx_markdown(path);
    if (!md) return failure(ext, kOfficeLabel, md.error());
    Converted c{deck ? "slide" : "part", {}, kOfficeLabel, std::move(md->warnings)};
    std::string text = replace_images(md->markdown);
    c.parts = deck ? slide_parts(text) : word_parts(text);
    return c;
}

}  // namespace

const char* const kOfficeLabel = "lodex-office 1";
const char* const kSheetsLabel = "lodex-sheets 1";

std::string extension(const std::filesystem::path& path) {
    std::string name = path.filename().string();
    auto dot = name.rfind('.');
    // ".pdf" alone is a hidden file without extension, as the file system library reads it.
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (auto& ch : ext)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return ext;
}

bool is_document(const std::filesystem::path& path) {
    std::string ext = extension(path);
    if (ext.empty() || !common::utf8::valid(ext)) return false;
    return ext == "pdf" || ext == "docx" || ext == "pptx" || one_of(ext, kNotRead) || sheets::is_workbook(path);
}

std::optional<std::uint64_t> parse_count(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char ch : s)
        if (ch < '0' || ch > '9') return std::nullopt;
    std::uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string tidy(std::string_view text) {
    text = common::text::trim_white(text);
    std::string out;
    out.reserve(text.size());
    bool blank_pending = false;
    bool kept_any = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (common::text::trim_white(line).empty()) {
            blank_pending = kept_any;
        } else {
            if (kept_any) out += blank_pending ? "\n\n" : "\n";
            out.append(line);
            kept_any = true;
            blank_pending = false;
        }
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    out.resize(common::text::trim_white_end(out).size());
    return out;
}

std::string replace_images(std::string_view md) {
    std::string out;
    out.reserve(md.size());
    std::size_t pos = 0;
    for (;;) {
        auto bang = md.find("![", pos);
        auto mid = bang == std::string_view::npos ? bang : md.find("](", bang + 2);
        auto close = mid == std::string_view::npos ? mid : md.find(')', mid + 2);
        if (close == std::string_view::npos) {
            out.append(md.substr(pos));
            return out;
        }
        out.append(md.substr(pos, bang - pos));
        std::string_view alt = common::text::trim_white(md.substr(bang + 2, mid - bang - 2));
        if (!alt.empty() && alt != "image") {
            out += "[Image: ";
            for (std::size_t at = 0; at < alt.size();) {
                if (alt.substr(at).starts_with("&#xA;")) {
                    out += ' ';
                    at += 5;
                } else {
                    out += alt[at++];
                }
            }
            out += ']';
        }
        pos = close + 1;
    }
}

std::vector<std::string> word_parts(std::string_view md) {
    std::vector<std::string> parts(1);
    std::size_t pos = 0;
    for (;;) {
        auto sep = md.find("\n\n", pos);
        std::string_view block = md.substr(pos, sep == std::string_view::npos ? std::string_view::npos : sep - pos);
        std::string& cur = parts.back();
        if (!cur.empty() && cur.size() + block.size() > 4000) parts.emplace_back();
        if (!parts.back().empty()) parts.back() += "\n\n";
        parts.back().append(block);
        if (sep == std::string_view::npos) break;
        pos = sep + 2;
    }
    for (auto& p : parts) p = tidy(p);
    return parts;
}

std::vector<std::string> slide_parts(std::string_view md) {
    std::vector<std::string> parts;
    std::size_t pos = 0;
    while (pos < md.size()) {
        auto nl = md.find('\n', pos);
        std::string_view line = md.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? md.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > 8 && line.starts_with("## Slide ") && parse_count(common::text::trim_white(line.substr(9)))) {
            parts.emplace_back();
            continue;
        }
        if (parts.empty()) parts.emplace_back();
        parts.back().append(line);
        parts.back() += '\n';
    }
    for (auto& p : parts) {
        std::string_view t = common::text::trim_white(p);
        while (t.ends_with("---")) t.remove_suffix(3);
        p = tidy(t);
    }
    // A deck whose text is all white space has no slides at all.
    bool any = false;
    for (const auto& p : parts) any = any || !p.empty();
    if (!any && common::text::trim_white(md).empty()) parts.clear();
    return parts;
}

std::expected<common::nofollow::Fd, std::error_code> open_document(const std::filesystem::path& path) {
    if (path.is_relative()) return common::nofollow::open_regular(AT_FDCWD, path.string());
    auto dir = common::nofollow::open_root(path.parent_path());
    if (!dir) return std::unexpected(dir.error());
    return common::nofollow::open_regular(dir->get(), path.filename().string());
}

Converted convert_file(const std::filesystem::path& readable, const std::filesystem::path& name) {
    const std::string ext = extension(name);
    Converted c;
    if (ext == "pdf") {
        auto bytes = common::read_file(readable);
        if (!bytes) {
            c = failure(ext, pdf_label(), common::error_text(bytes.error()));
        } else {
            auto pdf = convert_pdf(*bytes);
            c = pdf ? std::move(*pdf) : failure(ext, pdf_label(), pdf.error());
        }
    } else if (ext == "docx" || ext == "pptx") {
        c = convert_office(readable, ext);
    } else if (one_of(ext, kNotRead)) {
        c = Converted{
            "page", {}, "none", {"." + ext + " files can't be read yet; ask the user for a PDF or Word copy"}};
    } else {
        auto sheets = convert_workbook(readable, name);
        c = sheets ? std::move(*sheets) : failure(ext, kSheetsLabel, sheets.error());
    }
    make_text_valid(c);
    return c;
}

Converted convert(const std::filesystem::path& path) {
    const std::string ext = extension(path);
    if (one_of(ext, kNotRead)) return convert_file(path, path);
    // Read through the descriptor checked here, by its name: a link or a pipe put in the
    // file's place is never opened by the readers.
    auto fd = open_document(path);
    if (!fd) {
        const std::string label = ext == "pdf"                     ? pdf_label()
                                  : ext == "docx" || ext == "pptx" ? kOfficeLabel
                                                                   : kSheetsLabel;
        Converted c = failure(ext, label, common::error_text(fd.error()));
        make_text_valid(c);
        return c;
    }
    return convert_file(common::nofollow::fd_path(fd->get()), path);
}

common::ojson to_json(const Converted& c) {
    common::ojson j = common::ojson::object();
    j["unit"] = c.unit;
    j["parts"] = c.parts;
    j["converter"] = c.converter;
    j["warnings"] = c.warnings;
    return j;
}

std::expected<Converted, std::string> converted_from_json(std::string_view text) {
    try {
        auto j = common::ojson::parse(text);
        if (!j.is_object()) return std::unexpected("the record is not a JSON object");
        for (const char* key : {"unit", "parts", "converter", "warnings"})
            if (!j.contains(key)) return std::unexpected(std::string("missing field `") + key + "`");
        Converted c;
        c.unit = j.at("unit").get<std::string>();
        c.parts = j.at("parts").get<std::vector<std::string>>();
        c.converter = j.at("converter").get<std::string>();
        c.warnings = j.at("warnings").get<std::vector<std::string>>();
        return c;
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

}  // namespace vault_mcp::documents
