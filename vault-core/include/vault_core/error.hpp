#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace vault_core {

// The one error of every vault operation; message() is shown to the user or agent unchanged.
class Error {
public:
    enum class Kind {
        Io,
        Yaml,
        Json,
        Git,
        Watch,
        NotAVault,
        FrontmatterNotMapping,
        TurnAlreadyOpen,
        NoOpenTurn,
        UnknownTurn,
        UnknownDoc,
        InvalidNote,
        Conflict,
    };

    static Error io(std::string cause);
    static Error io(const std::error_code& ec);
    static Error io(const std::error_code& ec, const std::filesystem::path& context);
    static Error yaml(std::string cause);
    static Error json(std::string cause);
    static Error git(std::string cause);
    static Error watch(std::string cause);
    static Error not_a_vault(const std::filesystem::path& path);
    static Error frontmatter_not_mapping();
    static Error turn_already_open(std::string turn);
    static Error no_open_turn();
    static Error unknown_turn(std::string turn);
    static Error unknown_doc(std::string what);
    static Error invalid_note(std::string sentence);
    static Error conflict(std::string what);

    Kind kind() const { return kind_; }
    // The display text.
    const std::string& message() const { return message_; }
    // The carried payload (the cause for wrapping variants; empty for unit variants).
    const std::string& payload() const { return payload_; }
    // Whether the variant wraps an underlying cause (Io, Yaml, Json, Git, Watch).
    bool has_cause() const;
    // The debugging form: the variant's name and its payload, e.g. `UnknownDoc("x.md")`.
    std::string debug() const;

private:
    Error(Kind k, std::string payload, std::string message)
        : kind_(k), payload_(std::move(payload)), message_(std::move(message)) {}
    // The message is the payload after a fixed lead-in, e.g. "io: " + cause.
    static Error prefixed(Kind k, std::string_view lead, std::string payload);
    Kind kind_;
    std::string payload_;
    std::string message_;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }

}  // namespace vault_core
