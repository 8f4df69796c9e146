/*
 * Keeps the app's settings in settings.json in its data folder. Reading is lenient: each field is
 * taken on its own, a file that can't be read gives the defaults, and a flag tells whether
 * something was refused. Saving renders all the settings, moves aside a file that couldn't be read
 * whole, and then renames a finished new file into place. Changes to a few fields belong in
 * update_settings, which holds one lock from load to save; save_settings alone takes no lock.
 */
#include "app_core/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "strict_json.hpp"

namespace fs = std::filesystem;
using common::ojson;

namespace app_core {
namespace {

// Unset, empty and relative values all count as absent, so data_dir goes on to its next choice.
std::optional<fs::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    fs::path p(v);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::string sentence(const fs::path& path, int err) {
    return fmt::format("the settings could not be saved to {}: {}", path.string(),
                       common::error_text({err, std::generic_category()}));
}

// Writes a sibling at mode 0600, syncs it and renames it over the target, so the file is
// never seen half-written or with wider permission bits.
std::expected<void, std::string> replace_private(const fs::path& path, std::string_view bytes) {
    // One generator per thread needs no lock. The temporary file is a sibling because rename can't
    // move a file across filesystems.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const fs::path tmp = path.parent_path() / fmt::format(".{}.tmp-{:016x}", path.filename().string(), rng());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(sentence(path, errno));
    // Takes the error as an argument, so errno is read before close and unlink can change it. It
    // closes the descriptor, so it can't be used once close has been called.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return std::unexpected(sentence(path, err));
    };
    // The umask can take bits away from the mode given to open; this sets exactly 0600.
    if (::fchmod(fd, 0600) != 0) return fail(errno);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take only part of the bytes: 200 of 500 leaves 300 for the next round.
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    // Must come before the rename, or a power cut could leave the final name on a file whose bytes
    // never reached the disk.
    if (::fsync(fd) != 0) return fail(errno);
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(sentence(path, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(sentence(path, err));
    }
    // Syncing the folder makes the rename itself last through a power cut. Failures are ignored,
    // since the new file is already in place.
    int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

// False only for a value of the wrong type. A missing key and null both return true and leave
// `out` as it was.
bool read_optional_string(const ojson& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// A settings file this version can't read whole (another version's, a hand edit, one it may
// not open; anything but a file is left for the save to fail on) is moved aside before a save replaces it, so what it
// holds is never lost. It keeps its mode: it may hold the stock-photo key.
std::expected<void, std::string> keep_unread(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    auto text = common::read_file(path);
    // Only a file that was read and accepted whole may be replaced; a failed read goes on to be
    // moved aside.
    if (text && read_settings(*text).whole) return {};
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    for (int n = 1; n <= 100; ++n) {
        const fs::path aside = path.parent_path() / (n == 1 ? fmt::format("settings.unreadable-{}.json", stamp)
                                                            : fmt::format("settings.unreadable-{}-{}.json", stamp, n));
        // RENAME_NOREPLACE checks and moves in one step, so a file kept earlier is not
        // overwritten. Files moved within the same second get the endings -2 to -100.
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            std::fputs(fmt::format("the settings file could not be read; it was kept as {}\n", aside.string()).c_str(),
                       stderr);
            return {};
        }
        // The file went away after lstat, so there is nothing left to keep. Other errors stop the
        // save, which would otherwise replace the unread file.
        if (errno == ENOENT) return {};
        if (errno != EEXIST) return std::unexpected(sentence(path, errno));
    }
    return std::unexpected(sentence(path, EEXIST));
}

}  // namespace

std::optional<fs::path> data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) return *xdg / kAppId;
    if (auto home = absolute_env("HOME")) return *home / ".local" / "share" / kAppId;
    return std::nullopt;
}

std::optional<fs::path> settings_path(const std::optional<fs::path>& dir) {
    if (!dir) return std::nullopt;
    return *dir / "settings.json";
}

SettingsRead read_settings(std::string_view text) {
    SettingsRead out;
    auto value = detail::parse_strict(text);
    if (!value || !value->is_object()) {
        out.whole = false;
        return out;
    }
    const ojson& o = *value;
    Settings& s = out.settings;
    // Each field on its own: a value this version can't take (a newer agent's name, a hand
    // edit) leaves that field unset and keeps the others.
    auto keep = [&](bool ok) { out.whole = out.whole && ok; };
    std::optional<std::string> last_vault;
    keep(read_optional_string(o, "last_vault", last_vault));
    if (last_vault) s.last_vault = fs::path(*last_vault);
    if (auto it = o.find("harness"); it != o.end() && !it->is_null()) {
        // The parser takes the plain JSON type and this value is the ordered one, so it is
        // converted through text.
        auto id = harness::harness_id_from_json(common::json::parse(it->dump()));
        keep(id.has_value());
        if (id) s.harness = *id;
    }
    if (auto it = o.find("models"); it != o.end() && !it->is_null()) {
        bool ok = it->is_object();
        std::map<std::string, std::string> models;
        if (ok)
            for (const auto& [k, v] : it->items()) {
                // The map is taken whole or not at all: {"claude": "a", "mistral": 3} leaves
                // models unset and marks the file as not read whole.
                if (!v.is_string()) {
                    ok = false;
                    break;
                }
                models[k] = v.get<std::string>();
            }
        keep(ok);
        if (ok) s.models = std::move(models);
    }
    std::optional<std::string> model, key;
    keep(read_optional_string(o, "model", model));
    keep(read_optional_string(o, "pixabay_api_key", key));
    s.model = std::move(model);
    s.pixabay_api_key = std::move(key);
    // A lone "model" of "x" becomes the map {"claude": "x"} and is cleared, so the next save
    // writes it under "models". When the map is set, model stays as it is.
    if (!s.models && s.model) {
        s.models = std::map<std::string, std::string>{{"claude", *s.model}};
        s.model.reset();
    }
    return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
    auto read = read_settings(text);
    if (!read.whole) return std::nullopt;
    return std::move(read.settings);
}

std::expected<std::string, std::string> render_settings(const Settings& s) {
    ojson o;
    if (s.last_vault) {
        const std::string& native = s.last_vault->native();
        // A Linux path can hold any bytes but JSON text must be UTF-8, so such a path fails the
        // save instead of being stored altered.
        if (!common::utf8::valid(native))
            return std::unexpected(std::string("the last vault's path can't be written as text"));
        o["last_vault"] = native;
    } else {
        o["last_vault"] = nullptr;
    }
    o["harness"] = s.harness ? ojson(std::string(harness::to_text(*s.harness))) : ojson(nullptr);
    if (s.models) {
        ojson m = ojson::object();
        for (const auto& [k, v] : *s.models) m[k] = v;
        o["models"] = std::move(m);
    } else {
        o["models"] = nullptr;
    }
    if (s.model) o["model"] = *s.model;
    if (s.pixabay_api_key) o["pixabay_api_key"] = *s.pixabay_api_key;
    return common::dump_pretty(o);
}

Settings load_settings(const std::optional<fs::path>& dir) {
    auto path = settings_path(dir);
    if (!path) return {};
    auto text = common::read_file(*path);
    if (!text) return {};
    return read_settings(*text).settings;
}

std::expected<void, std::string> save_settings(const std::optional<fs::path>& dir, const Settings& settings) {
    auto path = settings_path(dir);
    if (!path) return std::unexpected(std::string("the settings could not be saved: there is no folder for them"));
    // Rendering comes before any change on disk, so a failure here leaves the old file as it was.
    auto text = render_settings(settings);
    if (!text) return std::unexpected("the settings could not be saved: " + text.error());
    std::error_code ec;
    fs::create_directories(path->parent_path(), ec);
    if (ec) return std::unexpected(sentence(*path, ec.value()));
    if (auto kept = keep_unread(*path); !kept) return std::unexpected(kept.error());
    return replace_private(*path, *text);
}

std::expected<Settings, std::string> update_settings(const std::optional<fs::path>& dir,
                                                     const std::function<void(Settings&)>& change) {
    // Never destroyed: a command may still change the settings while the process exits.
    static std::mutex* mu = new std::mutex;
    // Without the lock two threads could load the same settings, and the later save would drop the
    // other's change. `change` must not call update_settings itself, since this mutex can't be
    // locked twice by one thread.
    std::lock_guard lock(*mu);
    Settings settings = load_settings(dir);
    change(settings);
    if (auto saved = save_settings(dir, settings); !saved) return std::unexpected(saved.error());
    return settings;
}

// Reads the file on each call, so a choice just saved is seen. No file, no choice or an unknown
// agent name gives Claude.
harness::HarnessId selected_harness(const std::optional<fs::path>& dir) {
    return load_settings(dir).harness.value_or(harness::HarnessId::Claude);
}

std::optional<std::string> key_hint(std::string_view key) {
    if (common::text::trim_white(key).empty()) return std::nullopt;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < key.size();) {
        starts.push_back(i);
        i += common::utf8::decode_at(key, i).second;
    }
    std::string hint = "\u2022\u2022\u2022\u2022";
    // Counts characters, not bytes: "abcdefgh" has 8 starts, so the hint is four bullets and
    // "efgh". A key of four characters or fewer shows bullets alone.
    if (starts.size() > 4) hint += common::utf8::lossy(key.substr(starts[starts.size() - 4]));
    return hint;
}

AppSettings app_settings(const std::optional<fs::path>& dir) {
    auto s = load_settings(dir);
    AppSettings out;
    if (s.pixabay_api_key) out.pixabay_key_hint = key_hint(*s.pixabay_api_key);
    // Follows from the hint, so a key of only white space counts as not configured and the two
    // fields agree.
    out.pixabay_configured = out.pixabay_key_hint.has_value();
    return out;
}

// Every id but Claude gets the name Mistral, so a further agent needs its own case here.
HarnessInfo harness_info(harness::HarnessId id) {
    return {id, id == harness::HarnessId::Claude ? "Claude" : "Mistral"};
}

HarnessInfo current_harness(const std::optional<fs::path>& dir) { return harness_info(selected_harness(dir)); }

ojson to_json(const AppSettings& s) {
    ojson o;
    o["pixabay_configured"] = s.pixabay_configured;
    o["pixabay_key_hint"] = s.pixabay_key_hint ? ojson(*s.pixabay_key_hint) : ojson(nullptr);
    return o;
}

ojson to_json(const HarnessInfo& info) {
    ojson o;
    o["id"] = std::string(harness::to_text(info.id));
    o["name"] = info.name;
    return o;
}

ojson to_json(const Models& m) {
    ojson o;
    ojson choices = ojson::array();
    for (const auto& c : m.choices) choices.push_back(harness::to_json(c));
    o["choices"] = std::move(choices);
    o["selected"] = m.selected ? ojson(*m.selected) : ojson(nullptr);
    o["default"] = m.default_choice ? harness::to_json(*m.default_choice) : ojson(nullptr);
    o["has_default"] = m.has_default;
    return o;
}

}  // namespace app_core
