/*
 * Declares the vault's MCP tools in one table and runs calls against it. The same field lists
 * yield the JSON schemas that clients see and drive the reading of a call's arguments, so one edit
 * changes both. prepare() finds the tool and checks the arguments before its handler runs; the
 * handler gives either a finished reply or blocking work, which run_step() executes. Unknown tools
 * and bad arguments become call errors, while a tool's own failure becomes a reply marked as an
 * error. The table and the lists derived from it are built once, on first use, and then shared.
 */
#include "vault_mcp/tools.hpp"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <variant>

#include "export_tools.hpp"
#include "file_tools.hpp"
#include "image_tools.hpp"
#include "query_tools.hpp"
#include "rpc_codes.hpp"
#include "topics.hpp"
#include "vault_mcp/documents.hpp"
#include "vault_mcp/sheets.hpp"

namespace vault_mcp {

namespace {

using common::json;
using common::ojson;

// A field's type decides three things that must agree: its schema in make_schema(), the ArgReader
// method that parses it, and the alternative of Args::Value that holds it. A new type needs a case
// in both switches and, for a new C++ type, a new alternative and accessor.
enum class FieldType { Text, OptionalText, TextList, OptionalCount };

struct Field {
    // Must point to text that lives as long as the process, such as a literal, because Args keeps
    // views of it.
    const char* name;
    FieldType type;
    std::string description;
};

// Builds the JSON Schema object for one tool's arguments. Text and TextList fields are listed as
// required; the optional kinds instead allow null, which ArgReader treats the same as leaving the
// field out.
ojson make_schema(const std::vector<Field>& fields) {
    ojson schema = ojson::object();
    schema["type"] = "object";
    ojson props = ojson::object();
    ojson required = ojson::array();
    for (const auto& f : fields) {
        ojson p = ojson::object();
        switch (f.type) {
            case FieldType::Text:
                p["type"] = "string";
                required.push_back(f.name);
                break;
            case FieldType::OptionalText:
                p["type"] = ojson::array({"string", "null"});
                break;
            case FieldType::TextList:
                p["type"] = "array";
                p["items"] = ojson{{"type", "string"}};
                required.push_back(f.name);
                break;
            case FieldType::OptionalCount:
                // The bounds are the ones ArgReader::optional_count() enforces. A narrower range
                // named in a field's description is not part of the schema, so a count of 200
                // passes this check.
                p["type"] = ojson::array({"integer", "null"});
                p["format"] = "uint8";
                p["minimum"] = 0;
                p["maximum"] = 255;
                break;
        }
        p["description"] = f.description;
        props[f.name] = std::move(p);
    }
    schema["properties"] = std::move(props);
    // A tool whose fields are all optional, or that has none, gets no "required" key at all rather
    // than an empty list.
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

// Names a JSON value's type for error messages. Signed and unsigned numbers are both called
// "integer", as the difference lies only in how the parser stores them.
const char* type_name(const ojson& v) {
    switch (v.type()) {
        case ojson::value_t::null:
            return "null";
        case ojson::value_t::boolean:
            return "boolean";
        case ojson::value_t::number_integer:
        case ojson::value_t::number_unsigned:
            return "integer";
        case ojson::value_t::number_float:
            return "floating point number";
        case ojson::value_t::string:
            return "string";
        case ojson::value_t::array:
            return "array";
        case ojson::value_t::object:
            return "object";
        default:
            return "value";
    }
}

// Reads an arguments object field by field; the first problem is kept as the error.
class ArgReader {
public:
    // Keeps a reference to `args`, so the JSON must outlive the reader. Null passes as an empty
    // set of arguments. Anything else that isn't an object fails at once, and since the first
    // error stays, later field errors don't hide it: for 5 the message is "invalid type: integer,
    // expected an object".
    explicit ArgReader(const ojson& args) : args_(args) {
        if (!args_.is_null() && !args_.is_object())
            error_ = std::string("invalid type: ") + type_name(args_) + ", expected an object";
    }

    // Returns an empty string on failure. An empty string is also a valid argument, so only ok()
    // tells the two apart.
    std::string text(const char* key) {
        const ojson* v = get(key);
        if (!v) {
            fail_missing(key);
            return {};
        }
        if (!v->is_string()) {
            fail_type(key, *v, "a string");
            return {};
        }
        return v->get<std::string>();
    }

    // A missing field and an explicit null both give nullopt without an error; a value of any
    // other type than string gives nullopt with one.
    std::optional<std::string> optional_text(const char* key) {
        const ojson* v = get(key);
        if (!v || v->is_null()) return std::nullopt;
        if (!v->is_string()) {
            fail_type(key, *v, "a string or null");
            return std::nullopt;
        }
        return v->get<std::string>();
    }

    std::vector<std::string> text_list(const char* key) {
        std::vector<std::string> out;
        const ojson* v = get(key);
        if (!v) {
            fail_missing(key);
            return out;
        }
        if (!v->is_array()) {
            fail_type(key, *v, "a list of strings");
            return out;
        }
        for (const auto& item : *v) {
            if (!item.is_string()) {
                fail_type(key, item, "a string in the list");
                // One bad item discards the whole list, so no partly read list is returned.
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Accepts 0 to 255. A wrong number and a wrong type give different messages: 300 is an
    // "invalid value", while "6" and 6.5 are an "invalid type".
    std::optional<unsigned> optional_count(const char* key) {
        const ojson* v = get(key);
        if (!v || v->is_null()) return std::nullopt;
        // The JSON parser stores non-negative integers as unsigned, so a parsed -1 fails this test
        // and is reported by the next one.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= 255) return v->get<unsigned>();
        if (v->is_number_integer() || v->is_number_unsigned()) {
            set_error(std::string("invalid value: integer `") + v->dump() + "`, expected an unsigned 8-bit integer" +
                      " for field `" + key + "`");
            return std::nullopt;
        }
        fail_type(key, *v, "an unsigned 8-bit integer or null");
        return std::nullopt;
    }

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    const ojson* get(const char* key) const { return common::member(args_, key); }
    void fail_missing(const char* key) { set_error(std::string("missing field `") + key + "`"); }
    void fail_type(const char* key, const ojson& v, const char* expected) {
        set_error(std::string("invalid type: ") + type_name(v) + ", expected " + expected + " for field `" + key + "`");
    }
    // Keeps the first error only. Reading goes on after it, and the message a client sees names
    // the first faulty field in the tool's declared order.
    void set_error(std::string e) {
        if (error_.empty()) error_ = std::move(e);
    }

    const ojson& args_;
    std::string error_;
};

// Turns an absent value into JSON null, so a report always carries the key.
json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// Puts both outcomes into a reply. A failed tool thus answers with its error text and the error
// mark, and does not become a CallError.
ToolReply reply_of(const std::expected<std::string, std::string>& r) {
    return r ? ToolReply{*r, false} : ToolReply{r.error(), true};
}

// One call's arguments, read by its tool's fields in their order.
class Args {
public:
    using Value =
        std::variant<std::string, std::optional<std::string>, std::vector<std::string>, std::optional<unsigned>>;

    // Reads every field, even after one has failed, and stores a blank value for a failed one. The
    // values mean something only if the reader is ok() afterwards, which prepare() checks before
    // running a handler.
    Args(const std::vector<Field>& fields, ArgReader& reader) {
        for (const auto& f : fields) {
            switch (f.type) {
                case FieldType::Text:
                    values_.emplace_back(f.name, reader.text(f.name));
                    break;
                case FieldType::OptionalText:
                    values_.emplace_back(f.name, reader.optional_text(f.name));
                    break;
                case FieldType::TextList:
                    values_.emplace_back(f.name, reader.text_list(f.name));
                    break;
                case FieldType::OptionalCount:
                    values_.emplace_back(f.name, reader.optional_count(f.name));
                    break;
            }
        }
    }

    // The accessors for texts and lists return references into this object, which lives only while
    // prepare() runs. Work that runs later must hold copies.
    const std::string& text(std::string_view name) const { return get<std::string>(name); }
    const std::optional<std::string>& optional_text(std::string_view name) const {
        return get<std::optional<std::string>>(name);
    }
    const std::vector<std::string>& text_list(std::string_view name) const {
        return get<std::vector<std::string>>(name);
    }
    std::optional<unsigned> optional_count(std::string_view name) const { return get<std::optional<unsigned>>(name); }

private:
    // A handler asking for a field its tool doesn't declare is a fault of this file, found by
    // any test that calls the tool.
    template <class T>
    const T& get(std::string_view name) const {
        // The accessor has to match the field's declared type too: std::get throws
        // std::bad_variant_access when the value holds another alternative.
        for (const auto& [n, v] : values_)
            if (n == name) return std::get<T>(v);
        throw std::logic_error("the tool declares no field " + std::string(name));
    }

    // Kept in declared order and searched from the front, which is enough for the few fields a
    // tool has.
    std::vector<std::pair<std::string_view, Value>> values_;
};

// What a tool's handler works with besides its arguments.
struct ToolContext {
    // The members are references to the VaultTools object and to locals of prepare(). A handler
    // may use the context while it runs, but deferred work must copy the members it needs instead
    // of capturing the context.
    const VaultTools& tools;
    const std::string& observed;  // the name the call is reported under
    const std::filesystem::path& root;
    const std::optional<std::filesystem::path>& exe;
    const std::shared_ptr<SharedQueryLog>& query_log;
    // Must not be null when set_turn_topics is called, as its handler dereferences it without a
    // test.
    const std::shared_ptr<TurnTopicsCell>& turn_topics;
    const std::shared_ptr<PixabayKeyCell>& pixabay_key;

    // Handlers call this before they start or return their work, so a call is reported even if the
    // work then fails.
    void report(json r) const { tools.observe(observed, std::move(r)); }
};

// A tool as the catalogue shows it and as a call runs it: arguments are read by `fields`
// before `run` sees them.
struct Tool {
    const char* name;
    std::string description;
    std::vector<Field> fields;
    // A plain function pointer, so a handler can't capture anything: all its state comes in
    // through the context and the arguments.
    ToolStep (*run)(const ToolContext&, const Args&);
};

// Every tool, in registration order.
const std::vector<Tool>& tool_table() {
    using F = FieldType;
    using C = const ToolContext&;
    using A = const Args&;
    // Built on the first call, with the thread-safe initialization of a local static, and never
    // changed afterwards. Pointers that find_tool() returns therefore stay valid.
    static const std::vector<Tool> table = [] {
        const std::vector<Field> read_args{
            {"path", F::Text, "Path of a Word, PowerPoint, PDF or spreadsheet file, e.g. sources/report.pdf."},
            {"pages", F::OptionalText,
             R"~(Pages, slides or parts to read, e.g. "3", "3-5" or "5,10,20". Omit it to get the outline and the start.)~"}};
        // Shared by export_document and export_artifact, so a change to these descriptions shows
        // in both tools.
        const std::vector<Field> export_args{
            {"path", F::Text, "The markdown deliverable or page to export, e.g. deliverables/q3-one-pager.md."},
            {"format", F::Text, "docx, pdf or xlsx for a document; pptx for a deck (format: deck)."}};
        const std::vector<Field> search_args{
            {"query", F::Text, "Words to find, ignoring case. A part matches when it holds all of them."},
            {"path", F::OptionalText, "Search only this file. Omit it to search every document."}};
        const std::vector<Field> turn_topics_args{
            {"topics", F::TextList,
             R"~(Slugs of the topics the current request is about, e.g. ["q3-reporting"]. Empty if none.)~"}};
        const std::vector<Field> add_note_args{
            {"topic", F::Text, R"~(Slug of the topic whose notebook gets the note, e.g. "q3-reporting".)~"},
            {"text", F::Text, "The note's markdown text, with no # or ## headings."}};
        const std::vector<Field> move_args{
            {"from", F::Text, "The file's vault path, e.g. attachments/template.potx."},
            {"to", F::Text, "Its new vault path, with the same extension, e.g. brand/templates/template.potx."}};
        const std::vector<Field> rename_args{
            {"path", F::Text, "The file's vault path, e.g. sources/report.pdf."},
            {"name", F::Text, "Its new file name in the same folder, with the same extension, e.g. q3-report.pdf."}};
        const std::vector<Field> path_args{{"path", F::Text, "The file's vault path, e.g. attachments/old.pdf."}};
        const std::vector<Field> stock_search_args{
            {"query", F::Text,
             "Concise visual keywords for stock photography, e.g. 'minimalist sunlit architecture' or 'industrial "
             "robotics factory'. Never include confidential names or vault figures."},
            {"orientation", F::OptionalText,
             "Optional orientation filter: 'landscape' (or 'horizontal') or 'portrait' (or 'vertical')."},
            {"count", F::OptionalCount, "Number of results to return (3\u201310, default 6)."}};
        // The allowed prefixes are put in from their constants, so the text a client reads follows
        // a change of those values. This is why Field::description is a string and not a literal
        // pointer.
        const std::vector<Field> fetch_stock_args{
            {"url", F::Text,
             "The exact download_url returned by search_stock_images (must be on " + std::string(kStockDownloadPrefix) +
                 " or " + std::string(kStockImagePrefix) + ")."},
            {"filename", F::OptionalText,
             "Short descriptive slug for the saved file under attachments/stock/, e.g. 'cover-atrium'."},
            {"photographer", F::OptionalText,
             "Photographer name from search_stock_images, used to format the attribution line."}};
        const std::vector<Field> describe_args{
            {"table", F::OptionalText,
             "Table name (e.g. kpis_q3) or file path (a spreadsheet's path lists all its sheets). Omit to list every "
             "table."}};
        const std::vector<Field> query_args{
            {"sql", F::Text,
             "One read-only DuckDB SQL query (SELECT, WITH or FROM) over the vault's tables. Each table has a _row "
             "column with the CSV line number or the spreadsheet row number."}};
        // Marks a tool without arguments. prepare() ignores argument errors for such a tool, so
        // giving it a first field also makes it strict.
        const std::vector<Field> none{};
        return std::vector<Tool>{
            {"read_document",
             "Read a Word, PowerPoint, PDF or spreadsheet file as markdown. Without pages it returns the outline "
             "(headings with their page, slide or part) and the text from the start, up to a limit; then ask for the "
             "pages you need.",
             read_args,
             [](C c, A a) -> ToolStep {
                 const auto& path = a.text("path");
                 const auto& pages = a.optional_text("pages");
                 c.report(json{{"path", path}, {"pages", opt(pages)}});
                 // The captures are copies, although path and pages are references here: the work
                 // runs after prepare() has returned and its Args are gone. The other handlers
                 // that return BlockingWork copy for the same reason.
                 return BlockingWork([root = c.root, exe = c.exe, path, pages](std::stop_token stop) {
                     return reply_of(documents::read_document(root, exe, path, pages, {std::move(stop)}));
                 });
             }},
            {"export_document",
             "Export a markdown deliverable or page as Word (docx), PDF or Excel (xlsx), or a deck as PowerPoint "
             "(pptx), in the vault's brand. Only when the user asks for a file. The app writes it to exports/; to "
             "change it, edit the markdown and export again.",
             export_args,
             [](C c, A a) -> ToolStep {
                 // Reports what the call asked for; the outcome of the export is not part of the
                 // report.
                 c.report(json{{"path", a.text("path")}, {"format", a.text("format")}});
                 return export_tools::export_document(c.root, a.text("path"), a.text("format"));
             }},
            {"export_artifact",
             "Export an HTML artifact (artifacts/*.html) to exports/: format 'html' for a standalone .html with vault "
             "images inlined, or 'pptx' for an editable branded PowerPoint deck from a slide deck artifact. Only when "
             "the user asks for a file.",
             export_args,
             [](C c, A a) -> ToolStep {
                 c.report(json{{"path", a.text("path")}, {"format", a.text("format")}});
                 return export_tools::export_artifact(c.root, a.text("path"), a.text("format"));
             }},
            {"search_documents",
             "Find words in the vault's Word, PowerPoint, PDF and spreadsheet files. Returns the matching pages, "
             "slides or parts with a snippet each; read them with read_document.",
             search_args,
             [](C c, A a) -> ToolStep {
                 const auto& query = a.text("query");
                 const auto& path = a.optional_text("path");
                 // `path` is null in the report when the search covers every document, so an
                 // observer can tell the two cases apart.
                 c.report(json{{"path", opt(path)}, {"query", query}});
                 return BlockingWork([root = c.root, exe = c.exe, query, path](std::stop_token stop) {
                     return reply_of(documents::search_documents(root, exe, query, path, {std::move(stop)}));
                 });
             }},
            {"set_turn_topics",
             "Say which topics the current request is about, when they differ from the last ones you set (the first "
             "time included). Call it before other work, with the topic slugs (an empty list when it's about none "
             "now). The app keeps the last ones for requests where you don't call it.",
             turn_topics_args,
             [](C c, A a) -> ToolStep {
                 // Stored exactly as given, and not reported: the conversation cleans the slugs
                 // when the turn ends.
                 c.turn_topics->set(a.text_list("topics"));
                 return ToolReply{"ok", false};
             }},
            {"add_note",
             "Add a note to a topic's notebook, when the user asks for one. The app writes its heading and ID; never "
             "write a note heading yourself. Returns the note's ID.",
             add_note_args,
             [](C c, A a) -> ToolStep {
                 // Only the topic is reported; the note's text stays out of the report.
                 c.report(json{{"topic", a.text("topic")}});
                 return file_tools::add_note(c.root, a.text("topic"), a.text("text"));
             }},
            {"move_file",
             "Move a file to another folder or name in the vault, any file type, Word, PowerPoint, PDF and "
             "spreadsheet files included. The extension stays and the destination must not exist. Notebooks, "
             "exports, brand/brand.md and CLAUDE.md can't be moved.",
             move_args,
             [](C c, A a) -> ToolStep {
                 // Both paths are reported as the caller gave them, before file_tools has looked
                 // at them.
                 c.report(json{{"from", a.text("from")}, {"to", a.text("to")}});
                 return file_tools::move_file(c.root, a.text("from"), a.text("to"));
             }},
            {"rename_file",
             "Rename a file in its folder, any file type, Word, PowerPoint, PDF and spreadsheet files included. The "
             "extension stays. Notebooks, exports, brand/brand.md and CLAUDE.md can't be renamed.",
             rename_args,
             [](C c, A a) -> ToolStep {
                 c.report(json{{"path", a.text("path")}, {"name", a.text("name")}});
                 return file_tools::rename_file(c.root, a.text("path"), a.text("name"));
             }},
            {"delete_file",
             "Delete a file, any file type, Word, PowerPoint, PDF and spreadsheet files included, when the user asks "
             "for it. The user can undo it. Notebooks, exports, brand/brand.md and CLAUDE.md can't be deleted.",
             path_args,
             [](C c, A a) -> ToolStep {
                 c.report(json{{"path", a.text("path")}});
                 return file_tools::delete_file(c.root, a.text("path"));
             }},
            {"list_vault_images",
             "List images already in the vault (attachments/ and brand/) with their relative artifact src path, "
             "dimensions and orientation. Call this before searching stock photography so existing vault visuals "
             "are reused first.",
             none,
             [](C c, A) -> ToolStep {
                 // An empty object still tells the observer that the tool was called.
                 c.report(json::object());
                 return list_vault_images_step(c.root);
             }},
            {"search_stock_images",
             "Search Pixabay for free stock photography to embed in slide decks or visual reports. Returns candidate "
             "metadata (tags, dimensions, orientation, photographer, download_url) without downloading bytes yet. "
             "Never include confidential names or numbers in the query.",
             stock_search_args,
             [](C c, A a) -> ToolStep {
                 // Only the query is reported, without the orientation and count filters.
                 c.report(json{{"query", a.text("query")}});
                 return search_stock_images_step(c.pixabay_key, a.text("query"), a.optional_text("orientation"),
                                                 a.optional_count("count"));
             }},
            {"fetch_stock_image",
             "Download a chosen stock photo returned by search_stock_images into attachments/stock/ so the deck stays "
             "offline-ready and self-contained on export. Returns its vault path, relative artifact_src "
             "(../attachments/stock/\u2026), dimensions and attribution line.",
             fetch_stock_args,
             [](C c, A a) -> ToolStep {
                 // Reports the wished file name, or null if none was given; the URL is left out.
                 c.report(json{{"filename", opt(a.optional_text("filename"))}});
                 return fetch_stock_image_step(c.root, a.text("url"), a.optional_text("filename"),
                                               a.optional_text("photographer"));
             }},
            {"list_topics",
             "The vault's topics: slug, name, one-line summary and number of items. Use it to find the topic a "
             "request is about.",
             none,
             [](C c, A) -> ToolStep {
                 c.report(json::object());
                 // The stop token is left unnamed and unused, so a stop request doesn't reach
                 // list_topics_reply().
                 return BlockingWork([root = c.root](std::stop_token) { return list_topics_reply(root); });
             }},
            {"describe_table",
             "Describe the vault's tables (CSV and spreadsheet files under sources/ and attachments/): columns, "
             "types, row count and sample rows. Each worksheet is two tables: <file>_<sheet>, with its header row as "
             "column names, and <file>_<sheet>_cells, with every cell under its column letter (A, B, \u2026) for "
             "sheets whose layout the header table misses. Call it before writing queries.",
             describe_args,
             [](C c, A a) -> ToolStep {
                 const auto& table = a.optional_text("table");
                 c.report(json{{"table", opt(table)}});
                 // The token is passed on, so describe_table_reply() can see a stop request while
                 // it works.
                 return BlockingWork([root = c.root, table](std::stop_token stop) {
                     return describe_table_reply(root, table, std::move(stop));
                 });
             }},
            {"query_table",
             "Run one read-only DuckDB SQL query over the vault's tables and record it. Returns a query_id; cite "
             "every number you use as [value](q:<query_id>#r<row>c<col>) with 1-based row and column positions in "
             "this result.",
             query_args,
             [](C c, A a) -> ToolStep {
                 // The SQL text is left out of the report; the query log is handed to the work
                 // itself.
                 c.report(json::object());
                 // Captures the shared pointer and not the raw one, so the log stays alive until
                 // the work is done, whatever happens to the VaultTools object meanwhile.
                 return BlockingWork([root = c.root, log = c.query_log, sql = a.text("sql")](std::stop_token stop) {
                     return query_table_reply(root, log.get(), sql, std::move(stop));
                 });
             }},
        };
    }();
    return table;
}

// Looks for the exact name, case included, and returns null for an unknown one. prepare() uses
// this table rather than the catalogue because only the table holds the handlers.
const Tool* find_tool(std::string_view name) {
    for (const auto& t : tool_table())
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace

// The public view of the table: names, descriptions and schemas without the handlers, in
// registration order. Schemas are generated once, on the first call.
const std::vector<ToolDefinition>& tool_catalogue() {
    static const std::vector<ToolDefinition> catalogue = [] {
        std::vector<ToolDefinition> out;
        for (const auto& t : tool_table()) out.push_back({t.name, t.description, make_schema(t.fields)});
        return out;
    }();
    return catalogue;
}

// The pointer refers to the static catalogue and stays valid for the life of the process; it is
// null for an unknown name.
const ToolDefinition* get_tool(std::string_view name) {
    for (const auto& t : tool_catalogue())
        if (t.name == name) return &t;
    return nullptr;
}

// The answer to a listing request, built once and reused. Tools are sorted by name here, so their
// order doesn't change when entries in the table are moved.
const common::ojson& tools_list_result() {
    static const common::ojson result = [] {
        // Sorts pointers, which leaves the shared catalogue in its own order and copies no
        // schemas. They stay valid because the catalogue is static.
        std::vector<const ToolDefinition*> sorted;
        for (const auto& t : tool_catalogue()) sorted.push_back(&t);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
        ojson tools = ojson::array();
        for (const auto* t : sorted)
            tools.push_back(
                ojson{{"name", t->name}, {"description", t->description}, {"inputSchema", t->input_schema}});
        return ojson{{"tools", std::move(tools)}};
    }();
    return result;
}

// Shapes a reply as an MCP tool result: a content list with one text item, plus isError. Error
// replies carry their message in the same text item.
common::ojson to_json(const ToolReply& reply) {
    ojson item = ojson::object();
    item["type"] = "text";
    item["text"] = reply.text;
    ojson j = ojson::object();
    j["content"] = ojson::array({std::move(item)});
    j["isError"] = reply.is_error;
    return j;
}

VaultTools::VaultTools(std::filesystem::path root, std::shared_ptr<SharedQueryLog> query_log,
                       std::shared_ptr<TurnTopicsCell> turn_topics, std::optional<std::filesystem::path> exe,
                       std::shared_ptr<PixabayKeyCell> pixabay_key, std::shared_ptr<ObserverCell> observer)
    : root_(std::move(root)),
      query_log_(std::move(query_log)),
      turn_topics_(std::move(turn_topics)),
      exe_(std::move(exe)),
      pixabay_key_(std::move(pixabay_key)),
      observer_(std::move(observer)) {
    // The server has many threads: workbooks that need a child of their own get the
    // application's executable rather than a fork.
    if (exe_) {
        // Uses the member, since the parameter `exe` was already moved from in the initializer
        // list. Without an executable neither setter is called.
        sheets::set_xls_reader(exe_);
        query::set_query_program(exe_);
    }
}

// Does nothing unless there is a cell and it holds a callable observer, so observation is optional
// at every level.
void VaultTools::observe(const std::string& name, common::json report) const {
    if (!observer_) return;
    // Fetched once into a local, so the tests and the call below use the same result of get().
    auto observer = observer_->get();
    if (!observer || !*observer) return;
    (*observer)(name, report);
}

// Finds the tool, reads its arguments and runs its handler. The handler may finish the job here or
// return BlockingWork, so the slow part can be run apart from this call. An unknown name and bad
// arguments are both reported as invalid parameters.
std::expected<ToolStep, CallError> VaultTools::prepare(std::string_view name, const common::ojson& arguments) const {
    const Tool* tool = find_tool(name);
    if (!tool) return std::unexpected(CallError{mcp::kInvalidParams, "tool not found"});
    ArgReader reader(arguments);
    // Reading records any error in `reader`, so the check has to come after this line and before
    // the handler sees the values.
    const Args args(tool->fields, reader);
    // A tool without arguments takes whatever it is sent.
    if (!tool->fields.empty() && !reader.ok())
        return std::unexpected(CallError{mcp::kInvalidParams, "failed to deserialize parameters: " + reader.error()});
    // The name observers see: read_document is reported as "mcp__vault__read_document".
    const std::string observed = "mcp__vault__" + std::string(name);
    // Holds a reference to the local `observed`, so it must not outlive this function.
    const ToolContext context{*this, observed, root_, exe_, query_log_, turn_topics_, pixabay_key_};
    return tool->run(context, args);
}

// Runs deferred work and turns whatever it throws into an error reply, so no exception of a tool's
// work reaches the caller. The second handler covers thrown values that aren't derived from
// std::exception and so have no message.
ToolReply run_step(const BlockingWork& work, std::stop_token stop) {
    try {
        return work(std::move(stop));
    } catch (const std::exception& e) {
        return ToolReply{std::string("the tool step failed: ") + e.what(), true};
    } catch (...) {
        return ToolReply{"the tool step failed", true};
    }
}

// Does the whole call on the current thread and blocks until the work is done. The stop token
// reaches only the deferred work; prepare() runs without one.
std::expected<ToolReply, CallError> VaultTools::call(std::string_view name, const common::ojson& arguments,
                                                     std::stop_token stop) const {
    auto step = prepare(name, arguments);
    if (!step) return std::unexpected(step.error());
    // A finished reply is returned as it is; otherwise the step holds BlockingWork, which is the
    // case the next line relies on.
    if (auto* reply = std::get_if<ToolReply>(&*step)) return *reply;
    return run_step(std::get<BlockingWork>(*step), std::move(stop));
}

}  // namespace vault_mcp
