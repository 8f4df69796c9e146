// Hostile documents on a small stack: nesting up to the readers' limit, and damaged bytes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <fstream>
#include <functional>
#include <random>

#include "common/small_stack.hpp"
#include "documents/internal.hpp"
#include "documents_fixtures.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;

namespace {

// Runs `f` on a thread with a 512 KB stack, as the tool server's blocking pool may have.
void on_small_stack(const std::function<void()>& f) { ASSERT_TRUE(common::run_on_stack(common::kSmallStack, f)); }

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(DocumentsHostile, NestingUpToTheLimitOnASmallStack) {
    test_support::TempDir dir;
    const int n = 60;  // two elements per level: just under the limit of 128
    const std::string word_body = repeat("<w:sdt><w:sdtContent>", n) + "<w:p><w:r><w:t>deep</w:t></w:r></w:p>" +
                                  repeat("</w:sdtContent></w:sdt>", n) + "<w:p>" + repeat("<w:hyperlink>", 120) +
                                  "<w:r><w:t>link</w:t></w:r>" + repeat("</w:hyperlink>", 120) + "</w:p>" +
                                  repeat("<w:tbl><w:tr><w:tc>", 40) + "<w:p><w:r><w:t>cell</w:t></w:r></w:p>" +
                                  repeat("</w:tc></w:tr></w:tbl>", 40);
    auto bytes = doc_export::rezip(fixtures::docx(word_body));
    ASSERT_TRUE(bytes);
    std::ofstream(dir.path() / "deep.docx", std::ios::binary) << *bytes;
    on_small_stack([&] {
        Converted c = convert(dir.path() / "deep.docx");
        ASSERT_EQ(c.parts.size(), 1u) << (c.warnings.empty() ? "" : c.warnings[0]);
        EXPECT_EQ(c.parts[0], "deep\n\nlink\n\n| cell |\n|---|");
    });
}

TEST(DocumentsHostile, DamagedBytesGiveOneWarning) {
    test_support::TempDir dir;
    std::mt19937 rng(7);
    auto docx = doc_export::rezip(fixtures::docx("<w:p><w:r><w:t>text</w:t></w:r></w:p>"));
    ASSERT_TRUE(docx);
    const std::string pdf = fixtures::pdf({"page one", "page two"});
    on_small_stack([&] {
        for (int round = 0; round < 200; ++round) {
            for (const auto& [name, good] :
                 {std::pair<std::string, std::string>{"x.docx", *docx}, {"x.pptx", *docx}, {"x.pdf", pdf}}) {
                std::string bad = good;
                for (int k = 0; k < 8; ++k) bad[rng() % bad.size()] = static_cast<char>(rng());
                if (round % 3 == 0) bad.resize(rng() % bad.size());
                std::ofstream(dir.path() / name, std::ios::binary) << bad;
                Converted c = convert(dir.path() / name);
                // Either read (perhaps with warnings) or one failure sentence; never a crash.
                if (c.parts.empty()) {
                    EXPECT_LE(c.warnings.size(), 1u) << name;
                }
            }
        }
    });
}
