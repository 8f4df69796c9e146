#include "harness/vibe/detect.hpp"

#include <toml++/toml.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fs.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace harness::vibe::detect {

namespace fs = std::filesystem;
using common::text::split_lines;
using common::text::trim;
using common::text::trim_start;

namespace {

std::string_view strip_quotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

bool key_value(std::string_view trimmed, std::string_view& key, std::string_view& value) {
    auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return false;
    key = trim(trimmed.substr(0, eq));
    value = strip_quotes(trim(trimmed.substr(eq + 1)));
    return true;
}

// Reads a file that may be missing (empty text); any other failure, or text that is not UTF-8,
// is refused so that an edit never replaces what it could not read.
Result<std::string> read_or_empty(const fs::path& p) {
    auto t = common::read_file(p);
    if (!t) {
        if (t.error() == std::errc::no_such_file_or_directory) return std::string();
        return std::unexpected(Error::io(p.string() + ": " + common::error_text(t.error())));
    }
    if (!common::utf8::valid(*t))
        return std::unexpected(Error::io(p.string() + ": stream did not contain valid UTF-8"));
    return *t;
}

Result<void> make_home(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(Error::io(dir.string() + ": " + common::error_text(ec)));
    return {};
}

Result<void> write_whole(const fs::path& p, const std::string& text) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(Error::io(p.string() + ": " + common::error_text({errno, std::generic_category()})));
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto ec = std::error_code(errno, std::generic_category());
            ::close(fd);
            return std::unexpected(Error::io(p.string() + ": " + common::error_text(ec)));
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

void end_with_newline(std::string& text) {
    if (!text.empty() && text.back() != '\n') text += '\n';
}

// A TOML basic string that reads back as exactly `v`: quotes, backslashes and control
// characters are escaped, so a value can never end the string and add a key or a table.
std::string toml_string(std::string_view v) {
    std::string out = "\"";
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

// The byte offset of a parser position (1-based line, column counted in code points).
std::optional<std::size_t> byte_offset(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t l = 1; l < line; ++l) {
        at = text.find('\n', at);
        if (at == std::string_view::npos) return std::nullopt;
        ++at;
    }
    for (std::size_t c = 1; c < column; ++c) {
        if (at >= text.size()) return std::nullopt;
        ++at;
        while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    }
    return at;
}

bool lists(const toml::array* a, std::string_view path) {
    if (!a) return false;
    for (const auto& e : *a)
        if (auto v = e.value<std::string_view>(); v && *v == path) return true;
    return false;
}

}  // namespace

fs::path vibe_home(const fs::path& home) {
    if (auto v = common::getenv_str("VIBE_HOME")) return *v;
    return home / ".vibe";
}

namespace {

// Walks the `[[header]]` blocks of a config text: `open` when one begins, `key` for each
// `key = value` line inside one, `close` when it ends (at another table header or the end).
template <class Open, class Key, class Close>
void scan_blocks(std::string_view text, std::string_view header, Open open, Key key, Close close) {
    bool inside = false;
    for (auto raw : split_lines(text)) {
        auto t = trim(raw);
        if (t.starts_with("[")) {
            if (inside) close();
            inside = t == header;
            if (inside) open();
            continue;
        }
        std::string_view k, v;
        if (inside && key_value(t, k, v)) key(k, v);
    }
    if (inside) close();
}

}  // namespace

std::vector<ConfiguredModel> read_models(std::string_view config_text) {
    std::vector<ConfiguredModel> out;
    ConfiguredModel cur;
    scan_blocks(
        config_text, "[[models]]", [&] { cur = ConfiguredModel{}; },
        [&](std::string_view k, std::string_view v) {
            if (k == "name")
                cur.name = v;
            else if (k == "alias")
                cur.alias = std::string(v);
            else if (k == "provider")
                cur.provider = std::string(v);
        },
        [&] {
            if (!cur.name.empty()) out.push_back(cur);
        });
    return out;
}

std::vector<Provider> read_providers(const fs::path& home_dir) {
    std::vector<Provider> out;
    auto text = common::read_file(home_dir / "config.toml");
    if (!text) return out;
    Provider cur;
    scan_blocks(
        *text, "[[providers]]", [&] { cur = Provider{}; },
        [&](std::string_view k, std::string_view v) {
            if (k == "name")
                cur.name = v;
            else if (k == "api_base")
                cur.api_base = v;
            else if (k == "api_key_env_var")
                cur.api_key_env_var = v;
        },
        [&] { out.push_back(cur); });
    return out;
}

std::optional<std::string> root_active_model(std::string_view config_text) {
    for (auto raw : split_lines(config_text)) {
        auto t = trim_start(raw);
        if (t.empty()) continue;
        if (t.starts_with("[")) return std::nullopt;
        if (!t.starts_with("active_model")) continue;
        auto rest = trim_start(t.substr(12));
        if (!rest.starts_with("=")) return std::nullopt;
        return std::string(strip_quotes(trim(rest.substr(1))));
    }
    return std::nullopt;
}

std::vector<ModelChoice> configured_models(const fs::path& home) {
    std::vector<ModelChoice> out;
    auto text = common::read_file(vibe_home(home) / "config.toml");
    for (const auto& m : read_models(text.value_or(""))) out.push_back({m.name, m.alias.value_or(m.name)});
    return out;
}

std::vector<std::string> custom_provider_model_ids(const fs::path& home) {
    std::vector<std::string> out;
    auto text = common::read_file(vibe_home(home) / "config.toml");
    for (const auto& m : read_models(text.value_or(""))) {
        if (!m.provider || *m.provider == "mistral") continue;
        out.push_back(m.name);
        if (m.alias) out.push_back(*m.alias);
    }
    return out;
}

Result<void> add_models(const fs::path& home, std::string_view provider, const std::vector<std::string>& ids) {
    auto file = vibe_home(home) / "config.toml";
    auto text = read_or_empty(file);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> known;
    for (const auto& m : read_models(*text)) known.push_back(m.name);
    std::vector<std::string> added;
    for (const auto& raw : ids) {
        std::string id(trim(raw));
        if (id.empty() || std::find(known.begin(), known.end(), id) != known.end() ||
            std::find(added.begin(), added.end(), id) != added.end())
            continue;
        end_with_newline(*text);
        *text += "\n[[models]]\nname = " + toml_string(id) + "\nprovider = " + toml_string(provider) +
                 "\nalias = " + toml_string(id) + "\n";
        added.push_back(id);
    }
    return write_whole(file, *text);
}

Result<void> ensure_provider(const fs::path& home, std::string_view name, std::string_view api_base,
                             std::string_view key_var) {
    auto dir = vibe_home(home);
    if (auto r = make_home(dir); !r) return r;
    auto file = dir / "config.toml";
    auto text = read_or_empty(file);
    if (!text) return std::unexpected(text.error());
    for (const auto& p : read_providers(dir))
        if (p.name == name) return {};
    end_with_newline(*text);
    *text += "\n[[providers]]\nname = " + toml_string(name) + "\napi_base = " + toml_string(api_base) +
             "\napi_key_env_var = " + toml_string(key_var) + "\n";
    return write_whole(file, *text);
}

Result<void> set_active_model(const fs::path& home, const std::optional<std::string>& id) {
    auto dir = vibe_home(home);
    if (auto r = make_home(dir); !r) return r;
    auto file = dir / "config.toml";
    auto text = read_or_empty(file);
    if (!text) return std::unexpected(text.error());
    std::vector<std::string> kept;
    bool root_level = true;
    for (auto line : split_lines(*text)) {
        auto t = trim_start(line);
        if (root_level && t.starts_with("[")) root_level = false;
        if (root_level && t.starts_with("active_model")) continue;
        kept.emplace_back(line);
    }
    if (id) {
        std::string value = *id;
        for (const auto& m : read_models(*text))
            if (m.name == *id) {
                value = m.alias.value_or(*id);
                break;
            }
        kept.insert(kept.begin(), "active_model = " + toml_string(value));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += '\n';
        out += kept[i];
    }
    end_with_newline(out);
    return write_whole(file, out);
}

Result<void> set_env_key(const fs::path& home, std::string_view name, std::string_view value) {
    // A .env line ends at a line break; a name must be a plain variable name.
    bool name_ok = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
    for (char c : name)
        name_ok = name_ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!name_ok) return std::unexpected(Error::message("the key's name must be letters, digits and underscores"));
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7F)
            return std::unexpected(Error::message("the API key can't contain line breaks or control characters"));
    if (!common::utf8::valid(value)) return std::unexpected(Error::message("the API key must be valid UTF-8 text"));
    auto dir = vibe_home(home);
    if (auto r = make_home(dir); !r) return r;
    auto file = dir / ".env";
    if (std::error_code lec; fs::is_symlink(file, lec))
        return std::unexpected(Error::message(file.string() + " is a symbolic link; the key was not saved"));
    auto text = read_or_empty(file);
    if (!text) return std::unexpected(text.error());
    const std::string prefix = std::string(name) + "=";
    auto ls = split_lines(*text);
    bool found = false;
    for (auto l : ls) found = found || l.starts_with(prefix);
    std::string out;
    if (found) {
        for (std::size_t i = 0; i < ls.size(); ++i) {
            if (i) out += '\n';
            if (ls[i].starts_with(prefix))
                out += prefix + std::string(value);
            else
                out += ls[i];
        }
    } else {
        out = *text;
        end_with_newline(out);
        out += prefix + std::string(value) + "\n";
    }
    // The key file is never readable by others, not even for a moment: an existing file is
    // narrowed first, a new one is made with 0600 before the key is written.
    // A link is never followed: narrowing it would change another file's mode.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP)
        return std::unexpected(Error::message(file.string() + " is a symbolic link; the key was not saved"));
    if (fd >= 0) {
        const bool narrowed = ::fchmod(fd, 0600) == 0;
        const int err = errno;
        ::close(fd);
        if (!narrowed)
            return std::unexpected(
                Error::io(file.string() + ": " + common::error_text({err, std::generic_category()})));
    }
    if (auto w = common::atomic_write(file, out, 0600); !w)
        return std::unexpected(Error::io(file.string() + ": " + common::error_text(w.error())));
    return {};
}

Result<void> trust_folder(const fs::path& home, const fs::path& folder) {
    auto dir = vibe_home(home);
    if (auto r = make_home(dir); !r) return r;
    auto file = dir / "trusted_folders.toml";
    std::string text;
    auto t = common::read_file(file);
    if (!t) {
        if (t.error() != std::errc::no_such_file_or_directory)
            return std::unexpected(Error::io(file.string() + ": " + common::error_text(t.error())));
        text = "trusted = []\nuntrusted = []\n";
    } else {
        text = *t;
    }
    std::error_code ec;
    auto canon = fs::canonical(folder, ec);
    std::string path = ec ? folder.string() : canon.string();
    // TOML text is UTF-8: a folder whose name is not can't be listed.
    if (!common::utf8::valid(path))
        return std::unexpected(
            Error::message("the folder's name is not valid UTF-8, so Vibe's settings can't list it"));

    // Where the lists really are, as Vibe's own TOML reading sees them (not in a comment or a string).
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        return std::unexpected(Error::message(file.string() + " is not valid TOML: " + std::string(e.description())));
    }
    const toml::node* trusted = table.get("trusted");
    if (trusted && !trusted->is_array())
        return std::unexpected(Error::message(file.string() + ": `trusted` is not a list"));
    if (lists(table.get_as<toml::array>("untrusted"), path))
        return std::unexpected(Error::message(path + " is marked untrusted in Vibe's settings"));
    if (lists(trusted ? trusted->as_array() : nullptr, path)) return {};

    const std::string entry = toml_string(path);
    if (trusted) {
        const auto& src = trusted->source().begin;
        auto open = byte_offset(text, src.line, src.column);
        if (!open || *open >= text.size() || text[*open] != '[')
            return std::unexpected(Error::message(file.string() + ": the `trusted` list could not be found"));
        text.insert(*open + 1, trusted->as_array()->empty() ? entry : entry + ", ");
    } else {
        text += "\ntrusted = [" + entry + "]\n";
    }
    // Never write a file Vibe would not read back with the folder in it.
    bool listed = false;
    try {
        listed = lists(toml::parse(text).get_as<toml::array>("trusted"), path);
    } catch (const toml::parse_error&) {
    }
    if (!listed)
        return std::unexpected(Error::message(file.string() + ": the folder could not be added to the `trusted` list"));
    return write_whole(file, text);
}

}  // namespace harness::vibe::detect
