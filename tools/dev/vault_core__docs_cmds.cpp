// lodex-dev index ROOT, lodex-dev doc [--render] FILE
#include "args.hpp"
#include "common/fs.hpp"
#include "common/json.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_core/doc.hpp"
#include "vault_core/index.hpp"

namespace {

using namespace lodex_dev;
using common::ojson;

// An absent value prints as null, so every entry has the same keys.
ojson opt(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }

ojson entry_json(const vault_core::index::Entry& e) {
    ojson notes = ojson::array();
    for (const auto& n : e.notes)
        notes.push_back(ojson{{"id", n.id}, {"filed_by", n.filed_by}, {"text", n.text}, {"edited", opt(n.edited)}});
    ojson j = ojson::object();
    j["path"] = e.path;
    j["type"] = opt(e.type);
    j["title"] = opt(e.title);
    j["id"] = opt(e.id);
    j["name"] = opt(e.name);
    j["summary"] = opt(e.summary);
    j["created"] = opt(e.created);
    j["filed_by"] = opt(e.filed_by);
    j["topics"] = e.topics;
    j["sources"] = e.sources;
    j["notes"] = std::move(notes);
    j["note_count"] = e.note_count;
    return j;
}

// The command's own name is already taken off `a`, so ROOT is the only positional.
int index_cmd(const Args& a) {
    auto r = parse_args(a, exactly(1, "index ROOT"));
    if (!r) return r.error();
    auto idx = vault_core::index::Index::build(r->positionals[0]);
    ojson out = ojson::object();
    // Set to an array before the loop so that an empty index prints [] instead of lacking the key;
    // "topics" is handled the same way.
    out["entries"] = ojson::array();
    for (const auto& [path, e] : idx.entries()) out["entries"].push_back(entry_json(e));
    out["topics"] = ojson::array();
    for (const auto& t : idx.topics()) out["topics"].push_back(vault_core::index::to_json(t));
    print_json(out);
    return 0;
}

int doc_cmd(const Args& a) {
    auto r = parse_args(
        a, {.usage = "doc [--render] FILE", .switches = {"--render"}, .min_positionals = 1, .max_positionals = 1});
    if (!r) return r.error();
    const std::string& file = r->positionals[0];
    auto text = common::read_file(file);
    // Wrapped with the path so that the message can name the file that couldn't be read.
    if (!text) return fail(vault_core::Error::io(text.error(), file).message());
    auto d = vault_core::doc::Doc::parse(*text);
    if (!d) return fail(d.error().message());
    // With --render the parsed document is turned back into text and printed without an added line
    // break, so the output is just what render gave. Without it the two parts are printed as JSON.
    if (r->has("--render")) {
        auto rendered = d->render();
        if (!rendered) return fail(rendered.error().message());
        print_bytes(*rendered);
        return 0;
    }
    // Gives nothing when a front matter key isn't text, since a JSON object can't hold such a key.
    auto fm = vault_core::doc::to_json(d->frontmatter);
    if (!fm) return fail("the front matter has a key that is not text");
    ojson out = ojson::object();
    // Goes through text to turn the converted front matter into the ojson type that `out` is made
    // of.
    out["frontmatter"] = ojson::parse(fm->dump());
    out["body"] = d->body;
    print_json(out);
    return 0;
}

const Register index_reg("index", "index ROOT", index_cmd);
const Register doc_reg("doc", "doc [--render] FILE", doc_cmd);

}  // namespace
