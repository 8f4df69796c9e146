// The converter child: the parent's side (start, drain, deadline) and the child's mode.
#include <cstdio>

#include "common/process.hpp"
#include "common/text.hpp"
#include "documents/internal.hpp"

namespace vault_mcp::documents {

std::expected<Converted, std::string> convert_in_child(const std::filesystem::path& exe,
                                                       const std::filesystem::path& path,
                                                       std::chrono::milliseconds deadline,
                                                       const std::optional<std::filesystem::path>& cwd) {
    common::Command cmd;
    cmd.program = exe;
    cmd.args = {"convert", path.string()};
    cmd.cwd = cwd;
    cmd.inherit_env = true;
    auto out = common::run(cmd, deadline);
    if (!out) return std::unexpected("the converter didn't start: " + out.error());
    if (out->timed_out) {
        auto secs = std::chrono::duration_cast<std::chrono::seconds>(deadline).count();
        return std::unexpected("converting took longer than " + std::to_string(secs / 60) + " minutes");
    }
    if (!out->status.success()) {
        std::string why(common::text::trim_white(out->err));
        // A converter that crashed says nothing itself: the way it ended is the reason.
        if (why.empty())
            why = out->status.signal ? "it was ended by signal " + std::to_string(out->status.signal)
                                     : "it ended with exit code " + std::to_string(out->status.code);
        return std::unexpected("the converter failed: " + why);
    }
    auto record = converted_from_json(common::text::trim_white(out->out));
    if (!record) return std::unexpected("the converter's output didn't parse: " + record.error());
    return record;
}

std::optional<int> run_convert_from_args(int argc, const char* const* argv) {
    if (argc < 2 || std::string_view(argv[1]) != "convert") return std::nullopt;
    if (argc < 3) {
        std::fputs("usage: convert <path>\n", stderr);
        return 1;
    }
    Converted c = convert(argv[2]);
    std::string line;
    try {
        line = to_json(c).dump() + "\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
        std::fputs("the converted document can't be written to standard output\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace vault_mcp::documents
