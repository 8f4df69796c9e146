/*
 * Drives a vault's write paths against real temporary folders and checks three things: the
 * returned value, the exact error text and what is left on disk. The AppWrite tests start from a
 * fresh vault and also look at its snapshots, event log, index and open turn. The AgentOps test
 * calls free functions on a plain folder and needs no vault. Steps within a test build on each
 * other, so a file or event left by one step is often what a later check relies on.
 */
#include <gtest/gtest.h>

#include "common/fs.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/vault.hpp"

using namespace vault_core;
using namespace vault_core::vault;
using events::Actor;
using events::Op;
namespace fs = std::filesystem;

namespace {
// A new vault for each test. `tmp` is declared first and so destroyed last, after the vault that
// lives inside it.
struct Fixture {
    test_support::TempDir tmp;
    fs::path root;
    std::optional<Vault> v;
    Fixture() {
        auto r = Vault::init(tmp.path() / "v", tmp.path() / "data");
        EXPECT_TRUE(r);
        v.emplace(std::move(*r));
        // Taken from the vault, so the tests build their paths on the same root the vault itself
        // uses.
        root = v->root;
    }
    // Writes straight to disk without telling the vault, as an edit made outside the application
    // would.
    void write(const std::string& rel, const std::string& text) { test_support::write_file(root / rel, text); }
};
}  // namespace

TEST(AppWrite, WritesCommitsLogsAndRefusesLinks) {
    Fixture f;
    f.write("outside-edit.txt", "by hand");
    auto e = f.v->app_write("deep/new/page.txt", std::string("hello"), Actor::app(), Op::Create);
    ASSERT_TRUE(e) << e.error().message();
    EXPECT_EQ(*common::read_file(f.root / "deep/new/page.txt"), "hello");
    EXPECT_EQ(e->path, "deep/new/page.txt");
    EXPECT_EQ(e->snapshot->size(), 40u);
    auto head = f.v->snapshots.head_tree();
    EXPECT_EQ(f.v->snapshots.blob_at(**head, "outside-edit.txt")->value(), "by hand");  // committed first

    // The link is a parent of the target, not the target itself. The empty folder checked at the
    // end shows that nothing was written through it.
    fs::create_directories(f.tmp.path() / "elsewhere");
    fs::create_directory_symlink(f.tmp.path() / "elsewhere", f.root / "topics2");
    auto r = f.v->app_write("topics2/alpha.md", std::string("x"), Actor::app(), Op::Create);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "topics2/alpha.md is a link, or is behind one, so the app won\u2019t write to it.");
    EXPECT_TRUE(fs::is_empty(f.tmp.path() / "elsewhere"));

    // With a turn open the write is recorded for the turn's attribution.
    ASSERT_TRUE(f.v->begin_turn({"S", "T"}));
    ASSERT_TRUE(f.v->app_write("a.txt", std::string("abc"), Actor::app(), Op::Create));
    ASSERT_TRUE(f.v->app_write("deep/new/page.txt", std::nullopt, Actor::app(), Op::Delete));
    // A write is recorded as the hash of its bytes and a deletion as an empty optional, so the two
    // stay distinct under their paths.
    EXPECT_EQ(f.v->open_turn->app_writes.at("a.txt"), *Snapshots::hash("abc"));
    EXPECT_EQ(f.v->open_turn->app_writes.at("deep/new/page.txt"), std::nullopt);
    auto s = f.v->end_turn({});
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->events.empty());  // only the application's own writes
}

TEST(AppWrite, RefusesTheAppsOwnFilesAndTextThatCannotBeReadBack) {
    Fixture f;
    const auto state = common::read_file(f.root / ".vault/state.json").value();
    struct Case {
        std::string rel, bytes;
    };
    // The first three rows lie in folders the application keeps for itself. The last two hold the
    // byte 0xFF, which is never valid UTF-8, once in the path and once in the text.
    const Case refused[] = {
        {".vault/state.json", "{}"},     {".vault/x.md", "x"}, {".claude/agents/a.md", "x"}, {"notes/a\xff.md", "x"},
        {"notes/b.md", "bad \xff text"},
    };
    for (const auto& c : refused) {
        EXPECT_FALSE(f.v->app_write(c.rel, c.bytes, Actor::user(), Op::Create)) << c.rel;
        // Only .vault/x.md is checked for absence here, because state.json is there from the
        // start; its content is compared below instead.
        EXPECT_FALSE(c.rel.starts_with(".vault/x") && fs::exists(f.root / c.rel)) << c.rel;
    }
    // A refusal has to come before parent folders are made, or an empty notes folder would be left
    // behind.
    EXPECT_FALSE(fs::exists(f.root / "notes"));
    EXPECT_EQ(common::read_file(f.root / ".vault/state.json").value(), state);
    EXPECT_TRUE(Vault::open(f.root, f.tmp.path() / "data"));
    // A binary attachment is not text: its bytes are its own.
    EXPECT_TRUE(f.v->app_write("attachments/x.bin", "\xff\xfe", Actor::user(), Op::Create));

    // Written as it stands, this title would spread over four lines and add a heading of its own.
    // Its line breaks become spaces, which gives the single heading checked below.
    ASSERT_TRUE(f.v->ensure_topic("t", "Name\n---\nx: y\n# Other", Actor::user()));
    auto notebook = common::read_file(f.root / "topics/t.md").value();
    EXPECT_NE(notebook.find("\n# Name --- x: y # Other\n"), std::string::npos) << notebook;
    EXPECT_FALSE(f.v->add_note("bad \xff", {"t"}, "user", Actor::user()));
    auto page = f.v->create_page("p", "Page", std::nullopt, Actor::user());
    ASSERT_TRUE(page);
    EXPECT_FALSE(f.v->set_page_title(*page, "bad \xff", Actor::user()));
    // Rebuilt from the files on disk, so finding both documents shows that the flattened title and
    // the refused one left them readable.
    f.v->index = index::Index::build(f.root);
    EXPECT_EQ(f.v->index.by_path("topics/t.md")->type, "topic");
    EXPECT_TRUE(f.v->index.by_path(*page));
}

TEST(AppWrite, AttachmentsBrandExportsAndDeletions) {
    Fixture f;
    // In order: a capital letter, a space, a second dot, no extension, no name before the dot, and
    // a subfolder.
    for (const char* bad : {"Report.pdf", "my report.pdf", "report.final.pdf", "report", ".pdf", "x/y.pdf"})
        EXPECT_EQ(f.v->add_attachment(bad, "x", Actor::app()).error().message(),
                  std::string("unknown document: attachments/") + bad);
    EXPECT_EQ(*f.v->add_attachment("report.pdf", "1", Actor::app()), "attachments/report.pdf");
    // A taken name gets a number before its extension instead of replacing the first file.
    EXPECT_EQ(*f.v->add_attachment("report.pdf", "2", Actor::app()), "attachments/report-2.pdf");
    // 25 * 1024 * 1024 = 26,214,400 bytes, the largest size accepted; the one byte added below
    // goes over the limit.
    std::string big(26'214'400, 'x');
    EXPECT_TRUE(f.v->add_attachment("big.bin", big, Actor::app()));
    big += 'x';
    EXPECT_EQ(f.v->add_attachment("big.bin", big, Actor::app()).error().message(), "A file can be at most 25 MB.");
    // Both the name and the size are wrong here, and the error is about the name, so the name is
    // checked first.
    EXPECT_EQ(f.v->add_attachment("Big.bin", big, Actor::app()).error().message(),
              "unknown document: attachments/Big.bin");

    ASSERT_TRUE(f.v->write_brand("brand/brand.md", "---\ntype: brand\n---\n", Actor::app()));
    // The path was accepted a moment ago, so it is the text without front matter that is refused,
    // with the same message an unknown path gets.
    EXPECT_EQ(f.v->write_brand("brand/brand.md", "x", Actor::app()).error().message(),
              "unknown document: brand/brand.md");
    EXPECT_EQ(f.v->write_brand("brand/other.md", "x", Actor::app()).error().kind(), Error::Kind::UnknownDoc);

    // Unlike an attachment, an export written again under the same name is logged as a change to
    // that file: Create, then Modify, with the newest event last.
    ASSERT_TRUE(f.v->write_export("exports/report.pdf", "1", Actor::app()));
    ASSERT_TRUE(f.v->write_export("exports/report.pdf", "2", Actor::app()));
    auto evs = f.v->events.read_all();
    EXPECT_EQ(evs->back().op, Op::Modify);
    EXPECT_EQ(evs->at(evs->size() - 2).op, Op::Create);
    for (const char* bad : {"exports/sub/report.pdf", "exports/.pdf", "exports/report.html", "exports/r.PDF"})
        EXPECT_EQ(f.v->write_export(bad, "x", Actor::app()).error().kind(), Error::Kind::UnknownDoc) << bad;

    f.write("topics/alpha.md", "t");
    f.write("sources/CLAUDE.md", "c");
    fs::create_directories(f.root / "folder");
    // CLAUDE.md is refused at the root only; the one under sources is deleted below. A folder and
    // a missing file get the same message as a protected path.
    for (const char* bad : {"topics/alpha.md", "Topics/alpha.md", "CLAUDE.md", "../x.md", "folder", "missing.md"})
        EXPECT_EQ(f.v->delete_file(bad, Actor::user()).error().message(), std::string("unknown document: ") + bad);
    EXPECT_TRUE(f.v->delete_file("sources/CLAUDE.md", Actor::user()));
    EXPECT_TRUE(f.v->delete_file("exports/report.pdf", Actor::user()));
    EXPECT_FALSE(fs::exists(f.root / "exports/report.pdf"));
}

TEST(AgentOps, PathPolicyMovesAndDeletes) {
    test_support::TempDir tmp;
    // Resolves any link in the temporary folder's own path, so the only links below the test's
    // root are those it makes itself.
    const auto root = fs::canonical(tmp.path());
    auto write = [&](const std::string& rel, const std::string& text) { test_support::write_file(root / rel, text); };
    // Protected names are refused in other letter cases too, and .git at any depth. Absolute,
    // empty, "./" and "../" paths are refused as well.
    for (const char* bad :
         {"Topics/alpha.md", "EXPORTS/report.pdf", "Brand/Brand.md", "agents.md", ".vault/state.json", "../x.md",
          "/etc/passwd", "", "./a.md", "sources/.git/hooks/pre-commit", "a/b/.GIT/config", ".git/HEAD"})
        EXPECT_EQ(agent_path(root, bad).error().message(), std::string(bad) + " can\u2019t be moved or deleted.")
            << bad;
    EXPECT_TRUE(agent_path(root, "brand/logo.png"));
    EXPECT_TRUE(agent_path(root, "sources/CLAUDE.md"));
    // A backslash counts as a separator, so this is the file a.md in sources. Error messages still
    // show the path as the caller wrote it.
    EXPECT_EQ(*agent_path(root, "sources\\a.md"), root / "sources/a.md");
    EXPECT_EQ(agent_delete(root, "sources\\gone.md").error().message(), "unknown document: sources\\gone.md");

    write("sources/a.md", "A");
    write("sources/c.md", "C");
    write("notes", "N");
    EXPECT_EQ(agent_move(root, "sources/a.md", "sources/b.pdf").error().message(),
              "sources/b.pdf needs the same extension as sources/a.md.");
    // Having no extension counts as an extension of its own, so a move can't add one.
    EXPECT_EQ(agent_move(root, "notes", "notes.txt").error().message(), "notes.txt needs the same extension as notes.");
    EXPECT_EQ(agent_move(root, "sources/a.md", "sources/c.md").error().message(), "sources/c.md already exists.");
    // The target goes through the same path rules as the source, and the refusal comes before the
    // target's folder is created.
    EXPECT_EQ(agent_move(root, "sources/a.md", "sources/.git/a.md").error().message(),
              "sources/.git/a.md can\u2019t be moved or deleted.");
    EXPECT_FALSE(fs::exists(root / "sources/.git"));
    EXPECT_EQ(*common::read_file(root / "sources/a.md"), "A");
    EXPECT_EQ(*common::read_file(root / "sources/c.md"), "C");

    // On this case-sensitive disk A.MD and a.md are two files: the rename is refused.
    write("sources/A.MD", "upper");
    EXPECT_EQ(agent_move(root, "sources/A.MD", "sources/a.md").error().message(), "sources/a.md already exists.");
    // Two names of one file (as a case-insensitive disk shows them; a hard link here) may be renamed.
    write("sources/Same.md", "same");
    fs::create_hard_link(root / "sources/Same.md", root / "sources/same.md");
    EXPECT_TRUE(agent_move(root, "sources/Same.md", "sources/same.md"));
    // A case-only rename onto a name that doesn't exist is an ordinary move.
    ASSERT_TRUE(agent_move(root, "sources/A.MD", "sources/Aa.md"));
    // Missing parent folders of the target are created on the way.
    ASSERT_TRUE(agent_move(root, "sources/a.md", "sources/new/deeper/a.md"));
    EXPECT_EQ(*common::read_file(root / "sources/new/deeper/a.md"), "A");

    fs::create_directories(root / "folder");
    EXPECT_EQ(agent_delete(root, "folder").error().message(), "unknown document: folder");
    ASSERT_TRUE(agent_delete(root, "sources/c.md"));

    // The link points to a folder inside the same root and is refused all the same: being behind a
    // link is enough, wherever it leads.
    fs::rename(root / "sources", root / "real");
    fs::create_directory_symlink(root / "real", root / "sources");
    EXPECT_EQ(agent_delete(root, "sources/Aa.md").error().message(), "sources/Aa.md is a link, or is behind one.");
    EXPECT_TRUE(fs::exists(root / "real/Aa.md"));
}
