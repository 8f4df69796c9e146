// The query commands: a logged query with its stored result, the stale citations of a document,
// and a logged query run again over the vault's current files.
#include "app_core/paths.hpp"
#include "app_core/session.hpp"
#include "bodies.hpp"
#include "file_text.hpp"
#include "vault_mcp/log.hpp"
#include "vault_mcp/query.hpp"
#include "vault_steps.hpp"

namespace app_core::commands::bodies {

Answer query_record(Context& ctx, const Invocation&, Args& args) {
    auto id = args.text("id");
    if (!args.ok()) return std::unexpected(args.error());
    auto root = root_step(ctx);
    if (!root) return std::unexpected(root.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        auto record = vault_mcp::log::find(*root, id);
        if (!record) return nullptr;
        return vault_mcp::to_json(*record);
    });
}

Answer stale_queries(Context& ctx, const Invocation&, Args& args) {
    auto path = args.text("path");
    if (!args.ok()) return std::unexpected(args.error());
    auto root = checked_root_step(ctx, path);
    if (!root) return std::unexpected(root.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        std::string text;
        std::error_code ec;
        // Only a file that is really there is read; a link never shows a file from outside the vault.
        if (std::filesystem::exists(*root / path, ec)) {
            auto real = resolve_in_vault(*root, path, [](std::string_view) { return true; });
            if (!real) return std::unexpected(real.error());
            if (auto t = read_text(*real, path)) text = std::move(*t);
        }
        common::ojson out = common::ojson::array();
        for (auto& id : vault_mcp::log::stale(*root, text)) out.push_back(std::move(id));
        return out;
    });
}

Answer rerun_query(Context& ctx, const Invocation&, Args& args) {
    auto id = args.text("id");
    if (!args.ok()) return std::unexpected(args.error());
    auto root = root_step(ctx);
    if (!root) return std::unexpected(root.error());
    return ctx.dispatcher.blocking([&]() -> Answer {
        auto record = vault_mcp::log::find(*root, id);
        if (!record) return std::unexpected(id + " isn't in the query log");
        // The same guard and locked-down engine as the agent's queries: a log line edited by
        // hand runs no statement that the agent could not have run.
        auto result = vault_mcp::query::run(*root, record->sql);
        if (!result) return std::unexpected(result.error().message());
        return vault_mcp::to_json(*result);
    });
}

}  // namespace app_core::commands::bodies
