// Documents in a vault the agent made hostile with its shell: names that are not UTF-8 beside
// links with their lossy spelling, pipes where documents or their copies are expected, links
// in place of copies, and folders of copies swapped for links while copies are written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/fs.hpp"
#include "documents/internal.hpp"
#include "documents_fixtures.hpp"
#include "hostile_fs.hpp"
#include "temp_vault.hpp"
#include "vault_core/doc.hpp"

using namespace vault_mcp;
using namespace vault_mcp::documents;
namespace fs = std::filesystem;

namespace {

// A converter child that prints the document it is given: documents here hold their record.
struct EchoConverter {
    test_support::TempDir dir;
    fs::path exe = dir.path() / "converter";
    // The script prints its second argument because the path comes after the mode word, as in
    // `convert <path>`. It must be executable to be run as the converter.
    EchoConverter() {
        test_support::write_file(exe, "#!/bin/sh\nexec cat \"$2\"\n");
        ::chmod(exe.c_str(), 0755);
    }
};

// The bytes of a made-up document that is already a conversion record in JSON: one part with this
// text. Echoed by the script, it reads as that document's conversion.
std::string record(const std::string& text) { return to_json(Converted{"page", {text}, "echo 1", {}}).dump(); }

// Turns either kind of result, or its error, into one string, so that a table of cases can check
// replies and refusals in the same way.
template <class T>
std::string text_of(const std::expected<T, std::string>& r) {
    if (!r) return "error: " + r.error();
    if constexpr (std::is_same_v<T, Converted>)
        return to_json(*r).dump();
    else
        return *r;
}

// Every file under the vault's folder of copies, read whole.
std::string all_copies(const fs::path& root) {
    std::string out;
    std::error_code ec;
    // The error code keeps a missing .vault folder from throwing: the iterator starts at its end
    // and the result is empty.
    for (auto it = fs::recursive_directory_iterator(root / ".vault", ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out += *common::read_file(it->path());
    return out;
}

}  // namespace

// Each pair sets a document whose name is not UTF-8 beside a link that has the lossy spelling and
// leads outside the vault. Code that turned the raw name into text and opened the result would
// follow the link. SECRETWORD stands only in the outside files, so finding it anywhere means the
// link was followed.
TEST(DocumentsHostileFs, ANameThatIsNotUtf8IsLeftOutAndItsLossySpellingNeverOpened) {
    TempVault v;
    OutsideDir outside;
    EchoConverter conv;
    test_support::write_file(outside.path / "secret.pdf", fixtures::pdf({"SECRETWORD outside"}));
    test_support::write_file(outside.path / "secret.docx", record("SECRETWORD outside"));
    // The PDF pair is for conversion in this process, and the docx pair holds records for the
    // echoing child.
    hostile::lossy_pair(v.root / "sources", "d", ".pdf", fixtures::pdf({"inside"}), outside.path / "secret.pdf");
    hostile::lossy_pair(v.root / "sources", "e", ".docx", record("inside"), outside.path / "secret.docx");
    const std::string d = "sources/" + hostile::lossy("d", ".pdf"), e = "sources/" + hostile::lossy("e", ".docx");
    struct Case {
        const char* name;
        std::function<std::string()> call;
    };
    // A converter of std::nullopt stands for conversion in this process; conv.exe sends the
    // document through the child.
    const Case cases[] = {
        {"read_document", [&] { return text_of(read_document(v.root, std::nullopt, d, std::nullopt)); }},
        {"read_document in the child", [&] { return text_of(read_document(v.root, conv.exe, e, std::nullopt)); }},
        {"search_documents",
         [&] { return text_of(search_documents(v.root, std::nullopt, "SECRETWORD", std::nullopt)); }},
        {"search_documents in the child",
         [&] { return text_of(search_documents(v.root, conv.exe, "SECRETWORD", std::nullopt)); }},
        {"search_documents of the path", [&] { return text_of(search_documents(v.root, conv.exe, "SECRETWORD", e)); }},
    };
    for (const auto& c : cases) {
        const std::string got = c.call();
        // A refusal and an empty result both pass: what counts is that the outside text is not in
        // the answer.
        EXPECT_EQ(got.find("SECRETWORD"), std::string::npos) << c.name << ": " << got;
    }
    // Text could also have been stored in a copy without showing in a reply, so the copies are
    // searched too.
    EXPECT_EQ(all_copies(v.root).find("SECRETWORD"), std::string::npos);
    // Neither name of a pair may be listed: one is not UTF-8 and the other is a link.
    EXPECT_EQ(list(v.root), std::vector<std::string>{});
}

// Opening a pipe for reading normally blocks until something opens it for writing, so code that
// opened one of these like a plain file would hang. The pipes stand in three places: at the lossy
// spelling of a real document, at a document's own path, and at the path of a copy.
TEST(DocumentsHostileFs, APipeWhereADocumentOrItsCopyIsExpectedIsRefusedWithoutWaiting) {
    TempVault v;
    EchoConverter conv;
    v.write("sources/" + hostile::raw("f", ".pdf"), fixtures::pdf({"beside"}));
    v.write("sources/ok.docx", record("fine words"));
    const fs::path beside = v.root / "sources" / hostile::lossy("f", ".pdf");
    const fs::path pdf = v.root / "sources/p.pdf";
    // A copy has the path of its document, under .vault/derived, with .md added: sources/ok.docx
    // becomes sources/ok.docx.md.
    const fs::path copy = v.root / ".vault/derived/sources/ok.docx.md";
    for (const auto& p : {beside, pdf, copy}) hostile::fifo(p);
    const std::vector<fs::path> pipes{beside, pdf, copy};
    struct Case {
        const char* name;
        std::function<std::string()> call;
        const char* expected;  // the start of the reply or error
    };
    // The outcomes differ by place. A pipe as the document is refused by name, while a pipe as the
    // copy must not stop the real document from being converted and read. Calling convert()
    // directly gives a record with no parts instead of an error.
    const Case cases[] = {
        {"a listed document that is a pipe",
         [&] { return text_of(sidecar_of_listed(v.root, "sources/p.pdf", std::nullopt)); },
         "error: sources/p.pdf is not a regular file."},
        {"the same in the child", [&] { return text_of(sidecar_of_listed(v.root, "sources/p.pdf", conv.exe)); },
         "error: sources/p.pdf is not a regular file."},
        {"read_document by the lossy name",
         [&] {
             return text_of(
                 read_document(v.root, std::nullopt, "sources/" + hostile::lossy("f", ".pdf"), std::nullopt));
         },
         "error: sources/f\uFFFD.pdf isn't a Word"},
        {"a copy that is a pipe",
         [&] { return text_of(read_document(v.root, conv.exe, "sources/ok.docx", std::nullopt)); },
         "# sources/ok.docx"},
        {"search_documents", [&] { return text_of(search_documents(v.root, conv.exe, "fine", std::nullopt)); },
         R"({"hits":[{"part":1,"path":"sources/ok.docx")"},
        {"the converter itself", [&] { return to_json(convert(pdf)).dump(); }, R"({"unit":"page","parts":[])"},
    };
    hostile::expect_answers(cases, pipes);
}

// The copy is forged with the document's own size and time, so comparing those would not show it
// to be stale. The reply must still come from the document itself, and the new copy must take the
// link's place instead of being written through it.
TEST(DocumentsHostileFs, ACopyThatIsALinkIsNeitherReadNorWrittenThrough) {
    TempVault v;
    OutsideDir outside;
    v.write("sources/a.pdf", fixtures::pdf({"inside words"}));
    // A copy made to look fresh for the document, outside the vault, and linked in as its copy.
    auto st = stamp(v.root / "sources/a.pdf");
    ASSERT_TRUE(st);
    vault_core::doc::Doc fake;
    fake.body = "<!-- page 1 -->\nSECRETWORD\n";
    // Only the first element names its type: std::pair is deduced from it, and the braced ones
    // after it convert to that type.
    for (auto [k, val] : {std::pair{"source", std::string("sources/a.pdf")},
                          {"size", st->size},
                          {"modified", st->modified},
                          {"converter", std::string("x 1")},
                          {"unit", std::string("page")},
                          {"parts", std::string("1")}})
        fake.set_str(k, val);
    test_support::write_file(outside.path / "fake.md", *fake.render());
    fs::create_directories(v.root / ".vault/derived/sources");
    fs::create_symlink(outside.path / "fake.md", v.root / ".vault/derived/sources/a.pdf.md");
    auto read = read_document(v.root, std::nullopt, "sources/a.pdf", std::nullopt);
    ASSERT_TRUE(read) << read.error();
    // The two checks belong together: the forged text is absent and the document's own words are
    // present, so an empty reply would not pass.
    EXPECT_EQ(read->find("SECRETWORD"), std::string::npos) << *read;
    EXPECT_NE(read->find("inside words"), std::string::npos) << *read;
    // The link was replaced by the copy, and what it pointed at is as it was.
    EXPECT_FALSE(fs::is_symlink(v.root / ".vault/derived/sources/a.pdf.md"));
    EXPECT_EQ(*common::read_file(outside.path / "fake.md"), *fake.render());
}

// A race: one side keeps swapping the folder of copies for a link to an outside folder while the
// other writes or prunes copies. Code that checked the path first and used it afterwards could
// land outside between the two steps.
TEST(DocumentsHostileFs, AFolderOfCopiesSwappedForALinkNeverSendsAWriteOrARemovalOutside) {
    struct Case {
        const char* name;
        // `real` is a descriptor of the real folder of copies, so a round can set up its files
        // there whatever the path leads to at that moment.
        void (*round)(const fs::path& root, int real);
    };
    // Each round first makes work for the call. Removing the copy leaves sidecar() with one to
    // write; creating stale.md, which has no document, leaves prune() with one to remove. The
    // outside folder holds a stale.md too, so a removal that went astray would show.
    const Case cases[] = {
        {"writing copies",
         [](const fs::path& root, int real) {
             ::unlinkat(real, "a.doc.md", 0);
             (void)sidecar(root, "sources/a.doc", std::nullopt);
         }},
        {"pruning",
         [](const fs::path& root, int real) {
             ::close(::openat(real, "stale.md", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
             (void)prune(root);
         }},
    };
    for (const auto& c : cases) {
        TempVault v;
        OutsideDir outside;
        v.write("sources/a.doc", "x");
        test_support::write_file(outside.path / "stale.md", "outside");
        const fs::path real = v.root / ".vault/derived/sources";
        fs::create_directories(real);
        // Opened before the swapping starts. The descriptor stays with the directory itself, not
        // with its path, so the rounds' own setup can't reach the outside folder.
        const int real_fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(real_fd, 0);
        // The count shows a file added or removed outside, and the content shows one overwritten.
        // The file is read only when the count is right.
        auto untouched = [&] {
            return std::distance(fs::directory_iterator(outside.path), fs::directory_iterator()) == 1 &&
                   *common::read_file(outside.path / "stale.md") == "outside";
        };
        {
            // The inner scope ends the flipper before the descriptor is closed and before the two
            // folders are removed.
            hostile::Flipper flipper(real, v.root / ".vault/flip", outside.path);
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            // The moment of a swap can't be chosen, so each case repeats for 1.5 seconds. It stops
            // at the first change, which gives one failure with its round.
            for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
                c.round(v.root, real_fd);
                if (!untouched()) {
                    ADD_FAILURE() << c.name << ": the outside folder changed in round " << i;
                    break;
                }
            }
        }
        ::close(real_fd);
    }
}
