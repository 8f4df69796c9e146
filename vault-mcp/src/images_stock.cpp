// Stock photos: searching the service and downloading a chosen photo, both through curl.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/nofollow.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "vault_mcp/images.hpp"

namespace vault_mcp::images {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Given to curl as its limit and checked again on the finished download.
constexpr std::size_t kMaxImageBytes = 10'485'760;
// A search answer is a few kilobytes; anything near this is not one.
constexpr std::size_t kMaxSearchAnswer = 8u << 20;
constexpr int kMaxRedirects = 3;
// Shared by all redirects of one download, not granted anew to each.
constexpr auto kDownloadTime = 20s;

// An owned copy: most results are joined into messages or kept past their source.
std::string trim(std::string_view s) { return std::string(common::text::trim_white(s)); }

void replace_all(std::string& s, std::string_view what, std::string_view with) {
    // An empty search text matches at every position, so the loop would never end. After a
    // replacement the search resumes behind the inserted text, which is therefore never replaced
    // itself.
    if (what.empty()) return;
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size()))
        s.replace(pos, what.size(), with);
}

// --- process-wide state ---

std::mutex& service_mutex() {
    static std::mutex mu;
    return mu;
}
// Returns a reference to the shared value, so service_mutex() must be held for as long as it is
// used.
StockService& service_value() {
    static StockService s;
    return s;
}

using MemoryKey = std::tuple<std::string, std::string, unsigned>;
struct MemoryEntry {
    std::chrono::steady_clock::time_point stored;
    std::vector<StockPhoto> photos;
};
// Answers of earlier searches, shared process-wide. mu guards entries and is not held while curl
// runs.
struct SearchMemory {
    std::mutex mu;
    std::map<MemoryKey, MemoryEntry> entries;
};
SearchMemory& memory() {
    static SearchMemory m;
    return m;
}
bool fresh(const MemoryEntry& e, std::chrono::steady_clock::time_point now) {
    // The age is cut to whole seconds, so an entry lasts just under 24 hours: 86,399.9 seconds
    // still counts as fresh, 86,400 does not.
    return std::chrono::duration_cast<std::chrono::seconds>(now - e.stored).count() <= 86'399;
}

// Accepts both pairs of words in any case and maps them to the service's terms. An unknown word
// widens the search to "all" instead of failing it.
std::string orientation_value(const std::optional<std::string>& given) {
    if (!given) return "all";
    const std::string o = common::text::ascii_lower(trim(*given));
    if (o == "portrait" || o == "vertical") return "vertical";
    if (o == "landscape" || o == "horizontal") return "horizontal";
    return "all";
}

// A value that counts only as a non-negative JSON integer, kept to its low 32 bits.
std::uint32_t dimension(const common::json& hit, const char* key, const char* fallback) {
    const common::json* v = nullptr;
    // The fallback is consulted only when the first key is absent. A first key with a value of the
    // wrong type gives 0, which orientation() then reports as "unknown".
    if (auto it = hit.find(key); it != hit.end())
        v = &*it;
    else if (auto fb = hit.find(fallback); fb != hit.end())
        v = &*fb;
    if (!v || !v->is_number_integer()) return 0;
    if (v->is_number_unsigned()) return static_cast<std::uint32_t>(v->get<std::uint64_t>());
    const auto i = v->get<std::int64_t>();
    return i < 0 ? 0 : static_cast<std::uint32_t>(i);
}

std::string text_or(const common::json& hit, const char* key, const char* otherwise) {
    auto it = hit.find(key);
    return trim(it != hit.end() && it->is_string() ? it->get_ref<const std::string&>() : std::string(otherwise));
}

// Where a redirect may lead: the image host only, by the same rules as a URL to fetch.
bool allowed_redirect(std::string_view url, const StockService& service) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return false;
    const std::string_view prefix = service.image_prefix;
    // The address must go on past the prefix. Text before an "@" in a URL's host part is a user
    // name, so one after the prefix could make another host the real target.
    return url.size() > prefix.size() && common::text::istarts_with(url, prefix) &&
           url.substr(prefix.size()).find('@') == std::string_view::npos;
}

// The bytes of the photo at `url`, following at most three redirects on the image host. curl's
// own redirect following would check only the first address.
std::expected<std::string, std::string> download(std::string url, const StockService& service) {
    const auto deadline = std::chrono::steady_clock::now() + kDownloadTime;
    for (int hop = 0;; ++hop) {
        // Rounded up, because curl takes a limit of 0 as no limit: with 0.2 seconds left it still
        // gets 1.
        const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0s) return std::unexpected("could not download image: it took longer than 20 seconds");
        common::Command cmd;
        cmd.program = service.curl;
        cmd.inherit_env = true;
        // -q first: a ~/.curlrc must not change what is fetched or where it goes.
        cmd.args = {"-q",
                    "-sS",
                    "--fail",
                    "--proto",
                    "=https",
                    "--max-time",
                    std::to_string(left.count()),
                    "--max-filesize",
                    std::to_string(kMaxImageBytes),
                    "-w",
                    "\n%{http_code} %{redirect_url}",
                    url};
        // Room for the status line after the largest accepted image.
        cmd.max_output = kMaxImageBytes + 65536;
        // The extra 5 seconds let curl's own limit strike first, so that its message is the one
        // reported.
        auto out = common::run(cmd, left + 5s);
        if (!out) return std::unexpected("could not run curl: " + out.error());
        // Both limits are tested ahead of the exit status so that they get a message of their own.
        if (out->over_limit) return std::unexpected("downloaded image exceeds the 10 MB limit");
        if (out->timed_out) return std::unexpected("could not download image: curl did not finish in time");
        if (!out->status.success())
            return std::unexpected("could not download image: " + trim(common::utf8::lossy(out->err)));
        std::string& body = out->out;
        // Image data may contain line breaks, so the last one marks where curl's added line
        // begins. It is cut off before the body is returned.
        const auto nl = body.rfind('\n');
        if (nl == std::string::npos) return std::move(body);
        const std::string trailer = body.substr(nl + 1);
        body.resize(nl);
        const auto space = trailer.find(' ');
        const std::string code = trailer.substr(0, space);
        const std::string location = space == std::string::npos ? std::string() : trim(trailer.substr(space + 1));
        // A plain "200 " leaves the location empty, and the body is the image.
        if (!code.starts_with('3') || location.empty()) return std::move(body);
        // hop starts at 0, so three redirects are followed with four requests, and a fourth
        // redirect fails.
        if (hop == kMaxRedirects) return std::unexpected("could not download image: more than 3 redirects");
        // Checked before the next request goes out, so no disallowed address is contacted.
        if (!allowed_redirect(location, service))
            return std::unexpected("could not download image: it redirects away from " + service.image_prefix);
        url = location;
    }
}

}  // namespace

// Hands out a copy, so a search or download keeps the same settings from start to end even if
// set_stock_service is called meanwhile.
StockService stock_service() {
    std::lock_guard lock(service_mutex());
    return service_value();
}

void set_stock_service(StockService service) {
    std::lock_guard lock(service_mutex());
    service_value() = std::move(service);
}

// Checks the input, looks for a remembered answer, and otherwise asks the service through curl and
// remembers what was parsed. Errors come back as text for the reader and are not remembered, so
// the next call tries again.
std::expected<std::vector<StockPhoto>, std::string> search_pixabay(std::string_view key, std::string_view query,
                                                                   std::optional<std::string> orientation,
                                                                   std::optional<unsigned> count,
                                                                   const StockService& service) {
    const std::string q = trim(query);
    if (q.empty()) return std::unexpected("query cannot be empty");
    const std::string k = trim(key);
    bool key_ok = !k.empty();
    // White space around the key was trimmed above; any left inside, or a control character, quote
    // or backslash, refuses the key before a request is made.
    for (unsigned char c : k)
        if (c <= 0x20 || c == '"' || c == '\\') key_ok = false;
    if (!key_ok) return std::unexpected("the configured Pixabay API key is invalid");
    // A missing count means 6, and others are pulled into range: 1 becomes 3, 50 becomes 10.
    const unsigned n = count ? std::clamp(*count, 3u, 10u) : 6u;
    const std::string ov = orientation_value(orientation);

    // Built from the cleaned-up values, so " Sunset" with a count of 1 and "sunset" with a count
    // of 3 share an entry.
    const MemoryKey mkey{common::text::ascii_lower(q), ov, n};
    {
        // Released before curl starts. Two equal searches at the same time may thus both go out,
        // and the later answer replaces the earlier one.
        std::lock_guard lock(memory().mu);
        auto it = memory().entries.find(mkey);
        if (it != memory().entries.end() && fresh(it->second, std::chrono::steady_clock::now()))
            return it->second.photos;
    }

    const std::string url = fmt::format("{}?key={}&q={}&image_type=photo&orientation={}&safesearch=true&per_page={}",
                                        service.search_endpoint, percent_encode(k), percent_encode(q), ov, n);
    common::Command cmd;
    cmd.program = service.curl;
    cmd.inherit_env = true;
    // "-K -" makes curl read the address from standard input. Without --fail an HTTP error still
    // ends in success, so the status line added by -w can select a fitting message below.
    cmd.args = {"-q", "-sS", "--max-time", "12", "--proto", "=https", "-w", "\n%{http_code}", "-K", "-"};
    // The address holds the key, so it goes through standard input, never the argument list.
    cmd.input = "url = \"" + url + "\"\n";
    cmd.max_output = kMaxSearchAnswer;
    auto out = common::run(cmd, 30s);
    if (!out) return std::unexpected("could not run curl: " + out.error());
    if (out->over_limit) return std::unexpected("pixabay search failed: the answer is larger than 8 MB");
    // curl's own limit is 12 seconds; this is only the backstop for a curl that hangs.
    if (out->timed_out) return std::unexpected("pixabay search failed: curl did not finish in time");
    if (!out->status.success()) {
        std::string err = common::utf8::lossy(out->err);
        // curl's message may quote the address, which holds the encoded key, so both the raw and
        // the encoded form are blanked before the text leaves this function.
        replace_all(err, k, "[redacted]");
        replace_all(err, percent_encode(k), "[redacted]");
        return std::unexpected("pixabay search failed: " + trim(err));
    }
    std::string body = std::move(out->out);
    std::string code;
    // The status is what follows the last line break; the answer itself may contain others.
    if (const auto nl = body.rfind('\n'); nl != std::string::npos) {
        code = trim(std::string_view(body).substr(nl + 1));
        body.resize(nl);
    }
    if (code == "200") {
        auto photos = parse_pixabay_response(body, service);
        // An answer that cannot be parsed is returned as an error before the memory is touched. An
        // empty list of photos is remembered like any other.
        if (!photos) return photos;
        std::lock_guard lock(memory().mu);
        auto& entries = memory().entries;
        const auto now = std::chrono::steady_clock::now();
        // Clearing out waits until there are 128 entries and removes just the expired ones. Fresh
        // entries stay.
        if (entries.size() > 127) std::erase_if(entries, [&](const auto& kv) { return !fresh(kv.second, now); });
        entries[mkey] = MemoryEntry{now, *photos};
        return photos;
    }
    if (code == "400" || code == "401" || code == "403")
        return std::unexpected("Pixabay rejected the request or API key (check Settings \u2192 Pixabay API key).");
    if (code == "429")
        return std::unexpected("Pixabay rate limit reached; try again shortly or use vault images / SVGs.");
    return std::unexpected("Pixabay returned HTTP " + code);
}

// Text that is not JSON is an error, while valid JSON without a "hits" array gives an empty list.
// An unusable hit is left out without spoiling the others.
std::expected<std::vector<StockPhoto>, std::string> parse_pixabay_response(std::string_view body,
                                                                           const StockService& service) {
    common::json doc;
    try {
        doc = common::json::parse(body.begin(), body.end());
    } catch (const common::json::exception& e) {
        return std::unexpected(std::string("unexpected Pixabay response: ") + e.what());
    }
    std::vector<StockPhoto> photos;
    if (!doc.is_object()) return photos;
    auto hits = doc.find("hits");
    if (hits == doc.end() || !hits->is_array()) return photos;
    for (const auto& hit : *hits) {
        if (!hit.is_object()) continue;
        auto id = hit.find("id");
        // A negative id is refused here, since reading it as unsigned below would turn it into a
        // huge number.
        if (id == hit.end() || !id->is_number_integer() || (!id->is_number_unsigned() && id->get<std::int64_t>() < 0))
            continue;
        auto link = hit.find("largeImageURL");
        // The smaller image is used only when the large one's key is absent.
        if (link == hit.end()) link = hit.find("webformatURL");
        if (link == hit.end() || !link->is_string()) continue;
        const std::string& url = link->get_ref<const std::string&>();
        // The same check that fetch_pixabay_image makes, so a photo whose address would be refused
        // there is not offered in the first place.
        if (!validate_pixabay_url(url, service)) continue;
        StockPhoto p;
        p.id = id->get<std::uint64_t>();
        p.download_url = url;
        p.width = dimension(hit, "imageWidth", "webformatWidth");
        p.height = dimension(hit, "imageHeight", "webformatHeight");
        p.photographer = text_or(hit, "user", "Unknown");
        p.tags = text_or(hit, "tags", "");
        p.image_type = text_or(hit, "type", "photo");
        p.orientation = images::orientation(Dimensions{p.width, p.height});
        p.attribution = "Image by " + p.photographer + " on Pixabay";
        if (auto page = hit.find("pageURL"); page != hit.end() && page->is_string())
            p.page_url = page->get<std::string>();
        photos.push_back(std::move(p));
    }
    return photos;
}

// Returns the address without surrounding white space; callers should go on with that copy and not
// with their own. The prefix comparison ignores case, and the prefix alone is refused, since
// nothing follows it to fetch.
std::expected<std::string, std::string> validate_pixabay_url(std::string_view url, const StockService& service) {
    const std::string u = trim(url);
    bool ok = !u.empty();
    for (unsigned char c : u)
        if (c <= 0x20 || c == 0x7F) ok = false;
    if (!ok) return std::unexpected("invalid image URL");
    // Length of the prefix that matched, with 0 for none. The search for "@" starts there, so it
    // covers just the part the caller chose.
    std::size_t matched = 0;
    for (const std::string& prefix : {service.download_prefix, service.image_prefix})
        if (u.size() > prefix.size() && common::text::istarts_with(u, prefix)) matched = prefix.size();
    if (!matched)
        return std::unexpected("only " + service.download_prefix + " and " + service.image_prefix +
                               " image URLs can be fetched");
    if (u.find('@', matched) != std::string::npos) return std::unexpected("invalid image URL");
    return u;
}

// Validates, downloads, identifies and saves, in that order, so nothing is written to the vault
// until the bytes have proved to be a supported image.
std::expected<FetchedImage, std::string> fetch_pixabay_image(const fs::path& root, std::string_view url,
                                                             std::optional<std::string> file_name,
                                                             std::optional<std::string> photographer,
                                                             const StockService& service) {
    auto u = validate_pixabay_url(url, service);
    if (!u) return std::unexpected(u.error());
    auto bytes = download(*u, service);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string_view b = *bytes;
    if (b.empty()) return std::unexpected("downloaded image was empty");
    if (b.size() > kMaxImageBytes) return std::unexpected("downloaded image exceeds the 10 MB limit");
    // The type comes from the leading bytes, not from the address or the given name. A JPEG
    // requested as "sunset.png" is saved as "sunset.jpg".
    std::string ext;
    if (b.size() >= 3 && b.starts_with("\xFF\xD8\xFF"))
        ext = "jpg";
    else if (b.size() >= 8 && b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        ext = "png";
    else if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP")
        ext = "webp";
    else
        return std::unexpected("downloaded file is not a valid JPEG, PNG or WebP image");
    // An unreadable size does not stop the save; width and height stay unset and the orientation
    // is "unknown".
    const auto dims = dimensions_from_bytes(b);

    // The caller's name passes through slugify_name, so it cannot choose a folder or an extension.
    // The name returned may carry a number.
    auto name = save_fetched_image(root, b, slugify_name(file_name ? *file_name : "photo"), ext);
    if (!name) return std::unexpected(name.error());

    FetchedImage image;
    image.path = "attachments/stock/" + *name;
    image.artifact_src = "../" + image.path;
    if (dims) image.width = dims->width, image.height = dims->height;
    image.orientation = orientation(dims);
    image.bytes = b.size();
    // A blank name counts as none and gets the general attribution.
    const std::string who = photographer ? trim(*photographer) : std::string();
    image.attribution = who.empty() ? "Image via Pixabay" : "Image by " + who + " on Pixabay";
    return image;
}

// Writes the bytes under a free name in attachments/stock and returns that name without its
// folder. On failure it returns a message.
std::expected<std::string, std::string> save_fetched_image(const fs::path& root, std::string_view bytes,
                                                           std::string_view stem, std::string_view extension) {
    struct stat st {};
    const fs::path attachments = root / "attachments";
    const fs::path stock = attachments / "stock";
    // A missing folder passes these two checks, as it is made further down.
    if (::lstat(attachments.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected("attachments/ is a symlink");
    if (::lstat(stock.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        return std::unexpected("attachments/stock/ is a symlink");
    // The folders are made and opened one at a time below the vault's root without following
    // a link, so a link put in their place after the checks above cannot take the write, nor a
    // new folder, out of the vault.
    auto save_error = [](int e) { return std::unexpected("could not save image: " + std::string(std::strerror(e))); };
    auto root_fd = common::nofollow::open_root(root);
    if (!root_fd) return std::unexpected("could not save image: " + common::error_text(root_fd.error()));
    // "image" serves only as the last component; what is opened is its parent folder, where the
    // file is then created.
    auto folder = common::nofollow::open_parent(root_fd->get(), "attachments/stock/image", true);
    if (!folder) return std::unexpected("could not create attachments/stock/: " + common::error_text(folder.error()));
    // From here on this function owns the descriptor, so the code below leaves the loop with break
    // and never returns before the close at the end.
    const int dir = folder->dir.release();

    // Stays as the result if every attempt finds its name taken.
    std::expected<std::string, std::string> result = std::unexpected("could not save image: File exists");
    // Created exclusively: a name taken by a concurrent download since the lookup means the next
    // one. Each lost race is another download's progress, so the bound is only a safety net.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string name = next_free_name(stock, stem, extension);
        // The lookup follows links, so a link to a missing target seems free, yet the exclusive
        // create would refuse it with EEXIST. Without this check the same name would be tried
        // again until the attempts ran out.
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            result = std::unexpected("attachments/stock/" + name + " is a symlink");
            break;
        }
        // Opened relative to the folder's descriptor, so replacing the path above it has no
        // effect. The process's umask narrows the mode 0666.
        const int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            result = save_error(errno);
            break;
        }
        std::string_view rest = bytes;
        int write_errno = 0;
        // One write may take only part of the data, so the loop goes on with the rest. A write
        // that takes nothing is treated as an I/O error, otherwise the loop could spin forever.
        while (!rest.empty()) {
            const ssize_t w = ::write(fd, rest.data(), rest.size());
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                write_errno = w < 0 ? errno : EIO;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(w));
        }
        // The disk may report a failed write only at fsync or close, so both count before the name
        // is returned. The first error is the one kept.
        if (!write_errno && ::fsync(fd) != 0) write_errno = errno;
        if (::close(fd) != 0 && !write_errno) write_errno = errno;
        if (write_errno) {
            ::unlinkat(dir, name.c_str(), 0);  // never leave a cut-off image behind
            result = save_error(write_errno);
        } else {
            result = name;
        }
        break;
    }
    ::close(dir);
    return result;
}

}  // namespace vault_mcp::images
