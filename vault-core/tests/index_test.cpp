/*
 * Exercises the path from a vault folder to its index: files lists the tracked files, Index::build
 * reads the markdown and HTML artifacts among them into entries, and topics sums the entries up by
 * topic. refresh brings one path up to date with the disk. A cache file lets a later build skip
 * files whose recorded size, times and inode still match, which files_read makes visible by
 * counting the files actually read. The cache tests must therefore control timestamps and wait
 * until a file's status can be relied on.
 */
#include "vault_core/index.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <thread>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"
#include "vault_core/artifact.hpp"

namespace fs = std::filesystem;
using vault_core::artifact::ArtifactMeta;
using vault_core::artifact::parse_artifact_meta;
using vault_core::index::Index;
using vault_core::index::TopicSummary;
using Strings = std::vector<std::string>;

namespace {

// root_ is initialised from tmp_, so tmp_ has to be declared first. The vault is the temporary
// folder itself unless a test moves root_ into a subfolder, as the cache tests do to keep the
// cache outside the vault.
class IndexVault : public ::testing::Test {
protected:
    void write(const std::string& rel, const std::string& text) { test_support::write_file(root_ / rel, text); }
    test_support::TempDir tmp_;
    fs::path root_ = tmp_.path();
};

// One notebook entry as the index recognises it: a dated heading whose hidden comment holds the
// note's id, then the text. Build counts these and takes the id from the comment.
std::string note(const char* id) { return std::string("### 2026-10-28 14:03 <!-- note:") + id + " user -->\ntext\n\n"; }

}  // namespace

TEST_F(IndexVault, FilesListsTrackedRegularFilesOnly) {
    for (const char* rel :
         {".git/HEAD", ".vault/state.json", ".claude/x.md", ".vibe/c.toml", ".DS_Store", "notes/a.md~", "notes/.#b.md",
          "notes~/c.md", "notes/a.md", "sources/t.csv", "sources/deep/p.md", "B.md", "a.md"})
        write(rel, "x");
    fs::create_symlink(root_ / "a.md", root_ / "link.md");
    fs::create_directories(root_ / "empty");
    fs::create_directory_symlink(root_ / "sources", root_ / "linked");

    // Sorted by bytes, so capitals come first. Neither link is listed, not even the one to a
    // folder inside the vault, and the empty folder leaves no trace.
    EXPECT_EQ(vault_core::index::files(root_, ""),
              (Strings{"B.md", "a.md", "notes/a.md", "sources/deep/p.md", "sources/t.csv"}));
    EXPECT_EQ(vault_core::index::files(root_, "sources"), (Strings{"sources/deep/p.md", "sources/t.csv"}));
    // Asking for a subfolder gives no way round the rules: an untracked, missing, linked or noise
    // folder, or one above the root, yields an empty list.
    for (const char* sub : {".vault", "missing", "linked", "../", "notes~"})
        EXPECT_TRUE(vault_core::index::files(root_, sub).empty()) << sub;
}

TEST_F(IndexVault, FilesNeverListsAFolderSwappedForALinkMidway) {
    test_support::TempDir outside;
    test_support::write_file(outside.path() / "outside.csv", "x");
    write("sources/inside.csv", "x");
    fs::create_directory_symlink(outside.path(), root_ / "swap");
    // Exchanges sources/ and the link to the outside folder while the listing runs.
    std::jthread flip([&](std::stop_token stop) {
        // RENAME_EXCHANGE swaps both names in one step, so sources always exists, as either the
        // real folder or the link. A listing that checks the name and later opens it again by path
        // could thus end up outside. The jthread asks for a stop and joins when the test leaves,
        // also after a failed assertion, and before the outside folder is deleted.
        while (!stop.stop_requested())
            ::renameat2(AT_FDCWD, (root_ / "sources").c_str(), AT_FDCWD, (root_ / "swap").c_str(), RENAME_EXCHANGE);
    });
    // An empty list is fine, when the call met the link; outside.csv must not appear.
    for (int i = 0; i < 400; ++i)
        for (const auto& rel : vault_core::index::files(root_, "sources"))
            ASSERT_EQ(rel, "sources/inside.csv") << "call " << i;
}

TEST_F(IndexVault, NamesThatAreNotUtf8AreLeftOutAndReported) {
    write("sources/x\xff.csv", "bytes");
    write("sources/bad\xfe/in.csv", "bytes");
    write(".vault/y\xff.md", "untracked");
    write("sources/ok.csv", "ok");
    // The lossy spelling of the first name, as a link out of the vault: never listed either.
    fs::create_symlink("/etc/passwd", root_ / "sources/x\uFFFD.csv");
    Strings left_out;
    EXPECT_EQ(vault_core::index::files(root_, "", &left_out), (Strings{"sources/ok.csv"}));
    // Bytes that are not UTF-8 are shown as U+FFFD. A folder with such a name is reported once and
    // not entered, and untracked paths are not reported at all. Were the first name listed in its
    // lossy spelling, opening it would reach the link instead of the file.
    EXPECT_EQ(left_out, (Strings{"sources/bad\uFFFD", "sources/x\uFFFD.csv"}));
}

TEST_F(IndexVault, BuildReadsMarkdownAndArtifacts) {
    write("CLAUDE.md", "# Conventions\n");
    // Without front matter the title comes from the first heading, with the spaces around it
    // trimmed.
    write("notes/plain.md", "intro\n#  Heading  \n# Second\n");
    write("topics/alpha.md",
          "---\ntype: topic\nname: Alpha\nsummary: About alpha\nsources: [sources/p.md]\nid: 5\n---\n# Alpha\n\n## "
          "Notes\n\n" +
              note("N1") + note("N2") + note("N3"));
    // This page, the deliverable and the deck name alpha; with the notebook's three notes that
    // makes its 6 items. beta is named by the deliverable alone, hence 1. A single topic written
    // without brackets counts as a list of one.
    write("sources/p.md", "---\ntype: source\ntitle: Page\ntopics: alpha\nsources: [x.csv]\n---\nbody\n");
    write("deliverables/d.md", "---\ntype: deliverable\ntopics: [alpha, beta]\nsources: [sources/p.md]\n---\n");
    write("artifacts/deck/intro.html", "<!DOCTYPE html>\n<!--\ntitle: Q3 review\ntopics: [alpha]\n-->\n<html></html>");
    // Not indexed, as the suffix must be lower case; nor is reports/x.html, which lies outside
    // artifacts/.
    write("artifacts/x.HTML", "<html/>");
    write("reports/x.html", "<html/>");
    write("artifacts/plain.html.html", "<!-- just a comment: [ -->");

    Index idx = Index::build(root_);
    Strings paths;
    for (const auto& [p, e] : idx.entries()) paths.push_back(p);
    EXPECT_EQ(paths, (Strings{"artifacts/deck/intro.html", "artifacts/plain.html.html", "deliverables/d.md",
                              "notes/plain.md", "sources/p.md", "topics/alpha.md"}));

    const auto* plain = idx.by_path("notes/plain.md");
    ASSERT_NE(plain, nullptr);
    EXPECT_FALSE(plain->type.has_value());
    EXPECT_EQ(plain->title, "Heading");

    const auto* topic = idx.by_path("topics/alpha.md");
    ASSERT_NE(topic, nullptr);
    EXPECT_EQ(topic->name, "Alpha");
    EXPECT_EQ(topic->title, "Alpha");
    EXPECT_FALSE(topic->id.has_value());  // a number is not an id
    EXPECT_EQ(topic->sources, Strings{"sources/p.md"});
    EXPECT_EQ(topic->note_count, 3u);
    EXPECT_EQ(topic->notes[1].id, "N2");

    // The sources key is ignored on a page that is itself a source; topics and deliverables keep
    // theirs.
    EXPECT_TRUE(idx.by_path("sources/p.md")->sources.empty());
    EXPECT_EQ(idx.by_path("sources/p.md")->topics, Strings{"alpha"});
    EXPECT_EQ(idx.by_path("deliverables/d.md")->sources, Strings{"sources/p.md"});

    const auto* deck = idx.by_path("artifacts/deck/intro.html");
    ASSERT_NE(deck, nullptr);
    EXPECT_EQ(deck->type, "artifact");
    EXPECT_EQ(deck->title, "Q3 review");
    EXPECT_EQ(deck->topics, Strings{"alpha"});
    // The comment holds no usable metadata, so the file is still indexed and its title is the file
    // name without its .html endings, both of them.
    EXPECT_EQ(idx.by_path("artifacts/plain.html.html")->title, "plain");

    // Notebook notes plus files naming the topic; a topic without notebook is listed bare.
    EXPECT_EQ(idx.topics(), (std::vector<TopicSummary>{{"alpha", "Alpha", "About alpha", 6}, {"beta", {}, {}, 1}}));
    // Missing values are written as null, so the keys are there for a topic without a notebook
    // too.
    EXPECT_EQ(vault_core::index::to_json(idx.topics()[1]).dump(),
              R"({"slug":"beta","name":null,"summary":null,"items":1})");
}

TEST_F(IndexVault, RefreshFollowsTheDisk) {
    write("pages/bad.md", "---\ntitle: [broken\n---\nbody\n");
    write("pages/ok.md", "# Ok\n");
    Index idx = Index::build(root_);
    // Front matter that doesn't parse keeps the file out of the index without failing the build.
    EXPECT_EQ(idx.by_path("pages/bad.md"), nullptr);

    write("pages/bad.md", "---\ntitle: Fixed\n---\nbody\n");
    idx.refresh(root_, "pages/bad.md");
    ASSERT_NE(idx.by_path("pages/bad.md"), nullptr);
    EXPECT_EQ(idx.by_path("pages/bad.md")->title, "Fixed");

    fs::remove(root_ / "pages/ok.md");
    idx.refresh(root_, "pages/ok.md");
    EXPECT_EQ(idx.by_path("pages/ok.md"), nullptr);

    write("Artifacts/x.html", "<!-- title: X -->");
    write("pages/bin.md", std::string("\xff\xfe", 2));
    write("outside.md", "# Outside\n");
    fs::create_symlink(root_ / "outside.md", root_ / "pages/link.md");
    fs::create_directory_symlink(root_ / "pages", root_ / "alias");
    // refresh must be as strict as a full build: a folder in the wrong case, content that is not
    // UTF-8, a link, a path through a linked folder and a path with ".." add no entry, though a
    // file can be reached at each.
    for (const char* rel :
         {"Artifacts/x.html", "pages/bin.md", "pages/link.md", "alias/bad.md", "pages/../outside.md"}) {
        idx.refresh(root_, rel);
        EXPECT_EQ(idx.by_path(rel), nullptr) << rel;
    }
}

TEST(Artifact, ParseMeta) {
    struct Case {
        const char* html;
        std::optional<ArtifactMeta> meta;
    };
    // Metadata is a YAML mapping in a comment that comes first, or right after the doctype. Values
    // of the wrong type are dropped one by one: 3 leaves the sources and the number 5 is no title.
    // Unlike in markdown, topics without brackets is not taken as a list. An unclosed doctype or
    // comment, an element before it, or YAML that is invalid or no mapping gives no metadata at
    // all.
    const Case cases[] = {
        {"  <!DocType html>\n <!--\ntitle: Q3 review\ntopics: [alpha]\nsources: [a.csv, 3]\n-->",
         ArtifactMeta{"Q3 review", {"alpha"}, {"a.csv"}}},
        {"<!--\ntopics: alpha\ntitle: 5\n-->", ArtifactMeta{std::nullopt, {}, {}}},
        {"<!-- title: !t Tagged -->", ArtifactMeta{"Tagged", {}, {}}},
        {"<!doctype html", std::nullopt},
        {"<html><!-- title: x -->", std::nullopt},
        {"<!-- title: x", std::nullopt},
        {"<!-- just words -->", std::nullopt},
        {"<!-- [a, b] -->", std::nullopt},
        {"<!-- a: [ -->", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_artifact_meta(c.html), c.meta) << c.html;
    EXPECT_EQ(vault_core::artifact::to_json(ArtifactMeta{std::nullopt, {"a"}, {}}).dump(),
              R"({"title":null,"topics":["a"],"sources":[]})");
}

TEST(Index, TopicSlug) {
    // The slug is the last part of the path with every .md ending removed, so a.md.md gives a.
    const std::pair<const char*, const char*> cases[] = {
        {"topics/alpha.md", "alpha"}, {"alpha", "alpha"}, {"topics/a.md.md", "a"}, {"x/y/b.md", "b"}};
    for (const auto& [path, slug] : cases) EXPECT_EQ(vault_core::index::topic_slug(path), slug) << path;
}

namespace {

// Sets a file's modification time, leaving its status-change time to the system.
void set_mtime(const fs::path& p, std::int64_t sec) {
    timespec t[2];
    t[0].tv_sec = t[1].tv_sec = sec;
    t[0].tv_nsec = t[1].tv_nsec = 0;
    // A failed ASSERT returns from this helper only: the failure is recorded but the calling test
    // goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), t, 0), 0);
}

// Every entry's title and id, by path: what a cached entry must agree on with the file.
std::map<std::string, std::string> digest(const Index& idx) {
    std::map<std::string, std::string> out;
    for (const auto& [path, e] : idx.entries()) out[path] = e.title.value_or("-") + "|" + e.id.value_or("-");
    return out;
}

}  // namespace

TEST_F(IndexVault, TheCacheServesUnchangedFilesAndRereadsChangedOnes) {
    const fs::path store = tmp_.path() / ".store";
    fs::create_directories(store);
    const fs::path cache = store / "index-cache";
    // Set before the first write, so the vault lies beside the cache's folder rather than around
    // it.
    root_ = tmp_.path() / "vault";
    for (const char* name : {"size", "mtime", "ctime", "inode", "same"})
        write(std::string("notes/") + name + ".md", std::string("---\ntitle: old ") + name + "\n---\n");
    for (const char* name : {"size", "mtime", "ctime", "inode", "same"})
        set_mtime(root_ / "notes" / (std::string(name) + ".md"), 1'700'000'000);
    // Only files whose status settled are kept in the cache.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));

    // No cache exists yet, so all five files are read; the build after the save reads none.
    Index first = Index::build(root_, cache);
    EXPECT_EQ(first.files_read(), 5u);
    first.save(root_, cache);
    Index again = Index::build(root_, cache);
    EXPECT_EQ(again.files_read(), 0u);
    EXPECT_EQ(digest(again), digest(first));

    // Each file changes in one way only where it can: same size and modification time where
    // the change allows, so that only the named field tells.
    write("notes/size.md", "---\ntitle: new size, longer\n---\n");
    write("notes/mtime.md", "---\ntitle: new mtime\n---\n");
    set_mtime(root_ / "notes/mtime.md", 1'700'000'100);
    write("notes/ctime.md", "---\ntitle: new ctime\n---\n");
    // The new text is as long as the old and the modification time is put back. Putting it back
    // moves the status-change time, which a program can't set this way, so that alone gives the
    // change away.
    set_mtime(root_ / "notes/ctime.md", 1'700'000'000);
    write("notes/.next", "---\ntitle: new inode\n---\n");
    set_mtime(root_ / "notes/.next", 1'700'000'000);
    // The new file takes the old one's name with equal size and modification time, but it brings
    // its own inode.
    fs::rename(root_ / "notes/.next", root_ / "notes/inode.md");

    Index changed = Index::build(root_, cache);
    EXPECT_EQ(changed.files_read(), 4u);
    // A build without a cache reads everything and so serves as the reference. Of the five, only
    // same.md came from the cache.
    EXPECT_EQ(digest(changed), digest(Index::build(root_)));
    EXPECT_EQ(*changed.by_path("notes/ctime.md")->title, "new ctime");
    EXPECT_EQ(*changed.by_path("notes/inode.md")->title, "new inode");
    EXPECT_EQ(*changed.by_path("notes/same.md")->title, "old same");
}

TEST_F(IndexVault, ADamagedOrForeignCacheIsIgnoredAndRebuilt) {
    const fs::path store = tmp_.path() / ".store";
    fs::create_directories(store);
    const fs::path cache = store / "index-cache";
    root_ = tmp_.path() / "vault";
    for (int i = 0; i < 20; ++i)
        write("notes/n" + std::to_string(i) + ".md", "---\ntitle: Note " + std::to_string(i) + "\nid: 01JA" +
                                                         std::to_string(i) + "\n---\n# H\n\n## Notes\n\n" + note("N1"));
    // Longer than the two seconds that whole-second timestamps need before a file counts as
    // settled.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    Index first = Index::build(root_, cache);
    first.save(root_, cache);
    const std::string good = test_support::read_file(cache);
    ASSERT_GT(good.size(), 100u);
    // Shows that the undamaged cache is accepted; otherwise the 20 reads expected below would
    // prove nothing.
    ASSERT_EQ(Index::build(root_, cache).files_read(), 0u);

    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string huge_count = good;
    // The entry count follows the magic, version, store and folder.
    const std::size_t count_at = 8 + 4 + 8 + 8 + 4 + root_.string().size();
    // The largest value the eight bytes can hold: reserving memory for it before comparing it with
    // the file's size would fail.
    for (std::size_t k = 0; k < 8; ++k) huge_count[count_at + k] = '\xff';
    std::string other_version = good;
    // The version starts at byte 8, right after the magic.
    other_version[8] = static_cast<char>(good[8] + 1);
    const Case cases[] = {
        {"empty", ""},
        {"cut short", good.substr(0, good.size() / 2)},
        {"one byte changed", flipped},
        {"a count beyond the file", huge_count},
        {"another version", other_version},
        {"trailing bytes", good + "x"},
        {"garbage", std::string(1 << 20, '\x7f')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each damaged cache must cost a full read of the 20 files and nothing else: the index
        // comes out the same, and the next save replaces the bad file with one that is accepted.
        test_support::write_file(cache, c.bytes);
        Index rebuilt = Index::build(root_, cache);
        EXPECT_EQ(rebuilt.files_read(), 20u);
        EXPECT_EQ(digest(rebuilt), digest(first));
        rebuilt.save(root_, cache);
        EXPECT_EQ(Index::build(root_, cache).files_read(), 0u);
    }

    // A cache made for another folder is not taken for this one.
    const fs::path copy = tmp_.path() / "copy";
    // The loop's last save left a good cache for root_, so damage can't be why the copy is read in
    // full.
    fs::copy(root_, copy, fs::copy_options::recursive);
    EXPECT_EQ(Index::build(copy, cache).files_read(), 20u);
}

// Right after files are written (an open that gave them ids, say), the next open needn't read them
// again: the save reads once more each file that was read in the tick it changed in.
TEST_F(IndexVault, FilesReadInTheTickTheyChangedInAreReadAgainWhenSavedNotAtTheNextOpen) {
    const fs::path store = tmp_.path() / ".store";
    fs::create_directories(store);
    const fs::path cache = store / "index-cache";
    root_ = tmp_.path() / "vault";
    for (int i = 0; i < 30; ++i)
        write("notes/n" + std::to_string(i) + ".md", "---\ntitle: T" + std::to_string(i) + "\n---\n");
    // Built with no wait after the writes, so some files may be read in the very tick they changed
    // in, when a later change could leave the same timestamp.
    Index first = Index::build(root_, cache);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));  // past the clock's tick
    first.save(root_, cache);
    Index next = Index::build(root_, cache);
    EXPECT_EQ(next.files_read(), 0u);
    EXPECT_EQ(digest(next), digest(first));
}

TEST(IndexSettled, AStatusVouchesOnlyOnceTheFileSystemsTickHasPassed) {
    struct Case {
        std::int64_t ctime_ns;
        std::int64_t read_ns;
        bool settled;
    };
    // A whole second, so the part added in each case alone shows how fine the timestamps are.
    // Trailing zeros are taken as a sign of a coarse clock: a ctime ending in 123'000'000 needs a
    // read at least 1 ms later, one on a whole second needs 2 s, and one with odd nanoseconds
    // needs a single nanosecond.
    const std::int64_t s = 1'700'000'000'000'000'000;
    const Case cases[] = {
        {s + 123'456'789, s + 123'456'789, false},  // read in the same tick
        {s + 123'456'789, s + 123'456'790, true},
        {s + 123'000'000, s + 123'500'000, false},  // a millisecond file system
        {s + 123'000'000, s + 124'000'000, true},
        {s, s + 1'999'999'999, false},  // whole seconds: maybe two (FAT)
        {s, s + 2'000'000'000, true},
        {s + 5, 0, false},  // never read
    };
    for (const auto& c : cases) {
        vault_core::index::Entry e;
        e.stamp.ctime_ns = c.ctime_ns;
        e.read_ns = c.read_ns;
        EXPECT_EQ(vault_core::index::settled(e), c.settled) << c.ctime_ns - s << " read at " << c.read_ns - s;
    }
}
