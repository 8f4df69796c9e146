// Reading a converted document within a byte budget, and searching documents' parts.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "documents/internal.hpp"

namespace vault_mcp::documents {

namespace {

// Bytes for the whole reply, with its header and outline. The first part and the closing note may
// go past it.
constexpr std::size_t kReplyBudget = 40000;
constexpr std::size_t kOutlineLines = 100;
// Limits the hits returned, not the matches counted.
constexpr std::size_t kShownHits = 30;

// Parts are numbered from 1, so `number` must lie between 1 and the number of parts; choose() and
// render() see to that.
std::string block(const Converted& c, std::size_t number) {
    return "<!-- " + c.unit + " " + std::to_string(number) + " -->\n" + c.parts[number - 1] + "\n\n";
}

// "3-5,9": runs of consecutive numbers as ranges.
std::string ranges(const std::vector<std::size_t>& numbers) {
    // For 3, 4, 5, 9 the first pass runs j up to the 5 and writes "3-5", then the second writes
    // ",9". The numbers are taken in the order given, so 5, 3, 4 becomes "5,3-4". The result is in
    // the form choose() accepts, so it can be sent back as the next request.
    std::string out;
    for (std::size_t i = 0; i < numbers.size();) {
        std::size_t j = i;
        while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
        if (!out.empty()) out += ',';
        out += std::to_string(numbers[i]);
        if (j > i) out += "-" + std::to_string(numbers[j]);
        i = j + 1;
    }
    return out;
}

// Keeps the order asked for and drops repeats: "3-5,4,1" gives 3, 4, 5, 1. One bad piece fails the
// whole request. A successful result holds at least one number, which render() relies on when it
// takes the first.
std::expected<std::vector<std::size_t>, std::string> choose(std::string_view pages, std::size_t count) {
    const std::string bad = "pages must look like \"3\", \"3-5\" or \"3-5,9\", between 1 and " + std::to_string(count);
    std::vector<std::size_t> chosen;
    // One slot more than the count, because pages are numbered from 1 and index `count` must
    // exist.
    std::vector<bool> seen(count + 1, false);
    std::size_t pos = 0;
    for (;;) {
        auto comma = pages.find(',', pos);
        std::string_view piece =
            pages.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
        auto dash = piece.find('-');
        auto a = parse_count(common::text::trim_white(piece.substr(0, dash)));
        auto b = dash == std::string_view::npos ? a : parse_count(common::text::trim_white(piece.substr(dash + 1)));
        // This must come before the loop: it keeps k within `seen` and stops a huge range from
        // being walked.
        if (!a || !b || *a < 1 || *a > *b || *b > count) return std::unexpected(bad);
        for (auto k = *a; k <= *b; ++k)
            if (!seen[k]) {
                seen[k] = true;
                chosen.push_back(static_cast<std::size_t>(k));
            }
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return chosen;
}

// The root locale makes the result independent of the machine's language settings. Lowering can
// change the length in bytes: "İ" takes two bytes and its lower case three, which snippet() has to
// allow for.
std::string lower(std::string_view s) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

// Splits at white space, decoding whole code points so that is_white() is not handed single bytes
// of a longer character. `start` is npos between words.
std::vector<std::string> words(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0, start = std::string_view::npos;
    while (i < s.size()) {
        auto [c, n] = common::utf8::decode_at(s, i);
        bool white = common::utf8::is_white(c);
        if (white && start != std::string_view::npos) {
            out.emplace_back(s.substr(start, i - start));
            start = std::string_view::npos;
        } else if (!white && start == std::string_view::npos) {
            start = i;
        }
        i += n;
    }
    // The last word has no white space after it to close it.
    if (start != std::string_view::npos) out.emplace_back(s.substr(start));
    return out;
}

// UTF-8 continuation bytes have 10 as their top bits: 0xA9 & 0xC0 is 0x80, while 0xC3 & 0xC0 is
// 0xC0.
bool continuation(unsigned char ch) { return (ch & 0xC0) == 0x80; }

// Cuts a window around the first query word, from 80 bytes before the match to 120 after its
// start: a match at byte 200 of 1000 shows bytes 120 to 320. Going through words() puts the
// excerpt on one line.
std::string snippet(const std::string& part, const std::string& lowered, const std::string& first_word) {
    std::size_t s = 0;
    // The offset is found in the lowered text but used in the original, so it is taken only when
    // the lengths agree. Otherwise the excerpt starts at the beginning of the part.
    if (lowered.size() == part.size()) {
        auto at = lowered.find(first_word);
        if (at != std::string::npos) s = at;
    }
    // The test keeps the unsigned subtraction from wrapping. Both ends then move outwards to a
    // character boundary, so no UTF-8 sequence is split.
    std::size_t from = s < 80 ? 0 : s - 80;
    while (from > 0 && continuation(static_cast<unsigned char>(part[from]))) --from;
    std::size_t to = std::min(part.size(), s + 120);
    while (to < part.size() && continuation(static_cast<unsigned char>(part[to]))) ++to;
    std::string joined;
    for (const auto& w : words(std::string_view(part).substr(from, to - from))) {
        if (!joined.empty()) joined += ' ';
        joined += w;
    }
    return std::string(from > 0 ? "\u2026" : "") + joined + (to < part.size() ? "\u2026" : "");
}

}  // namespace

// Writes the header and warnings, then an outline if no pages were named, then the parts that fit.
// The only error is a page request that choose() refuses.
std::expected<std::string, std::string> render(std::string_view vault_path, const Converted& c,
                                               const std::optional<std::string>& pages) {
    const std::size_t n = c.parts.size();
    std::string out = "# " + std::string(vault_path) + "\n\n" + std::to_string(n) + " " + c.unit + "s, converted by " +
                      c.converter + ".\n";
    for (const auto& w : c.warnings) out += "Warning: " + w + "\n";
    // Without parts there is nothing to choose from, and chosen[0] below would not exist.
    if (n == 0) return out;

    std::vector<std::size_t> chosen;
    if (pages) {
        auto picked = choose(*pages, n);
        if (!picked) return std::unexpected(picked.error());
        chosen = std::move(*picked);
    } else {
        std::vector<std::string> outline;
        for (std::size_t k = 0; k < n && outline.size() < kOutlineLines; ++k) {
            std::string_view part = c.parts[k];
            std::size_t pos = 0;
            // `<=` lets a part that is empty or ends in a newline reach its last, empty line,
            // where the search for a newline fails and ends the loop.
            while (pos <= part.size() && outline.size() < kOutlineLines) {
                auto nl = part.find('\n', pos);
                std::string_view line =
                    part.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (line.starts_with('#')) {
                    // On a line of nothing but '#' the search gives npos; the minimum turns that
                    // into an empty title, where substr would throw.
                    std::string_view title = line.substr(std::min(line.find_first_not_of('#'), line.size()));
                    outline.push_back("- " + std::string(common::text::trim_white(title)) + " (" + c.unit + " " +
                                      std::to_string(k + 1) + ")");
                }
                if (nl == std::string_view::npos) break;
                pos = nl + 1;
            }
        }
        if (!outline.empty()) {
            out += "\n## Outline\n\n";
            for (std::size_t i = 0; i < outline.size(); ++i) out += (i ? "\n" : "") + outline[i];
            out += "\n";
        }
        for (std::size_t k = 1; k <= n; ++k) chosen.push_back(k);
    }
    out += "\n";
    // The first part goes out whatever its size; otherwise one larger than the budget could never
    // be read.
    out += block(c, chosen[0]);
    for (std::size_t i = 1; i < chosen.size(); ++i) {
        std::string b = block(c, chosen[i]);
        // With 39000 bytes written, a block of 2000 ends the reply. Later, smaller parts are not
        // tried, so what remains is one unbroken tail of the request.
        if (out.size() + b.size() > kReplyBudget) {
            std::vector<std::size_t> rest(chosen.begin() + static_cast<std::ptrdiff_t>(i), chosen.end());
            out += "(Stopped before " + c.unit + " " + std::to_string(chosen[i]) + " to stay short. Ask for " + c.unit +
                   "s " + ranges(rest) + " next.)\n";
            break;
        }
        out += b;
    }
    return out;
}

// A hit is a part, not a document, that contains every query word in any order. An error in one
// document ends the whole search.
std::expected<Found, std::string> search(const std::filesystem::path& root, std::string_view query,
                                         const std::optional<std::string>& vault_path,
                                         const std::optional<std::filesystem::path>& exe, const Limits& limits) {
    std::vector<std::string> terms;
    for (const auto& w : words(query)) terms.push_back(lower(w));
    if (terms.empty()) return std::unexpected("search for at least one word");
    // The vault is listed once; a path the agent named is checked against the list by sidecar.
    std::vector<std::string> docs = vault_path ? std::vector<std::string>{*vault_path} : list(root);
    Found found;
    // One deadline covers all the documents. It is checked before each, and passing it gives an
    // error rather than partial hits.
    const auto deadline = deadline_of(limits);
    for (const auto& doc : docs) {
        if (auto over = deadline.passed()) return std::unexpected(gave_up(doc, over, limits));
        auto c = vault_path ? sidecar(root, doc, exe, limits) : sidecar_of_listed(root, doc, exe, limits, deadline);
        if (!c) return std::unexpected(c.error());
        for (std::size_t k = 0; k < c->parts.size(); ++k) {
            const std::string& part = c->parts[k];
            std::string lowered = lower(part);
            // Words match inside longer ones: "cat" is found in "concatenate".
            bool all = std::all_of(terms.begin(), terms.end(),
                                   [&](const std::string& t) { return lowered.find(t) != std::string::npos; });
            if (!all) continue;
            ++found.total;
            // The total has already been raised, so 45 matches give 30 hits and a total of 45.
            // Parts are reported from 1, as page requests count them.
            if (found.hits.size() < kShownHits) found.hits.push_back({doc, k + 1, snippet(part, lowered, terms[0])});
        }
    }
    return found;
}

std::expected<std::string, std::string> read_document(const std::filesystem::path& root,
                                                      const std::optional<std::filesystem::path>& exe,
                                                      const std::string& path, const std::optional<std::string>& pages,
                                                      const Limits& limits) {
    auto c = sidecar(root, path, exe, limits);
    if (!c) return std::unexpected(c.error());
    return render(path, *c, pages);
}

// Wraps the search result as compact JSON; a "total" above "shown" tells the caller that hits were
// left out.
std::expected<std::string, std::string> search_documents(const std::filesystem::path& root,
                                                         const std::optional<std::filesystem::path>& exe,
                                                         const std::string& query,
                                                         const std::optional<std::string>& path, const Limits& limits) {
    auto found = search(root, query, path, exe, limits);
    if (!found) return std::unexpected(found.error());
    common::ojson hits = common::ojson::array();
    for (const auto& h : found->hits) {
        common::ojson hit = common::ojson::object();
        hit["part"] = h.part;
        hit["path"] = h.path;
        hit["snippet"] = h.snippet;
        hits.push_back(std::move(hit));
    }
    common::ojson reply = common::ojson::object();
    reply["hits"] = std::move(hits);
    reply["shown"] = found->hits.size();
    reply["total"] = found->total;
    return common::dump_compact(reply);
}

}  // namespace vault_mcp::documents
