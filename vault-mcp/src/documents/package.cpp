/*
 * Opens an Office package as a ZIP archive and hands out its parts as bytes or parsed XML, within
 * size and nesting limits. open_main is the usual way in: it opens the archive, finds the main
 * part through the root relationships and parses it, and the caller then follows that part's own
 * relationships to further parts. Reads go through Package::read, which adds to one running total,
 * so the limits hold for the package as a whole. Results are layered: an error means the part
 * couldn't be read, an empty optional that it isn't there.
 */
#include "documents/package.hpp"

#include <zip.h>

namespace vault_mcp::documents::package {

namespace {

struct ZipClose {
    // Discarding closes the archive without writing anything back, which suits one opened
    // read-only.
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Whole units of 2^20 bytes, rounded down: 64u << 20 shows as "64 MB".
std::string mb(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// Tells how deep the elements nest, without recursion.
struct DepthCheck : pugi::xml_tree_walker {
    int max = 0;
    int limit = 0;
    // Returning false ends the walk at the first node that is too deep, and traverse then returns
    // false. The root element has depth 0.
    bool for_each(pugi::xml_node&) override {
        if (depth() > max) max = depth();
        return max <= limit;
    }
};

// Joins a relative target to a folder, reading "." and ".." away.
std::string resolve(std::string_view folder, std::string_view target) {
    std::vector<std::string> parts;
    auto push = [&](std::string_view path) {
        std::size_t pos = 0;
        while (pos <= path.size()) {
            auto slash = path.find('/', pos);
            auto piece = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
            if (piece == "..") {
                // A ".." beyond the package root is ignored, so the result can't climb out of it.
                if (!parts.empty()) parts.pop_back();
            } else if (!piece.empty() && piece != ".") {
                parts.emplace_back(piece);
            }
            if (slash == std::string_view::npos) break;
            pos = slash + 1;
        }
    };
    // A target with a leading slash counts from the package root, so the folder is left out.
    if (!target.starts_with('/')) push(folder);
    push(target);
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += '/';
        out += p;
    }
    return out;
}

}  // namespace

struct Package::Impl {
    std::unique_ptr<zip_t, ZipClose> zip;
    OfficeLimits limits;
    // Bytes unpacked by all reads so far; reading the same part twice counts twice.
    std::uint64_t read_total = 0;
    // Once set it stays set, which lets a caller tell a passed limit from a damaged part after the
    // error has come back as text.
    bool over_limit = false;
};

// The constructor, moves and destructor are defined here because unique_ptr needs the complete
// Impl to destroy it, and the header only declares it.
Package::Package(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Package::Package(Package&&) noexcept = default;
Package& Package::operator=(Package&&) noexcept = default;
Package::~Package() = default;

Step<Package> Package::open(const std::filesystem::path& file, const OfficeLimits& limits) {
    int err = 0;
    zip_t* z = zip_open(file.c_str(), ZIP_RDONLY, &err);
    if (!z) {
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        // The message is copied into a string before zip_error_fini releases the error it comes
        // from.
        std::string m = std::string("not a ZIP package: ") + zip_error_strerror(&ze);
        zip_error_fini(&ze);
        return std::unexpected(m);
    }
    auto impl = std::make_unique<Impl>();
    impl->zip.reset(z);
    impl->limits = limits;
    return Package(std::move(impl));
}

Step<std::optional<std::string>> Package::read(const std::string& name) {
    zip_t* z = impl_->zip.get();
    zip_int64_t idx = zip_name_locate(z, name.c_str(), ZIP_FL_ENC_RAW);
    // A missing entry is no error here; callers decide whether they can do without the part.
    if (idx < 0) return std::optional<std::string>();
    const auto& lim = impl_->limits;
    zip_stat_t st;
    zip_stat_init(&st);
    // The stated size is checked first and the bytes read are counted too: a damaged or
    // hostile archive may understate it.
    if (zip_stat_index(z, static_cast<zip_uint64_t>(idx), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) &&
        st.size > lim.entry_bytes) {
        impl_->over_limit = true;
        return std::unexpected(name + " unpacks to more than " + mb(lim.entry_bytes));
    }
    std::unique_ptr<zip_file_t, FileClose> f(zip_fopen_index(z, static_cast<zip_uint64_t>(idx), 0));
    if (!f) return std::unexpected(name + ": " + zip_strerror(z));
    std::string out;
    // The stated size was checked against entry_bytes above, so this can't reserve more than one
    // part may take.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > 0) out.reserve(static_cast<std::size_t>(st.size));
    char buf[65536];
    for (;;) {
        zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
        if (n < 0) return std::unexpected(name + ": " + zip_file_strerror(f.get()));
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        impl_->read_total += static_cast<std::uint64_t>(n);
        // Checked after each chunk of at most 64 KiB, so a part passes a limit by no more than
        // that before reading stops. With the default limits, four parts of 64 MB just fit the
        // total of 256 MB.
        if (out.size() > lim.entry_bytes || impl_->read_total > lim.total_bytes) {
            impl_->over_limit = true;
            if (out.size() > lim.entry_bytes)
                return std::unexpected(name + " unpacks to more than " + mb(lim.entry_bytes));
            return std::unexpected("the package unpacks to more than " + mb(lim.total_bytes));
        }
    }
    return std::optional<std::string>(std::move(out));
}

Step<std::optional<std::shared_ptr<pugi::xml_document>>> Package::xml(const std::string& name) {
    auto bytes = read(name);
    if (!bytes) return std::unexpected(bytes.error());
    if (!*bytes) return std::optional<std::shared_ptr<pugi::xml_document>>();
    // load_buffer makes its own copy of the text, so the document stays valid after bytes is gone.
    auto doc = std::make_shared<pugi::xml_document>();
    // White-space text is kept: a run of one space is text in Office files.
    auto parsed = doc->load_buffer((*bytes)->data(), (*bytes)->size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) return std::unexpected(name + " is not valid XML: " + parsed.description());
    DepthCheck check;
    check.limit = static_cast<int>(impl_->limits.depth);
    // Code that walks the tree recursively, such as the Word reader, relies on this bound for its
    // stack. This failure doesn't set over_limit, which only the byte limits do.
    if (!doc->traverse(check))
        return std::unexpected(name + " nests its elements more than " + std::to_string(impl_->limits.depth) +
                               " levels deep");
    return std::optional<std::shared_ptr<pugi::xml_document>>(std::move(doc));
}

bool Package::over_limit() const { return impl_->over_limit; }

std::string_view local(const pugi::xml_node& n) {
    std::string_view name = n.name();
    auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// A missing attribute and an empty one both give an empty view. The view points into the document
// and is valid only as long as that lives.
std::string_view attr(const pugi::xml_node& n, std::string_view name) {
    for (auto a : n.attributes()) {
        std::string_view an = a.name();
        auto colon = an.find(':');
        if (colon != std::string_view::npos) an = an.substr(colon + 1);
        if (an == name) return a.value();
    }
    return {};
}

std::string_view rel_id(const pugi::xml_node& n) {
    for (auto a : n.attributes()) {
        std::string_view an = a.name();
        auto colon = an.find(':');
        if (colon != std::string_view::npos && an.substr(colon + 1) == "id") return a.value();
    }
    return {};
}

// Gives a null node when nothing matches, and a null node has no children or attributes, so
// lookups can be chained without a check at each step.
pugi::xml_node child(const pugi::xml_node& n, std::string_view name) {
    for (auto c : n.children())
        if (c.type() == pugi::node_element && local(c) == name) return c;
    return {};
}

Step<std::vector<Relationship>> relationships(Package& pkg, const std::string& part) {
    std::vector<Relationship> out;
    auto slash = part.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash);
    std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
    // For the package itself part is empty, which gives "_rels/.rels".
    std::string rels_path = (folder.empty() ? std::string() : folder + "/") + "_rels/" + name + ".rels";
    auto doc = pkg.xml(rels_path);
    if (!doc) return std::unexpected(doc.error());
    // A part without a relationships file simply has no relationships.
    if (!*doc) return out;
    for (auto r : (**doc)->document_element().children()) {
        if (local(r) != "Relationship") continue;
        Relationship rel{std::string(attr(r, "Id")), std::string(attr(r, "Type")), std::string(attr(r, "Target")),
                         attr(r, "TargetMode") == "External"};
        // External targets are left alone, as resolve would merge the two slashes of a URL into
        // one.
        if (!rel.external) rel.target = resolve(folder, rel.target);
        out.push_back(std::move(rel));
    }
    return out;
}

// Types are compared by their ending because the transitional and strict forms of the format use
// different URI prefixes for the same relationship.
std::optional<std::string> target_of(const std::vector<Relationship>& rels, std::string_view type_suffix) {
    for (const auto& r : rels)
        if (!r.external && std::string_view(r.type).ends_with(type_suffix)) return r.target;
    return std::nullopt;
}

Step<std::string> main_part(Package& pkg, const std::string& fallback) {
    auto root_rels = relationships(pkg, "");
    if (!root_rels) return std::unexpected(root_rels.error());
    // The fallback applies when the root relationships are absent or name no main part; if they
    // can't be read, the error is passed on.
    return target_of(*root_rels, "/officeDocument").value_or(fallback);
}

Step<MainDocument> open_main(const std::filesystem::path& file, const OfficeLimits& limits, const std::string& fallback,
                             const char* missing) {
    auto pkg = Package::open(file, limits);
    if (!pkg) return std::unexpected(pkg.error());
    auto main = main_part(*pkg, fallback);
    if (!main) return std::unexpected(main.error());
    auto doc = pkg->xml(*main);
    if (!doc) return std::unexpected(doc.error());
    if (!*doc) return std::unexpected(missing);
    // The package moves along with the document, so parts read later still count towards the same
    // total.
    return MainDocument{std::move(*pkg), std::move(*main), std::move(**doc)};
}

}  // namespace vault_mcp::documents::package
