// A deck exported onto our fixture template, opened by LibreOffice (skipped when it isn't
// installed): one page per slide, the titles in order, the template's footer on content slides.
#include <gtest/gtest.h>

#include <chrono>

#include "common/process.hpp"
#include "doc_export/deck.hpp"
#include "fixtures/deck_template.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace doc_export;
using namespace std::chrono_literals;

namespace {

// When common::run yields no result, the test is marked failed but carries on with an empty
// Output, so callers judge by what they find. The program's exit status is not looked at here.
common::Output run(const std::string& program, std::vector<std::string> args, std::chrono::milliseconds deadline) {
    auto out = common::run(common::Command{program, std::move(args), std::nullopt, {}, true, {}}, deadline);
    EXPECT_TRUE(out) << (out ? "" : out.error());
    return out ? *out : common::Output{};
}

// The shell's own lookup answers through its exit status; a shell that can't be run counts as not
// found.
bool on_path(const char* program) {
    auto out = common::run(
        common::Command{"sh", {"-c", std::string("command -v ") + program}, std::nullopt, {}, true, {}}, 10s);
    return out && out->status.success();
}

}  // namespace

TEST(TemplateDeck, OpensInLibreOfficeWithEverySlide) {
    if (!on_path("soffice")) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    test_support::TempDir tmp;
    const auto potx = tmp.path() / "fixture.potx";
    test_support::write_file(potx, *rezip(deck_template::entries()));

    const char* md = R"(<!-- _class: lead -->
# Harbour plan

---

## Berths

- North quay
- South quay

| Berth | Length |
|---|---|
| A | 120 m |

<!-- Mention the dredging -->

---
<!-- _class: section -->
# Costs

---

## Schedule

1. Survey
2. Build
)";
    auto bytes = pptx(md, potx, {});
    ASSERT_TRUE(bytes) << bytes.error();
    const auto file = tmp.path() / "deck.pptx";
    test_support::write_file(file, *bytes);

    // A profile inside the temp directory keeps this run apart from a LibreOffice already open
    // under the user's own profile. The PDF takes its base name from the input, hence deck.pdf
    // below.
    auto conv = run("soffice",
                    {"-env:UserInstallation=file://" + (tmp.path() / "profile").string(), "--headless", "--norestore",
                     "--convert-to", "pdf", "--outdir", tmp.path().string(), file.string()},
                    180s);
    const auto pdf = tmp.path() / "deck.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf)) << conv.out << conv.err;
    auto info = run("pdfinfo", {pdf.string()}, 30s).out;
    // Three separators make four slides. The newline in the pattern keeps 4 from matching a longer
    // count such as 40.
    EXPECT_NE(info.find("Pages:           4\n"), std::string::npos) << info;
    auto text = run("pdftotext", {pdf.string(), "-"}, 30s).out;
    std::size_t at = 0;
    for (const char* title : {"Harbour plan", "Berths", "North quay", "Costs", "Schedule", "Survey"}) {
        // The search starts at the last title found, so one that comes too early fails; after a
        // miss the position stays and later titles are still checked.
        auto found = text.find(title, at);
        EXPECT_NE(found, std::string::npos) << title << " not in order in\n" << text;
        if (found != std::string::npos) at = found;
    }
    EXPECT_NE(text.find("Fixture footer"), std::string::npos) << text;
}
