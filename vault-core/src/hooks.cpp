#include "vault_core/hooks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "common/fs.hpp"
#include "common/read_below.hpp"
#include "common/utf8.hpp"
#include "common/walk.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/ids.hpp"
#include "vault_core/layout.hpp"
#include "vault_core/vault.hpp"

namespace vault_core::hooks {

namespace {
constexpr const char* kRequired[] = {"type", "created", "topics"};

// The marker as written is a few hundred bytes. The agent can put anything at its path, and the
// application reads it when it opens the vault: only a regular file, not through a link, and
// never more than this.
constexpr std::size_t kMarkerLimit = 64 * 1024;

std::optional<std::string> read_marker_text(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMarkerLimit);
    if (ok) {
        text.resize(kMarkerLimit + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        ok = ok && got <= kMarkerLimit;
        text.resize(got);
    }
    ::close(fd);
    return ok ? std::optional<std::string>(std::move(text)) : std::nullopt;
}

// Replaces the marker atomically without waiting for the disk, which a busy disk makes take from
// milliseconds to a second while the user waits for the turn to begin: it is made durable just
// after, off the caller's thread.
Result<void> replace_marker(const std::filesystem::path& file, std::string_view text) {
    const auto tmp = file.parent_path() / ("." + file.filename().string() + "." + ids::new_id() + ".tmp");
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail(Error::io(std::error_code(errno, std::generic_category()), tmp));
    if (!common::write_all(fd, text) || ::rename(tmp.c_str(), file.c_str()) != 0) {
        const std::error_code ec(errno, std::generic_category());
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(Error::io(ec, file));
    }
    const int dir = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    auto settle = [fd, dir] {
        ::fsync(fd);
        ::close(fd);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    };
    try {
        std::thread(settle).detach();
    } catch (const std::system_error&) {
        settle();
    }
    return {};
}

}  // namespace

Result<void> write_turn_marker(const std::filesystem::path& root, const vault::TurnRef& turn,
                               const std::optional<TurnStart>& start) {
    auto now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    std::uint64_t started = now_ms > 1000 ? static_cast<std::uint64_t>(now_ms - 1000) : 0;
    common::ojson j;
    j["session"] = turn.session;
    j["turn"] = turn.turn;
    j["started_ms"] = started;
    if (start) {
        j["pre_tree"] = start->pre_tree.hex();
        if (start->pre_commit) j["pre_commit"] = start->pre_commit->hex();
    }
    std::string text;
    try {
        text = j.dump();
    } catch (const std::exception& e) {
        return fail(Error::json(e.what()));
    }
    return replace_marker(root / ".vault" / "turn.json", text);
}

void clear_turn_marker(const std::filesystem::path& root) {
    std::error_code ec;
    std::filesystem::remove(root / ".vault" / "turn.json", ec);
}

std::optional<TurnMarker> read_turn_marker(const std::filesystem::path& root) {
    auto text = read_marker_text(root / ".vault" / "turn.json");
    if (!text) return std::nullopt;
    auto j = common::parse_ordered(*text);
    if (!j || !j->is_object()) return std::nullopt;
    auto s = j->find("session"), t = j->find("turn"), m = j->find("started_ms");
    if (s == j->end() || !s->is_string() || t == j->end() || !t->is_string() || m == j->end() ||
        !m->is_number_unsigned())
        return std::nullopt;
    TurnMarker marker{s->get<std::string>(), t->get<std::string>(), m->get<std::uint64_t>(), {}, {}};
    for (auto [key, into] : {std::pair{"pre_tree", &marker.pre_tree}, std::pair{"pre_commit", &marker.pre_commit}})
        if (auto v = j->find(key); v != j->end() && v->is_string()) *into = v->get<std::string>();
    return marker;
}

std::vector<std::string> check_turn_frontmatter(const std::filesystem::path& root) {
    std::vector<std::string> out;
    auto marker = read_turn_marker(root);
    if (!marker) return out;
    const std::int64_t start_ns = static_cast<std::int64_t>(marker->started_ms / 1000) * 1'000'000'000 +
                                  static_cast<std::int64_t>(marker->started_ms % 1000) * 1'000'000;
    // Every file changed since the turn began, the ones the agent wrote without naming them too,
    // found from the walk's own metadata: a file's folder is read once, its path never looked up
    // again.
    std::vector<std::string> changed;
    auto keep = [](std::string_view rel) { return common::utf8::valid(rel) && layout::is_tracked(rel); };
    (void)common::walk_parallel(
        root, 0, keep,
        [&](const common::WalkEntry& e) {
            if (e.type == common::WalkEntry::Type::File && e.mtime_ns >= start_ns && e.rel.ends_with(".md") &&
                !layout::is_conventions_file(e.rel))
                changed.push_back(e.rel);
            return common::WalkAction::Continue;
        },
        [](const common::WalkEntry&) {});
    std::sort(changed.begin(), changed.end());
    for (const auto& rel : changed) {
        auto text = common::read_below(root, rel, vault::kDocLimit);
        if (!text || !common::utf8::valid(*text)) continue;
        auto d = doc::Doc::parse(*text);
        if (!d) {
            out.push_back(rel + ": frontmatter is not valid YAML (" + d.error().message() + ")");
            continue;
        }
        if (!d->has_frontmatter) {
            out.push_back(rel + ": no frontmatter");
            continue;
        }
        std::string missing;
        for (const char* k : kRequired) {
            if (std::as_const(d->frontmatter)[k]) continue;
            if (!missing.empty()) missing += ", ";
            missing += k;
        }
        if (!missing.empty()) out.push_back(rel + ": frontmatter missing " + missing);
    }
    return out;
}

std::string frontmatter_feedback(const std::vector<std::string>& problems) {
    std::string text =
        "Vault rule: every markdown file starts with YAML frontmatter containing type, created, topics "
        "(leave `id` out; the app assigns it). Fix these files now:\n";
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i) text += '\n';
        text += problems[i];
    }
    return text;
}

}  // namespace vault_core::hooks
