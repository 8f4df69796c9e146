#include "vault_mcp/tools.hpp"

#include <algorithm>
#include <exception>

#include "export_tools.hpp"
#include "file_tools.hpp"
#include "image_tools.hpp"
#include "query_tools.hpp"
#include "rpc_codes.hpp"
#include "topics.hpp"
#include "vault_mcp/documents.hpp"

namespace vault_mcp {

namespace {

using common::json;
using common::ojson;

enum class FieldType { Text, OptionalText, TextList, OptionalCount };

struct Field {
    const char* name;
    FieldType type;
    std::string description;
};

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
    if (!required.empty()) schema["required"] = std::move(required);
    return schema;
}

std::vector<ToolDefinition> build_catalogue() {
    using F = FieldType;
    const std::vector<Field> read_args{
        {"path", F::Text, "Path of a Word, PowerPoint, PDF or spreadsheet file, e.g. sources/report.pdf."},
        {"pages", F::OptionalText,
         R"~(Pages, slides or parts to read, e.g. "3", "3-5" or "5,10,20". Omit it to get the outline and the start.)~"}};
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
    const std::vector<Field> none{};

    return {
        {"read_document",
         "Read a Word, PowerPoint, PDF or spreadsheet file as markdown. Without pages it returns the outline "
         "(headings with their page, slide or part) and the text from the start, up to a limit; then ask for the "
         "pages you need.",
         make_schema(read_args)},
        {"export_document",
         "Export a markdown deliverable or page as Word (docx), PDF or Excel (xlsx), or a deck as PowerPoint "
         "(pptx), in the vault's brand. Only when the user asks for a file. The app writes it to exports/; to "
         "change it, edit the markdown and export again.",
         make_schema(export_args)},
        {"export_artifact",
         "Export an HTML artifact (artifacts/*.html) to exports/: format 'html' for a standalone .html with vault "
         "images inlined, or 'pptx' for an editable branded PowerPoint deck from a slide deck artifact. Only when "
         "the user asks for a file.",
         make_schema(export_args)},
        {"search_documents",
         "Find words in the vault's Word, PowerPoint, PDF and spreadsheet files. Returns the matching pages, "
         "slides or parts with a snippet each; read them with read_document.",
         make_schema(search_args)},
        {"set_turn_topics",
         "Say which topics the current request is about, when they differ from the last ones you set (the first "
         "time included). Call it before other work, with the topic slugs (an empty list when it's about none "
         "now). The app keeps the last ones for requests where you don't call it.",
         make_schema(turn_topics_args)},
        {"add_note",
         "Add a note to a topic's notebook, when the user asks for one. The app writes its heading and ID; never "
         "write a note heading yourself. Returns the note's ID.",
         make_schema(add_note_args)},
        {"move_file",
         "Move a file to another folder or name in the vault, any file type, Word, PowerPoint, PDF and "
         "spreadsheet files included. The extension stays and the destination must not exist. Notebooks, "
         "exports, brand/brand.md and CLAUDE.md can't be moved.",
         make_schema(move_args)},
        {"rename_file",
         "Rename a file in its folder, any file type, Word, PowerPoint, PDF and spreadsheet files included. The "
         "extension stays. Notebooks, exports, brand/brand.md and CLAUDE.md can't be renamed.",
         make_schema(rename_args)},
        {"delete_file",
         "Delete a file, any file type, Word, PowerPoint, PDF and spreadsheet files included, when the user asks "
         "for it. The user can undo it. Notebooks, exports, brand/brand.md and CLAUDE.md can't be deleted.",
         make_schema(path_args)},
        {"list_vault_images",
         "List images already in the vault (attachments/ and brand/) with their relative artifact src path, "
         "dimensions and orientation. Call this before searching stock photography so existing vault visuals "
         "are reused first.",
         make_schema(none)},
        {"search_stock_images",
         "Search Pixabay for free stock photography to embed in slide decks or visual reports. Returns candidate "
         "metadata (tags, dimensions, orientation, photographer, download_url) without downloading bytes yet. "
         "Never include confidential names or numbers in the query.",
         make_schema(stock_search_args)},
        {"fetch_stock_image",
         "Download a chosen stock photo returned by search_stock_images into attachments/stock/ so the deck stays "
         "offline-ready and self-contained on export. Returns its vault path, relative artifact_src "
         "(../attachments/stock/\u2026), dimensions and attribution line.",
         make_schema(fetch_stock_args)},
        {"list_topics",
         "The vault's topics: slug, name, one-line summary and number of items. Use it to find the topic a "
         "request is about.",
         make_schema(none)},
        {"describe_table",
         "Describe the vault's tables (CSV and spreadsheet files under sources/ and attachments/): columns, "
         "types, row count and sample rows. Each worksheet is two tables: <file>_<sheet>, with its header row as "
         "column names, and <file>_<sheet>_cells, with every cell under its column letter (A, B, \u2026) for "
         "sheets whose layout the header table misses. Call it before writing queries.",
         make_schema(describe_args)},
        {"query_table",
         "Run one read-only DuckDB SQL query over the vault's tables and record it. Returns a query_id; cite "
         "every number you use as [value](q:<query_id>#r<row>c<col>) with 1-based row and column positions in "
         "this result.",
         make_schema(query_args)},
    };
}

const char* type_name(const ojson& v) {
    switch (v.type()) {
        case ojson::value_t::null: return "null";
        case ojson::value_t::boolean: return "boolean";
        case ojson::value_t::number_integer:
        case ojson::value_t::number_unsigned: return "integer";
        case ojson::value_t::number_float: return "floating point number";
        case ojson::value_t::string: return "string";
        case ojson::value_t::array: return "array";
        case ojson::value_t::object: return "object";
        default: return "value";
    }
}

// Reads an arguments object field by field; the first problem is kept as the error.
class ArgReader {
public:
    explicit ArgReader(const ojson& args) : args_(args) {
        if (!args_.is_null() && !args_.is_object())
            error_ = std::string("invalid type: ") + type_name(args_) + ", expected an object";
    }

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
                return {};
            }
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    std::optional<unsigned> optional_count(const char* key) {
        const ojson* v = get(key);
        if (!v || v->is_null()) return std::nullopt;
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
    const ojson* get(const char* key) const {
        if (!args_.is_object()) return nullptr;
        auto it = args_.find(key);
        return it == args_.end() ? nullptr : &*it;
    }
    void fail_missing(const char* key) { set_error(std::string("missing field `") + key + "`"); }
    void fail_type(const char* key, const ojson& v, const char* expected) {
        set_error(std::string("invalid type: ") + type_name(v) + ", expected " + expected + " for field `" + key + "`");
    }
    void set_error(std::string e) {
        if (error_.empty()) error_ = std::move(e);
    }

    const ojson& args_;
    std::string error_;
};

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

ToolReply reply_of(const std::expected<std::string, std::string>& r) {
    return r ? ToolReply{*r, false} : ToolReply{r.error(), true};
}

ToolReply not_available(std::string_view tool) {
    return ToolReply{"The tool " + std::string(tool) + " is not available in this build.", true};
}

}  // namespace

const std::vector<ToolDefinition>& tool_catalogue() {
    static const std::vector<ToolDefinition> catalogue = build_catalogue();
    return catalogue;
}

const ToolDefinition* get_tool(std::string_view name) {
    for (const auto& t : tool_catalogue())
        if (t.name == name) return &t;
    return nullptr;
}

const common::ojson& tools_list_result() {
    static const common::ojson result = [] {
        std::vector<const ToolDefinition*> sorted;
        for (const auto& t : tool_catalogue()) sorted.push_back(&t);
        std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
        ojson tools = ojson::array();
        for (const auto* t : sorted)
            tools.push_back(ojson{{"name", t->name}, {"description", t->description}, {"inputSchema", t->input_schema}});
        return ojson{{"tools", std::move(tools)}};
    }();
    return result;
}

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
      observer_(std::move(observer)) {}

void VaultTools::observe(const std::string& name, common::json report) const {
    if (!observer_) return;
    auto observer = observer_->get();
    if (!observer || !*observer) return;
    (*observer)(name, report);
}

std::expected<ToolStep, CallError> VaultTools::prepare(std::string_view name, const common::ojson& arguments) const {
    const ToolDefinition* def = get_tool(name);
    if (!def) return std::unexpected(CallError{mcp::kInvalidParams, "tool not found"});
    const std::string tool(name);
    const std::string observed = "mcp__vault__" + tool;
    ArgReader args(arguments);
    auto bad_args = [&] {
        return std::unexpected(CallError{mcp::kInvalidParams, "failed to deserialize parameters: " + args.error()});
    };

    if (tool == "set_turn_topics") {
        auto topics = args.text_list("topics");
        if (!args.ok()) return bad_args();
        // Stored exactly as given: the conversation cleans the slugs when the turn ends.
        turn_topics_->set(std::move(topics));
        return ToolReply{"ok", false};
    }
    if (tool == "list_topics" || tool == "list_vault_images") {
        observe(observed, json::object());
        if (tool == "list_vault_images") return list_vault_images_step(root_);
        return BlockingWork([root = root_](std::stop_token) { return list_topics_reply(root); });
    }

    json report = json::object();
    if (tool == "read_document") {
        auto path = args.text("path");
        auto pages = args.optional_text("pages");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"path", path}, {"pages", opt(pages)}});
        return BlockingWork([root = root_, exe = exe_, path, pages](std::stop_token) {
            return reply_of(documents::read_document(root, exe, path, pages));
        });
    } else if (tool == "export_document" || tool == "export_artifact") {
        auto path = args.text("path");
        auto format = args.text("format");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"path", path}, {"format", format}});
        if (tool == "export_document") return export_tools::export_document(root_, std::move(path), std::move(format));
        return export_tools::export_artifact(root_, std::move(path), std::move(format));
    } else if (tool == "search_documents") {
        auto query = args.text("query");
        auto path = args.optional_text("path");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"path", opt(path)}, {"query", query}});
        return BlockingWork([root = root_, exe = exe_, query, path](std::stop_token) {
            return reply_of(documents::search_documents(root, exe, query, path));
        });
    } else if (tool == "add_note") {
        auto topic = args.text("topic");
        auto text = args.text("text");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"topic", topic}});
        return file_tools::add_note(root_, std::move(topic), std::move(text));
    } else if (tool == "move_file") {
        auto from = args.text("from");
        auto to = args.text("to");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"from", from}, {"to", to}});
        return file_tools::move_file(root_, std::move(from), std::move(to));
    } else if (tool == "rename_file") {
        auto path = args.text("path");
        auto new_name = args.text("name");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"path", path}, {"name", new_name}});
        return file_tools::rename_file(root_, std::move(path), std::move(new_name));
    } else if (tool == "delete_file") {
        auto path = args.text("path");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"path", path}});
        return file_tools::delete_file(root_, std::move(path));
    } else if (tool == "search_stock_images") {
        auto query = args.text("query");
        auto orientation = args.optional_text("orientation");
        auto count = args.optional_count("count");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"query", query}});
        return search_stock_images_step(pixabay_key_, std::move(query), std::move(orientation), count);
    } else if (tool == "fetch_stock_image") {
        auto url = args.text("url");
        auto filename = args.optional_text("filename");
        auto photographer = args.optional_text("photographer");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"filename", opt(filename)}});
        return fetch_stock_image_step(root_, std::move(url), std::move(filename), std::move(photographer));
    } else if (tool == "describe_table") {
        auto table = args.optional_text("table");
        if (!args.ok()) return bad_args();
        observe(observed, json{{"table", opt(table)}});
        return BlockingWork([root = root_, table](std::stop_token stop) {
            return describe_table_reply(root, table, std::move(stop));
        });
    } else if (tool == "query_table") {
        auto sql = args.text("sql");
        if (!args.ok()) return bad_args();
        observe(observed, json::object());
        return BlockingWork([root = root_, log = query_log_, sql](std::stop_token stop) {
            return query_table_reply(root, log.get(), sql, std::move(stop));
        });
    }
    observe(observed, std::move(report));
    return not_available(tool);
}

ToolReply run_step(const BlockingWork& work, std::stop_token stop) {
    try {
        return work(std::move(stop));
    } catch (const std::exception& e) {
        return ToolReply{std::string("the tool step failed: ") + e.what(), true};
    } catch (...) {
        return ToolReply{"the tool step failed", true};
    }
}

std::expected<ToolReply, CallError> VaultTools::call(std::string_view name, const common::ojson& arguments,
                                                     std::stop_token stop) const {
    auto step = prepare(name, arguments);
    if (!step) return std::unexpected(step.error());
    if (auto* reply = std::get_if<ToolReply>(&*step)) return *reply;
    return run_step(std::get<BlockingWork>(*step), std::move(stop));
}

}  // namespace vault_mcp
