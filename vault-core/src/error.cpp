#include "vault_core/error.hpp"

#include "common/fs.hpp"

namespace vault_core {

Error Error::prefixed(Kind k, std::string_view lead, std::string payload) {
    auto m = std::string(lead) + payload;
    return Error(k, std::move(payload), std::move(m));
}

Error Error::io(std::string cause) { return prefixed(Kind::Io, "io: ", std::move(cause)); }
Error Error::io(const std::error_code& ec) { return io(common::error_text(ec)); }
Error Error::io(const std::error_code& ec, const std::filesystem::path& context) {
    return io(context.string() + ": " + common::error_text(ec));
}
Error Error::yaml(std::string cause) { return prefixed(Kind::Yaml, "yaml: ", std::move(cause)); }
Error Error::json(std::string cause) { return prefixed(Kind::Json, "json: ", std::move(cause)); }
Error Error::git(std::string cause) { return prefixed(Kind::Git, "git: ", std::move(cause)); }
Error Error::watch(std::string cause) { return prefixed(Kind::Watch, "watch: ", std::move(cause)); }
Error Error::not_a_vault(const std::filesystem::path& path) {
    return Error(Kind::NotAVault, path.string(), "not a vault (no .vault/state.json): " + path.string());
}
Error Error::frontmatter_not_mapping() {
    return Error(Kind::FrontmatterNotMapping, {}, "frontmatter is not a YAML mapping");
}
Error Error::turn_already_open(std::string turn) {
    return prefixed(Kind::TurnAlreadyOpen, "a turn is already open: ", std::move(turn));
}
Error Error::no_open_turn() { return Error(Kind::NoOpenTurn, {}, "no turn is open"); }
Error Error::unknown_turn(std::string turn) { return prefixed(Kind::UnknownTurn, "unknown turn: ", std::move(turn)); }
Error Error::unknown_doc(std::string what) { return prefixed(Kind::UnknownDoc, "unknown document: ", std::move(what)); }
Error Error::invalid_note(std::string sentence) { return prefixed(Kind::InvalidNote, "", std::move(sentence)); }
Error Error::conflict(std::string what) {
    return prefixed(Kind::Conflict, "changed since it was opened: ", std::move(what));
}

bool Error::has_cause() const {
    switch (kind_) {
        case Kind::Io:
        case Kind::Yaml:
        case Kind::Json:
        case Kind::Git:
        case Kind::Watch:
            return true;
        default:
            return false;
    }
}

std::string Error::debug() const {
    static constexpr const char* names[] = {"Io",
                                            "Yaml",
                                            "Json",
                                            "Git",
                                            "Watch",
                                            "NotAVault",
                                            "FrontmatterNotMapping",
                                            "TurnAlreadyOpen",
                                            "NoOpenTurn",
                                            "UnknownTurn",
                                            "UnknownDoc",
                                            "InvalidNote",
                                            "Conflict"};
    std::string n = names[static_cast<int>(kind_)];
    if (kind_ == Kind::FrontmatterNotMapping || kind_ == Kind::NoOpenTurn) return n;
    return n + "(\"" + payload_ + "\")";
}

}  // namespace vault_core
