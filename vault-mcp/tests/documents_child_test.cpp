/*
 * Runs convert_in_child against small shell scripts that stand in for the converter program. The
 * child is called with the word "convert" and the document's path, and answers with one JSON
 * record on standard output. Each script shows one way this can end, and the parent must return
 * either the parsed record or a readable sentence about the failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "documents/internal.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;
using namespace std::chrono_literals;

namespace {

// The converter's address space in KB, as `ulimit -v` shows it; not limited under a sanitizer.
#if defined(__SANITIZE_ADDRESS__)
constexpr const char* kConverterLimit = "unlimited";
#else
constexpr const char* kConverterLimit = "2097152";
#endif

// Writes an executable shell script into dir; the mode change is needed because the parent runs
// the file directly.
std::filesystem::path script(const test_support::TempDir& dir, const std::string& name, const std::string& body) {
    auto p = dir.path() / name;
    test_support::write_file(p, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
}

}  // namespace

TEST(DocumentsChild, TheChildsRecordOrItsFailureAsASentence) {
    test_support::TempDir dir;
    struct Case {
        const char* name;
        const char* body;
        std::expected<Converted, std::string> result;
    };
    // The failure sentence prefers what the child wrote to standard error ("boom"), even though
    // that script also exits with 3. A child that wrote nothing is described by its signal or exit
    // code. The flood row prints 70,000,000 bytes, just above 64 MB (67,108,864).
    const Case cases[] = {
        {"ok", R"(echo '  {"unit":"slide","parts":["a"],"converter":"c","warnings":["w"]}  ')",
         Converted{"slide", {"a"}, "c", {"w"}}},
        {"boom", "echo boom >&2\nexit 3", std::unexpected("the converter failed: boom")},
        {"signal", "kill -9 $$", std::unexpected("the converter failed: it was ended by signal 9")},
        {"silent", "exit 4", std::unexpected("the converter failed: it ended with exit code 4")},
        {"garbage", "echo 'not json'", std::unexpected("")},
        {"args", R"(printf '{"unit":"%s","parts":["%s"],"converter":"","warnings":[]}' "$1" "$2")",
         Converted{"convert", {"/doc/x.pdf"}, "", {}}},
        // Standard input is connected to nothing: reading it ends at once.
        {"stdin", R"(cat >/dev/null; echo '{"unit":"page","parts":[],"converter":"","warnings":[]}')",
         Converted{"page", {}, "", {}}},
        // The child's address space is limited (in KB here), and what it prints is read up to a cap.
        {"memory", R"~(printf '{"unit":"page","parts":["%s"],"converter":"","warnings":[]}' "$(ulimit -v)")~",
         Converted{"page", {kConverterLimit}, "", {}}},
        {"flood", "head -c 70000000 /dev/zero",
         std::unexpected("the converter failed: the converted text passed 64 MB")},
    };
    for (const auto& c : cases) {
        auto r = convert_in_child(script(dir, c.name, c.body), "/doc/x.pdf", 10s);
        // This error ends in the JSON parser's own wording, so only its start is compared and the
        // table's empty result is not used.
        if (std::string(c.name) == "garbage") {
            ASSERT_FALSE(r);
            EXPECT_TRUE(r.error().starts_with("the converter's output didn't parse: ")) << r.error();
            continue;
        }
        EXPECT_EQ(r, c.result) << c.name;
    }
    auto missing = convert_in_child(dir.path() / "absent", "/doc/x.pdf", 10s);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("the converter didn't start: ")) << missing.error();
}

// exec replaces the shell with sleep, so killing the child ends the sleep itself. The message
// counts whole minutes, which makes 300 ms read as 0, and the 20 s bound shows that nobody waited
// for the 600 s sleep.
TEST(DocumentsChild, AChildPastItsDeadlineIsKilled) {
    test_support::TempDir dir;
    auto start = std::chrono::steady_clock::now();
    auto r = convert_in_child(script(dir, "sleepy", "exec sleep 600"), "x.pdf", 300ms);
    EXPECT_EQ(r, std::unexpected(std::string("converting took longer than 0 minutes")));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}
