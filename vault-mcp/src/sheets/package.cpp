/*
 * Follows a package's relationships from the root to the workbook and on to its sheets and shared
 * parts. A derived reader fills the index through add_sheet and note_shared_parts; range then
 * looks a sheet up by name, loads the shared parts if that hasn't been done, and passes the
 * sheet's bytes to read_sheet. The names and the part targets sit in two vectors that share one
 * index, so they have to grow together.
 */
#include "package.hpp"

namespace vault_mcp::sheets {

namespace {

std::string folder_of(std::string_view part) {
    auto slash = part.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(part.substr(0, slash));
}

// "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty name gives "_rels/.rels",
// the package's own relationships.
std::string rels_part(std::string_view part) {
    auto slash = part.rfind('/');
    if (slash == std::string_view::npos) return "_rels/" + std::string(part) + ".rels";
    return std::string(part.substr(0, slash)) + "/_rels/" + std::string(part.substr(slash + 1)) + ".rels";
}

}  // namespace

std::string_view local_name(std::string_view qname) {
    auto colon = qname.find(':');
    return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::expected<pugi::xml_document, std::string> parse_part(const Zip& zip, const std::string& part) {
    auto bytes = zip.read(part);
    if (!bytes) return std::unexpected(bytes.error());
    pugi::xml_document doc;
    auto res = doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default);
    if (!res) return std::unexpected(part + ": " + res.description());
    return doc;
}

std::map<std::string, Relationship> relationships(const Zip& zip, std::string_view part) {
    std::map<std::string, Relationship> out;
    const std::string rels = rels_part(part);
    if (!zip.has(rels)) return out;
    auto doc = parse_part(zip, rels);
    if (!doc) return out;
    const std::string base = folder_of(part);
    for (auto rel : doc->document_element().children()) {
        if (local_name(rel.name()) != "Relationship") continue;
        // An external target is an address outside the package, so it can't be read as a part.
        if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
        out[rel.attribute("Id").value()] =
            Relationship{rel.attribute("Type").value(), resolve_target(base, rel.attribute("Target").value())};
    }
    return out;
}

std::expected<Range, std::string> PackageReader::range(std::string_view sheet) const {
    auto i = sheet_index(sheets_, targets_, sheet);
    if (!i) return std::unexpected(i.error());
    if (auto shared = shared_parts(); !shared) return std::unexpected(shared.error());
    auto bytes = zip_.read(targets_[*i]);
    if (!bytes) return std::unexpected(bytes.error());
    return read_sheet(std::move(*bytes), targets_[*i]);
}

std::string PackageReader::workbook_part(std::string fallback) const {
    // Matching the end of the type accepts both the transitional and the strict forms of the
    // standard, whose prefixes differ.
    for (const auto& [id, rel] : relationships(zip_, ""))
        if (rel.type.ends_with("/officeDocument")) fallback = rel.target;
    return fallback;
}

void PackageReader::add_sheet(std::string name, const std::string& rid,
                              const std::map<std::string, Relationship>& rels) {
    SheetInfo info{std::move(name), SheetType::Worksheet};
    std::string target;
    // An unknown id still adds an entry, as a worksheet with an empty target, so the two vectors
    // stay in step.
    if (auto it = rels.find(rid); it != rels.end()) {
        info.type = sheet_type_of(it->second.type);
        target = it->second.target;
    }
    sheets_.push_back(std::move(info));
    targets_.push_back(std::move(target));
}

void PackageReader::note_shared_parts(const std::map<std::string, Relationship>& rels) {
    for (const auto& [id, rel] : rels) {
        if (rel.type.ends_with("/sharedStrings"))
            sst_part_ = rel.target;
        else if (rel.type.ends_with("/styles"))
            styles_part_ = rel.target;
    }
}

std::expected<void, std::string> PackageReader::shared_parts() const {
    // The lock is held during the read, so a second caller waits for the finished data instead of
    // seeing it half filled.
    std::lock_guard lock(mu_);
    if (loaded_) return load_error_.empty() ? std::expected<void, std::string>{} : std::unexpected(load_error_);
    // Set before reading, so a failure is remembered and returned again rather than retried.
    loaded_ = true;
    sst_ = std::make_shared<SharedStrings>();
    auto r = read_shared_parts();
    if (!r) load_error_ = r.error();
    return r;
}

}  // namespace vault_mcp::sheets
