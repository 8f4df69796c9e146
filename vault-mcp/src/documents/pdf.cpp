// PDF text, page by page, through poppler; the outline through poppler's GLib interface, which
// reads it one level at a time (the C++ interface reads every level, in time that grows with the
// square of the depth).
#include <dlfcn.h>
#include <glib.h>
#include <poppler.h>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <poppler/cpp/poppler-version.h>

#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include "common/text.hpp"
#include "documents/internal.hpp"

namespace vault_mcp::documents {

namespace {

// poppler reports damaged objects on standard error as it meets them; the conversion's own
// warnings say what matters, so its chatter is dropped.
void quiet_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

// Words separated by single spaces, for comparing a bookmark with a line of text.
std::string squeeze(std::string_view s) {
    std::string out;
    bool space = false;
    for (char ch : common::text::trim_white(s)) {
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
            space = true;
            continue;
        }
        if (space && !out.empty()) out += ' ';
        space = false;
        out += ch;
    }
    return out;
}

struct Bookmark {
    std::string title;
    int level = 1;
};

constexpr int kHeadingLevels = 6;
constexpr std::size_t kMaxBookmarks = 10000;

// poppler's GLib interface reads the outline a level at a time. It brings GLib, GIO and cairo
// along, so it is loaded when a PDF's bookmarks are first read rather than by every run of the
// converter (most of whose time would otherwise be loading libraries).
struct OutlineApi {
    decltype(&g_bytes_new_static) bytes_new_static;
    decltype(&g_bytes_unref) bytes_unref;
    decltype(&g_object_unref) object_unref;
    decltype(&poppler_document_new_from_bytes) document_new_from_bytes;
    decltype(&poppler_index_iter_new) iter_new;
    decltype(&poppler_index_iter_free) iter_free;
    decltype(&poppler_index_iter_get_child) iter_get_child;
    decltype(&poppler_index_iter_next) iter_next;
    decltype(&poppler_index_iter_get_action) iter_get_action;
    decltype(&poppler_action_free) action_free;
};

const OutlineApi* outline_api() {
    static const std::optional<OutlineApi> api = []() -> std::optional<OutlineApi> {
        void* lib = ::dlopen("libpoppler-glib.so.8", RTLD_NOW | RTLD_LOCAL);
        if (!lib) lib = ::dlopen("libpoppler-glib.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return std::nullopt;
        OutlineApi a{};
        bool found = true;
        auto get = [&](auto& fn, const char* name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name));
            found = found && fn;
        };
        get(a.bytes_new_static, "g_bytes_new_static");
        get(a.bytes_unref, "g_bytes_unref");
        get(a.object_unref, "g_object_unref");
        get(a.document_new_from_bytes, "poppler_document_new_from_bytes");
        get(a.iter_new, "poppler_index_iter_new");
        get(a.iter_free, "poppler_index_iter_free");
        get(a.iter_get_child, "poppler_index_iter_get_child");
        get(a.iter_next, "poppler_index_iter_next");
        get(a.iter_get_action, "poppler_index_iter_get_action");
        get(a.action_free, "poppler_action_free");
        if (!found) return std::nullopt;
        return a;
    }();
    return api ? &*api : nullptr;
}

// An object of the GLib interface, freed by `free` when dropped.
template <class T>
struct Owned {
    T* p;
    void (*free)(T*);
    Owned(T* p, void (*free)(T*)) : p(p), free(free) {}
    ~Owned() {
        if (p) free(p);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
};

// The bookmarks of one level and, depth first, those below them down to the deepest heading
// level; nothing deeper is read. The recursion is as deep as the heading levels.
void read_level(const OutlineApi& api, PopplerIndexIter* iter, int level, std::vector<Bookmark>& out) {
    do {
        if (out.size() >= kMaxBookmarks) return;
        Owned<PopplerAction> action{api.iter_get_action(iter), api.action_free};
        const char* raw = action.p && action.p->any.title ? action.p->any.title : "";
        std::string title = squeeze(raw);
        if (!title.empty()) out.push_back({std::move(title), level});
        if (level < kHeadingLevels) {
            Owned<PopplerIndexIter> child{api.iter_get_child(iter), api.iter_free};
            if (child.p) read_level(api, child.p, level + 1, out);
        }
    } while (api.iter_next(iter));
}

// The document's bookmarks in reading order, depth first, to the deepest heading level; none
// when the GLib interface can't be loaded.
std::vector<Bookmark> bookmarks(std::string_view bytes) {
    std::vector<Bookmark> out;
    const OutlineApi* api = outline_api();
    if (!api) return out;
    Owned<GBytes> data{api->bytes_new_static(bytes.data(), bytes.size()), api->bytes_unref};
    Owned<PopplerDocument> doc{api->document_new_from_bytes(data.p, nullptr, nullptr),
                               [](PopplerDocument* d) { outline_api()->object_unref(d); }};
    if (!doc.p) return out;
    Owned<PopplerIndexIter> top{api->iter_new(doc.p), api->iter_free};
    if (top.p) read_level(*api, top.p, 1, out);
    return out;
}

// Marks the lines that read as the document's next bookmarks as headings, in order. A bookmark
// that no line matches is passed over once one of the next few does.
class Headings {
public:
    explicit Headings(std::vector<Bookmark> marks) : marks_(std::move(marks)) {}

    std::string mark(const std::string& page) {
        if (next_ >= marks_.size()) return page;
        std::string out;
        std::size_t pos = 0;
        for (;;) {
            auto nl = page.find('\n', pos);
            std::string_view line(page.data() + pos, (nl == std::string::npos ? page.size() : nl) - pos);
            std::string plain = squeeze(line);
            for (std::size_t j = next_; !plain.empty() && j < marks_.size() && j < next_ + 4; ++j)
                if (marks_[j].title == plain) {
                    out += std::string(static_cast<std::size_t>(marks_[j].level), '#') + " ";
                    line = common::text::trim_white(line);
                    next_ = j + 1;
                    break;
                }
            out.append(line);
            if (nl == std::string::npos) break;
            out += '\n';
            pos = nl + 1;
        }
        return out;
    }

private:
    std::vector<Bookmark> marks_;
    std::size_t next_ = 0;
};

}  // namespace

std::string pdf_label() { return "poppler " + poppler::version_string(); }

Step<Converted> convert_pdf(std::string_view bytes, int plain_above) {
    quiet_poppler();
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected("the file is larger than 2 GB");
    // Opening with empty passwords: a document whose user password is empty opens as it is.
    std::unique_ptr<poppler::document> doc(
        poppler::document::load_from_raw_data(bytes.data(), static_cast<int>(bytes.size())));
    if (!doc) return std::unexpected("the file can't be opened as a PDF");
    Converted c{"page", {}, pdf_label(), {}};
    if (doc->is_locked()) {
        c.warnings.push_back("password-protected: the app can't open it");
        return c;
    }
    const int n = doc->pages();
    if (n < 0) return std::unexpected("its pages can't be counted");
    // Headings come from the document's bookmarks, found again in the page text.
    const bool plain = n > plain_above;
    if (plain) c.warnings.push_back(std::to_string(n) + " pages, so plain text, without headings or tables");
    Headings headings(plain ? std::vector<Bookmark>{} : bookmarks(bytes));
    c.parts.reserve(static_cast<std::size_t>(n));
    bool any_text = false;
    for (int k = 0; k < n; ++k) {
        std::unique_ptr<poppler::page> page(doc->create_page(k));
        if (!page) {
            c.parts.emplace_back();
            c.warnings.push_back("page " + std::to_string(k + 1) + " can't be read: the page can't be opened");
            continue;
        }
        auto utf8 = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
        c.parts.push_back(headings.mark(tidy(std::string_view(utf8.data(), utf8.size()))));
        any_text = any_text || !c.parts.back().empty();
    }
    if (n >= 1 && !any_text) c.warnings.push_back("no text could be read: the pages may be scanned images");
    return c;
}

}  // namespace vault_mcp::documents
