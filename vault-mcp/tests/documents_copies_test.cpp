/*
 * Tests the derived copies kept under .vault/derived, one Markdown file for each converted
 * document. A read through sidecar compares the document's size and modification time with those
 * in the copy, then its content hash, and starts the converter only if the copy can't be used.
 * Failures are stored as well, but expire after a short back-off. The tests count converter runs
 * and file reads to show which of these steps took place. The later ones cover pruning and the
 * tools that answer from the copies.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <stop_token>
#include <thread>

#include "common/fs.hpp"
#include "documents/internal.hpp"
#include "file_hash.hpp"
#include "temp_vault.hpp"
#include "test_support/files.hpp"
#include "test_support/peak.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/snapshot.hpp"
#include "vault_mcp/tools.hpp"

using namespace vault_mcp;
using namespace vault_mcp::documents;
namespace fs = std::filesystem;

namespace {

// A converter stand-in whose documents hold their own record: it counts its runs in a file,
// waits a little (so that concurrent readers overlap) and prints the document.
struct Converter {
    // Both files lie beside the vault and not in it, so they can't be taken for vault content. The
    // count file's name is the script's name plus "-runs", which lets a script body find it as
    // "$0-runs".
    fs::path exe;
    fs::path count_file;

    // The script logs its run before the body executes, so a body that counts runs already sees
    // its own. "$2" is the document's path, hence the default body prints the document as its own
    // conversion.
    Converter(const TempVault& v, const std::string& body = "cat \"$2\"") {
        exe = v.root.parent_path() / (v.root.filename().string() + "-converter");
        count_file = v.root.parent_path() / (v.root.filename().string() + "-converter-runs");
        test_support::write_file(exe,
                                 "#!/bin/sh\necho run >> '" + count_file.string() + "'\nsleep 0.2\n" + body + "\n");
        ::chmod(exe.c_str(), 0755);
    }
    // Errors are swallowed: the count file doesn't exist when the converter never ran, and a
    // destructor must not throw.
    ~Converter() {
        std::error_code ec;
        fs::remove(exe, ec);
        fs::remove(count_file, ec);
    }
    // A missing count file can't be opened, so the loop doesn't run and the answer is 0.
    int runs() const {
        std::ifstream in(count_file);
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
};

// The record serves as the document's content, so changing a part changes both the bytes that are
// hashed and the result of converting them.
std::string record(const std::vector<std::string>& parts, const std::string& unit = "page") {
    return to_json(Converted{unit, parts, "stub 1", {}}).dump();
}

// Moves a file's modification time into the past, to make a document look touched or a stored copy
// look old without waiting.
void set_mtime(const fs::path& p, std::chrono::seconds ago) {
    fs::last_write_time(p, fs::file_time_type::clock::now() - ago);
}

}  // namespace

// Walks one document through the ways a stored copy is judged: unchanged stamp, new stamp with the
// same hash, and new content. The run count goes 1, 1, 1, 2.
TEST(DocumentCopies, AConversionIsStoredAndReusedUntilTheContentChanges) {
    TempVault v;
    Converter conv(v);
    v.write("sources/report.pdf", record({"one", "two"}));
    auto first = sidecar(v.root, "sources/report.pdf", conv.exe);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->parts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(conv.runs(), 1);

    // The copy: the document's stamp and hash, then the parts behind their markers.
    auto text = v.read(".vault/derived/sources/report.pdf.md");
    auto copy = vault_core::doc::Doc::parse(text);
    ASSERT_TRUE(copy);
    auto st = stamp(v.root / "sources/report.pdf");
    ASSERT_TRUE(st);
    EXPECT_EQ(copy->get_str("source"), "sources/report.pdf");
    // The hash is taken over the document's bytes, not over the converted text.
    EXPECT_EQ(copy->get_str("hash"), vault_core::Snapshots::hash(record({"one", "two"}))->hex());
    EXPECT_EQ(copy->get_str("size"), st->size);
    EXPECT_EQ(copy->get_str("modified"), st->modified);
    EXPECT_EQ(copy->get_str("parts"), "2");
    EXPECT_TRUE(text.ends_with("---\n<!-- page 1 -->\none\n\n<!-- page 2 -->\ntwo\n\n")) << text;

    EXPECT_EQ(sidecar(v.root, "sources/report.pdf", conv.exe), first);
    EXPECT_EQ(conv.runs(), 1);

    // Touched, same bytes: re-stamped without converting.
    set_mtime(v.root / "sources/report.pdf", std::chrono::seconds(100));
    // The modification time no longer matches, so the content is hashed; the same hash proves the
    // copy still valid, and only its stamp is rewritten.
    EXPECT_EQ(sidecar(v.root, "sources/report.pdf", conv.exe), first);
    EXPECT_EQ(conv.runs(), 1);
    EXPECT_EQ(vault_core::doc::Doc::parse(v.read(".vault/derived/sources/report.pdf.md"))->get_str("modified"),
              stamp(v.root / "sources/report.pdf")->modified);

    // One byte changed: converted again.
    v.write("sources/report.pdf", record({"one", "twO"}));
    // "twO" is as long as "two", so the size can't give the change away. The document's time was
    // set 100 seconds back above, so this write surely has a different one.
    auto changed = sidecar(v.root, "sources/report.pdf", conv.exe);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parts[1], "twO");
    EXPECT_EQ(conv.runs(), 2);
}

TEST(DocumentCopies, ConcurrentReadersOfOneDocumentRunOneChild) {
    TempVault v;
    Converter conv(v);
    v.write("attachments/deck.pptx", record({"s1"}, "slide"));
    // The converter's 0.2 s sleep gives the second reader time to arrive while the first is
    // converting; it has to wait for that result and not start a child of its own.
    auto read = [&] { return sidecar(v.root, "attachments/deck.pptx", conv.exe); };
    auto a = std::async(std::launch::async, read);
    auto b = std::async(std::launch::async, read);
    auto ra = a.get(), rb = b.get();
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(*ra, *rb);
    EXPECT_EQ(conv.runs(), 1);
}

// The script's first run finds one line in the count file, prints boom and exits with 3; the
// second finds two lines and prints the document.
TEST(DocumentCopies, AFailedConversionIsStoredBrieflyThenRetried) {
    TempVault v;
    // Fails on its first run, works afterwards.
    Converter conv(v, "if [ \"$(wc -l < \"$0-runs\")\" -eq 1 ]; then echo boom >&2; exit 3; fi\ncat \"$2\"");
    v.write("sources/a.pdf", record({"text"}));

    // A converter that ran and failed doesn't fail the read: the caller gets a record without
    // parts whose warning carries the message.
    auto failed = sidecar(v.root, "sources/a.pdf", conv.exe);
    ASSERT_TRUE(failed) << failed.error();
    EXPECT_EQ(*failed, (Converted{"page", {}, "", {"the converter failed: boom"}}));
    // Within the back-off the stored failure is the answer.
    EXPECT_EQ(sidecar(v.root, "sources/a.pdf", conv.exe), failed);
    EXPECT_EQ(conv.runs(), 1);
    // Later, the same unchanged document is converted again.
    set_mtime(v.root / ".vault/derived/sources/a.pdf.md", std::chrono::seconds(120));
    // The back-off is measured from the copy's own modification time, so dating the copy 120
    // seconds back is enough to end it, with the document itself unchanged.
    auto retried = sidecar(v.root, "sources/a.pdf", conv.exe);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->parts, std::vector<std::string>{"text"});
    EXPECT_EQ(conv.runs(), 2);
}

TEST(DocumentCopies, ReadsThatFailAsAWhole) {
    TempVault v;
    v.write("sources/report.pdf", record({"x"}));
    v.write("sources/notes.md", "# notes");
    v.write("other/elsewhere.pdf", record({"x"}));
    // One message covers a wrong kind, a wrong folder and a missing file. "./sources" and
    // "sources//" would reach a real file but are refused, so that a document has one spelling and
    // therefore one copy.
    for (const char* p : {"sources/notes.md", "./sources/report.pdf", "sources//report.pdf", "other/elsewhere.pdf",
                          "sources/missing.pdf", "SOURCES/report.pdf"}) {
        auto r = sidecar(v.root, p, std::nullopt);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error(),
                  std::string(p) + " isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/");
    }
    // A converter that can't be started is an error of the read itself and leaves no copy, unlike
    // one that starts and then fails, whose failure is stored.
    auto no_exe = sidecar(v.root, "sources/report.pdf", v.root / "no-such-program");
    ASSERT_FALSE(no_exe);
    EXPECT_TRUE(no_exe.error().starts_with("sources/report.pdf: the converter didn't start: ")) << no_exe.error();
    EXPECT_FALSE(fs::exists(v.root / ".vault/derived/sources/report.pdf.md"));

    // A copy that can't be written fails the read, although the conversion worked.
    v.write(".vault/derived/sources", "a file where the folder should be");
    // A plain file now occupies the place of the copy's folder, so the folder can't be created and
    // the write fails.
    auto blocked = sidecar(v.root, "sources/report.pdf", std::nullopt);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().starts_with("sources/report.pdf: ")) << blocked.error();
}

TEST(DocumentCopies, CopiesAreNeverWrittenThroughALinkedFolder) {
    TempVault v;
    test_support::TempDir outside;
    v.write("sources/a.doc", "x");
    // The link replaces the whole derived folder, so a copy written by path alone would land
    // outside the vault.
    fs::create_symlink(outside.path(), v.root / ".vault/derived");
    auto r = sidecar(v.root, "sources/a.doc", std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "sources/a.doc: the folder of its derived copy is a link");
    EXPECT_TRUE(fs::is_empty(outside.path()));
    // Pruning leaves the link's target alone too.
    std::ofstream(outside.path() / "keep.md") << "x";
    // No document matches keep.md, so prune would delete it if it followed the link.
    EXPECT_EQ(prune(v.root), 0u);
    EXPECT_TRUE(fs::exists(outside.path() / "keep.md"));
}

TEST(DocumentCopies, ADamagedCopyIsRebuiltAndParsedCopiesToleratesMissingMarkers) {
    TempVault v;
    v.write("sources/old.ppt", "x");
    // The front matter is deliberately broken YAML. Such a copy has to count as absent rather than
    // make the read fail.
    v.write(".vault/derived/sources/old.ppt.md", "---\nsize: [unclosed\n---\n");
    auto r = sidecar(v.root, "sources/old.ppt", std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->converter, "none");

    // The front matter is loose on purpose: the part count is a quoted '+4', and warnings is a
    // single word instead of a list, which becomes a list of one.
    auto doc = vault_core::doc::Doc::parse(
        "---\nunit: slide\nparts: '+4'\nconverter: c\nwarnings: one\n---\n<!-- slide 1 -->\n a \n<!-- slide 3 "
        "-->\nthree\n<!-- slide 2 -->\nlate\n");
    ASSERT_TRUE(doc);
    // Part 1 looks for the marker of part 2 and so takes in the text of slide 3 on the way. After
    // slide 2 no marker for 3 or 4 follows, so both are empty, and the count of 4 still holds.
    auto c = parse(*doc);
    // A part runs to the next part's marker, wherever that is.
    EXPECT_EQ(c, (Converted{"slide", {"a \n<!-- slide 3 -->\nthree", "late", "", ""}, "c", {"one"}}));
    // The declared count must not decide how much is allocated: this text is a few dozen bytes
    // long and may yield at most 10 parts, not 99,999,999,999.
    auto huge = vault_core::doc::Doc::parse("---\nparts: '99999999999'\n---\n<!-- page 1 -->\nx\n");
    EXPECT_LE(parse(*huge).parts.size(), 10u);
    EXPECT_EQ(parse(*vault_core::doc::Doc::parse("no front matter")).unit, "page");
}

// A copy far larger than any conversion prints (one written before copies were bounded, or not
// by the app) is made again, not read.
TEST(DocumentCopies, AnOversizedCopyIsRebuiltUnread) {
    TempVault v;
    v.write("sources/old.ppt", "x");
    // A first read makes a valid copy, kept in small as the reference for the rebuilt one.
    ASSERT_TRUE(sidecar(v.root, "sources/old.ppt", std::nullopt));
    const auto copy = v.root / ".vault/derived/sources/old.ppt.md";
    const std::string small = test_support::read_file(copy);
    ASSERT_FALSE(small.empty());
    // Appending keeps the front matter intact and the document unchanged, so size is the only
    // thing wrong with this copy.
    std::ofstream(copy, std::ios::binary | std::ios::app) << std::string(130u << 20, 'x');
    // The returned number becomes the exit code: 2 for a failed read, with its error in the
    // report, 3 for an unexpected result and 0 for success.
    auto run = test_support::run_measured([&](std::string& report) {
        auto r = sidecar(v.root, "sources/old.ppt", std::nullopt);
        if (!r) return report += r.error(), 2;
        return r->converter == "none" && r->parts.empty() ? 0 : 3;
    });
    RecordProperty("peak_mb", std::to_string(run.peak_mb));
    ASSERT_TRUE(run.finished) << run.describe();
    EXPECT_EQ(run.exit_code, 0) << run.describe();
    // The appended text alone is 130 MB, so a peak below 100 MB shows that the copy was not loaded
    // whole.
    if (test_support::peak_measurable()) {
        EXPECT_LT(run.peak_mb, 100u) << run.describe();
    }
    EXPECT_EQ(test_support::read_file(copy), small);
}

TEST(DocumentCopies, PruneRemovesCopiesOfDocumentsThatAreGone) {
    TempVault v;
    v.write("sources/keep.pdf", "x");
    v.write(".vault/derived/sources/keep.pdf.md", "copy");
    v.write(".vault/derived/sources/old.pdf.md", "copy");
    v.write(".vault/derived/sources/keep.pdf.md.tmp", "half");
    v.write(".vault/derived/attachments/deep/x.docx.md", "copy");
    fs::create_directories(v.root / ".vault/derived/empty");
    // The three are old.pdf.md and x.docx.md, whose documents are gone, and the .tmp leftover,
    // which goes although keep.pdf exists.
    EXPECT_EQ(prune(v.root), 3u);
    EXPECT_TRUE(fs::exists(v.root / ".vault/derived/sources/keep.pdf.md"));
    EXPECT_FALSE(fs::exists(v.root / ".vault/derived/sources/old.pdf.md"));
    EXPECT_FALSE(fs::exists(v.root / ".vault/derived/sources/keep.pdf.md.tmp"));
    // Only files are removed; an empty folder stays.
    EXPECT_TRUE(fs::is_directory(v.root / ".vault/derived/empty"));
    TempVault bare;
    fs::remove_all(bare.root / ".vault");
    EXPECT_EQ(prune(bare.root), 0u);
}

// Calls the tools as a client would, with an observer collecting the name and arguments of each
// call. The first read converts the document and the search then uses the stored copy, so the
// converter runs once in total.
TEST(DocumentCopies, TheToolsReportTheirCallAndAnswerFromTheCopies) {
    TempVault v;
    Converter conv(v);
    v.write("sources/a.pdf", record({"# Intro\nRevenue grew", "costs"}));
    std::vector<std::pair<std::string, common::json>> reports;
    auto observer = std::make_shared<ObserverCell>();
    // The lambda holds reports by reference, so reports has to outlive the tools that call it.
    observer->set(std::make_shared<const ToolObserver>(
        [&](const std::string& name, const common::json& report) { reports.emplace_back(name, report); }));
    VaultTools tools{v.root,   std::make_shared<SharedQueryLog>(), std::make_shared<TurnTopicsCell>(),
                     conv.exe, std::make_shared<PixabayKeyCell>(), observer};

    // The heading still counts both pages, though only the requested one is returned.
    auto read = tools.call("read_document", *common::parse_ordered(R"({"path":"sources/a.pdf","pages":"2"})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read,
              (ToolReply{"# sources/a.pdf\n\n2 pages, converted by stub 1.\n\n<!-- page 2 -->\ncosts\n\n", false}));
    // The query matches "Revenue grew" despite its different case and word order, and the snippet
    // joins the two lines with a space.
    auto search = tools.call("search_documents", *common::parse_ordered(R"({"query":"GREW revenue"})"));
    ASSERT_TRUE(search);
    EXPECT_EQ(
        *search,
        (ToolReply{
            R"({"hits":[{"part":1,"path":"sources/a.pdf","snippet":"# Intro Revenue grew"}],"shown":1,"total":1})",
            false}));
    // A refused path is still a reply, with is_error set; the call itself succeeds.
    auto bad = tools.call("read_document", *common::parse_ordered(R"({"path":"a.pdf"})"));
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->is_error);
    EXPECT_EQ(bad->text, "a.pdf isn't a Word, PowerPoint, PDF or spreadsheet file under sources/ or attachments/");

    // The refused call is reported like the others, and an optional argument that was left out
    // appears as null.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].first, "mcp__vault__read_document");
    EXPECT_EQ(reports[0].second.dump(), R"({"pages":"2","path":"sources/a.pdf"})");
    EXPECT_EQ(reports[1].first, "mcp__vault__search_documents");
    EXPECT_EQ(reports[1].second.dump(), R"({"path":null,"query":"GREW revenue"})");
    EXPECT_EQ(reports[2].second.dump(), R"({"pages":null,"path":"a.pdf"})");
    EXPECT_EQ(conv.runs(), 1);
}

// Shows that the back-off retry converts again without hashing again: the converter runs a second
// time while the count of file reads stays at 1.
TEST(DocumentCopies, ARetryDoesNotReadAnUnchangedDocumentAgain) {
    TempVault v;
    Converter conv(v, "if [ \"$(wc -l < \"$0-runs\")\" -eq 1 ]; then echo boom >&2; exit 3; fi\ncat \"$2\"");
    v.write("sources/a.pdf", record({"text"}));
    // Only a file whose change time has settled is remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // The remembered hashes and the read counter belong to the whole process, so what earlier
    // tests left has to be cleared. This comes after the wait, so that counting starts with a
    // settled file.
    file_hash::forget_all();
    ASSERT_TRUE(sidecar(v.root, "sources/a.pdf", conv.exe));
    EXPECT_EQ(file_hash::reads(), 1u);
    set_mtime(v.root / ".vault/derived/sources/a.pdf.md", std::chrono::seconds(120));
    auto retried = sidecar(v.root, "sources/a.pdf", conv.exe);
    ASSERT_TRUE(retried);
    EXPECT_EQ(retried->parts, std::vector<std::string>{"text"});
    // The retry took the document's hash from memory.
    EXPECT_EQ(file_hash::reads(), 1u);
    // Changed, it is read again.
    v.write("sources/a.pdf", record({"other"}));
    auto changed = sidecar(v.root, "sources/a.pdf", conv.exe);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->parts, std::vector<std::string>{"other"});
    // The new content no longer fits the remembered entry, which costs exactly one more read.
    EXPECT_EQ(file_hash::reads(), 2u);
}

TEST(DocumentCopies, TheServersStopEndsReadingAndSearchingAHugeDocument) {
    TempVault v;
    Converter conv(v);
    std::filesystem::create_directories(v.root / "sources");
    std::ofstream(v.root / "sources/huge.pdf").close();
    // The file claims 32 GiB but takes up almost no disk space. Hashing it in full would take
    // long, so an ignored stop would show. The ull suffix is needed because the shift would
    // overflow an int.
    std::filesystem::resize_file(v.root / "sources/huge.pdf", 32ull << 30);  // sparse
    auto log = std::make_shared<SharedQueryLog>();
    VaultTools tools(v.root, log, std::make_shared<TurnTopicsCell>(), conv.exe, std::make_shared<PixabayKeyCell>(),
                     std::make_shared<ObserverCell>());
    std::stop_source stopping;
    // The stop is requested before the first call, so the outcome doesn't depend on timing.
    stopping.request_stop();
    const std::string stopped = "sources/huge.pdf: reading it was stopped because the vault tools are stopping";
    struct Case {
        const char* tool;
        common::ojson args;
    };
    const Case cases[] = {{"read_document", {{"path", "sources/huge.pdf"}}},
                          {"search_documents", {{"query", "anything"}}}};
    for (const auto& c : cases) {
        auto r = tools.call(c.tool, c.args, stopping.get_token());
        ASSERT_TRUE(r) << c.tool;
        EXPECT_TRUE(r->is_error) << c.tool;
        // Both tools give the same sentence; the search names the document it had reached,
        // although its query gave no path.
        EXPECT_EQ(r->text, stopped) << c.tool;
    }
    // The stop takes effect before any conversion starts, and an interrupted read is not stored
    // the way a failed conversion is, so a later read begins afresh.
    EXPECT_EQ(conv.runs(), 0);
    EXPECT_FALSE(std::filesystem::exists(v.root / ".vault/derived/sources/huge.pdf.md"));
}
