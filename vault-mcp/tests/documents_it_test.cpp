// Documents made by other programs (LibreOffice, qpdf), and the application's own converter mode.
#include <gtest/gtest.h>

#include "common/process.hpp"
#include "doc_export/deck.hpp"
#include "doc_export/word.hpp"
#include "documents/internal.hpp"
#include "documents_fixtures.hpp"
#include "temp_vault.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

using namespace vault_mcp::documents;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const fs::path kLodex = fs::path(LODEX_BINARY_DIR) / "app/shell/lodex";

// Returns the path, so that saving can be written inside the call that uses the file.
fs::path save(const fs::path& p, const std::string& bytes) {
    test_support::write_file(p, bytes);
    return p;
}

// A program that can't be run, or that takes over 120 seconds, is recorded as a failure here and
// gives an empty Output; the test goes on, so callers check the status themselves.
common::Output run(const fs::path& program, std::vector<std::string> args, const fs::path& cwd) {
    common::Command cmd{program, std::move(args), cwd, {}, true, {}};
    auto out = common::run(cmd, 120s);
    EXPECT_TRUE(out) << out.error();
    return out ? *out : common::Output{};
}

// LibreOffice writes the file again in its own way, in a profile of its own.
fs::path libreoffice(const test_support::TempDir& dir, const fs::path& in, const char* filter) {
    // The converted file keeps the input's name, so it needs a folder of its own to leave the
    // input alone.
    fs::path out_dir = dir.path() / "lo";
    auto out = run("soffice",
                   {"-env:UserInstallation=file://" + (dir.path() / "profile").string(), "--headless", "--convert-to",
                    filter, "--outdir", out_dir.string(), in.string()},
                   dir.path());
    EXPECT_TRUE(out.status.success()) << out.err;
    // Right only while the filter names the input's own extension, as "docx:..." does for
    // notes.docx.
    return out_dir / in.filename();
}

}  // namespace

// A round trip with a foreign writer in the middle: our export, LibreOffice's rewrite, then our
// reader. The Markdown must survive styles and numbering that our own exporter didn't write.
TEST(DocumentsInterop, AWordFileWrittenByLibreOffice) {
    test_support::TempDir dir;
    const std::string md =
        "# Field notes\n\nOpening paragraph.\n\n## Steps\n\n1. Collect samples\n2. Label them\n\n- red\n- blue\n\n"
        "| Site | Count |\n|---|---|\n| A | 12 |\n\n![Site map](map.png)\n";
    // The Markdown refers to map.png by name, so its bytes are passed along under that name. Only
    // the alt text comes back, as [Image: Site map].
    auto docx = doc_export::docx(md, std::nullopt, {}, {{"map.png", fixtures::png()}});
    ASSERT_TRUE(docx) << docx.error();
    fs::path written = libreoffice(dir, save(dir.path() / "notes.docx", docx->bytes), "docx:MS Word 2007 XML");
    Converted c = convert(written);
    EXPECT_EQ(c.converter, kOfficeLabel);
    ASSERT_EQ(c.parts.size(), 1u) << c.warnings.size();
    EXPECT_EQ(c.parts[0],
              "# Field notes\n\nOpening paragraph.\n\n## Steps\n\n1. Collect samples\n2. Label them\n\n- red\n- "
              "blue\n\n| Site | Count |\n|---|---|\n| A | 12 |\n\n[Image: Site map]");
}

TEST(DocumentsInterop, ADeckWrittenByLibreOffice) {
    test_support::TempDir dir;
    const std::string md =
        "---\nformat: deck\n---\n\n# Launch plan\n\n---\n\n## Timeline\n\n- March: beta\n- June: release\n";
    auto pptx = doc_export::pptx(md, std::nullopt, {});
    ASSERT_TRUE(pptx) << pptx.error();
    fs::path written = libreoffice(dir, save(dir.path() / "plan.pptx", *pptx), "pptx:Impress MS PowerPoint 2007 XML");
    Converted c = convert(written);
    EXPECT_EQ(c.unit, "slide");
    ASSERT_EQ(c.parts.size(), 2u);
    EXPECT_TRUE(c.parts[0].starts_with("# Launch plan")) << c.parts[0];
    // The title was "## Timeline" in the source. A slide's title reads back as a top heading,
    // since the level is not kept.
    EXPECT_EQ(c.parts[1], "# Timeline\n\n- March: beta\n- June: release");
}

TEST(DocumentsInterop, EncryptedPdfs) {
    test_support::TempDir dir;
    fs::path plain = save(dir.path() / "plain.pdf", fixtures::pdf({"Confidential figures"}));
    // qpdf takes the user password, the owner password and the key length in that order. A user
    // password is needed to open the file; an owner password alone only limits what may be done
    // with it.
    auto locked = run("qpdf", {"--encrypt", "secret", "owner", "256", "--", "plain.pdf", "locked.pdf"}, dir.path());
    ASSERT_TRUE(locked.status.success()) << locked.err;
    // Comparing the whole record also checks that a locked file has no parts and still names its
    // converter.
    EXPECT_EQ(convert(dir.path() / "locked.pdf"),
              (Converted{"page", {}, pdf_label(), {"password-protected: the app can't open it"}}));
    // Protected against editing only: it opens with the empty password.
    auto owner = run("qpdf", {"--encrypt", "", "owner", "256", "--", "plain.pdf", "owner.pdf"}, dir.path());
    ASSERT_TRUE(owner.status.success()) << owner.err;
    EXPECT_EQ(convert(dir.path() / "owner.pdf").parts, std::vector<std::string>{"Confidential figures"});
    (void)plain;
}

// Fixes what the parent process relies on: one JSON record and a line feed on standard output,
// with exit code 0. Only wrong usage gives code 1, and its message goes to standard error, leaving
// standard output empty.
TEST(DocumentsInterop, TheApplicationsConverterMode) {
    test_support::TempDir dir;
    save(dir.path() / "hook", fixtures::pdf({"a PDF without its extension"}));
    save(dir.path() / "a.pdf", fixtures::pdf({"first", "second"}));

    auto usage = run(kLodex, {"convert"}, dir.path());
    EXPECT_EQ(usage.status.code, 1);
    EXPECT_EQ(usage.err, "usage: convert <path>\n");
    EXPECT_EQ(usage.out, "");

    // Arguments after the path are ignored.
    auto ok = run(kLodex, {"convert", "a.pdf", "ignored", "more"}, dir.path());
    EXPECT_EQ(ok.status.code, 0) << ok.err;
    EXPECT_EQ(ok.out, R"({"unit":"page","parts":["first","second"],"converter":")" + pdf_label() +
                          R"(","warnings":[]})"
                          "\n");

    // "convert" followed by "hook" converts a file named hook (which, without an extension,
    // can only be tried as a workbook).
    auto hook = run(kLodex, {"convert", "hook"}, dir.path());
    // A document that can't be read is still a successful run: the failure travels as a warning
    // inside the record.
    EXPECT_EQ(hook.status.code, 0) << hook.err;
    auto record = converted_from_json(hook.out);
    ASSERT_TRUE(record) << hook.out;
    // The two spaces surround the place of the extension, which is empty for this file; a .docx
    // file gives "not a docx file".
    EXPECT_TRUE(record->warnings.at(0).starts_with("can't be read (damaged or not a  file): ")) << hook.out;

    // Through the parent's side, and through a derived copy.
    EXPECT_EQ(convert_in_child(kLodex, dir.path() / "a.pdf", 60s)->parts,
              (std::vector<std::string>{"first", "second"}));
    TempVault v;
    v.write("sources/r.pdf", fixtures::pdf({"alpha", "beta"}));
    // "2" asks for the second page alone. The heading still counts both pages, and the marker
    // gives the page's own number.
    auto read = read_document(v.root, kLodex, "sources/r.pdf", std::string("2"));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "# sources/r.pdf\n\n2 pages, converted by " + pdf_label() + ".\n\n<!-- page 2 -->\nbeta\n\n");
}
