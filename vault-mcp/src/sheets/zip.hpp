#pragma once
// Reading entries of a zip package, each and all together capped in unpacked size.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vault_mcp::sheets {

class Zip {
public:
    static std::expected<Zip, std::string> open(const std::filesystem::path& path);
    // Looks the name up without regard to ASCII case; a leading "/" is ignored.
    bool has(std::string_view name) const;
    // The entry's bytes; fails past the caps or on a damaged entry.
    std::expected<std::string, std::string> read(std::string_view name) const;

    Zip(Zip&&) noexcept;
    Zip& operator=(Zip&&) noexcept;
    ~Zip();

private:
    struct Impl;
    explicit Zip(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// A relationship target resolved against the folder of the part that names it ("xl/").
std::string resolve_target(std::string_view base_folder, std::string_view target);

}  // namespace vault_mcp::sheets
