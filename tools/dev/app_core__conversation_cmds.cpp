// One request run headless: the vault, its tool server and the selected agent, as the
// application runs them, with every UI event printed as it comes.
#include <chrono>

#include "app_core/conversation.hpp"
#include "app_core/settings.hpp"
#include "app_core/vault_lock.hpp"
#include "args.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "output.hpp"
#include "registry.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/server.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;

constexpr const char* kUsage =
    "usage: ask ROOT TEXT [--topic SLUG] [--agent claude|mistral] [--data DIR] [--timeout SECONDS]";

void print_events(const std::vector<app_core::UiEvent>& events) {
    for (const auto& e : events) print_json(app_core::to_json(e));
}

// A BusyEvent without a turn marks the end; the one printed when the request starts carries its
// turn and so doesn't match.
bool turn_over(const std::vector<app_core::UiEvent>& events) {
    for (const auto& e : events)
        if (auto* b = std::get_if<app_core::BusyEvent>(&e); b && !b->turn) return true;
    return false;
}

Register ask_cmd(
    "ask", "ask ROOT TEXT [--topic SLUG] [--agent claude|mistral] [--data DIR] [--timeout SECONDS]", [](const Args& a) {
        auto r = parse_args(a, {.usage = kUsage,
                                .options = {"--topic", "--agent", "--data", "--timeout"},
                                .min_positionals = 2,
                                .max_positionals = 2});
        if (!r) return r.error();
        const Args& pos = r->positionals;
        const auto topic = r->value("--topic");
        const auto agent_name = r->value("--agent");
        const auto data = r->value("--data");
        const auto timeout_s = r->number("--timeout", 300);
        // Zero and negative limits are refused along with text that is not a number; without the
        // option the limit is 300 seconds.
        if (!timeout_s || *timeout_s <= 0) return usage_error(kUsage);
        const auto app_dir = app_core::data_dir();
        // --data moves just the vault's data. The selected agent and the settings are still read
        // from the application's own folder, so a run with a scratch data folder uses the same
        // agent and model as the application.
        std::optional<std::filesystem::path> data_dir = data ? std::optional<std::filesystem::path>(*data) : app_dir;
        if (!data_dir) return fail("there is no data folder: set XDG_DATA_HOME or HOME, or pass --data");

        // The saved choice is the starting point, and --agent overrides it for this run without
        // saving anything here.
        harness::HarnessId id = app_core::selected_harness(app_dir);
        if (agent_name) {
            auto parsed = harness::harness_id_from_json(common::json(*agent_name));
            if (!parsed) return usage_error(kUsage);
            id = *parsed;
        }
        // The vault's owner for the run, as a session of the application would be.
        auto owner = app_core::vault_lock::acquire(pos[0]);
        // `owner` is declared before the vault, server and conversation, so it is destroyed after
        // them and ownership lasts until they are gone.
        if (!owner) return fail(owner.error());
        auto vault = vault_core::vault::Vault::init(pos[0], *data_dir);
        if (!vault) return fail(vault.error().message());
        (void)app_core::conversation::end_interrupted(*vault, app_core::StreamLog(vault->root));

        const auto status = harness::detect(id, common::getenv_str("HOME").value_or(""));
        const auto info = app_core::harness_info(id);
        // Both checks come before the server starts, so an agent that can't run ends the command
        // with a plain sentence and nothing to stop.
        if (!status.binary) return fail(info.name + " was not found");
        if (status.problem) return fail(info.name + " is not ready: " + std::string(harness::to_text(*status.problem)));

        const auto settings = app_core::load_settings(app_dir);
        auto server = vault_mcp::VaultMcpServer::start_with_config(vault->root, std::nullopt, settings.pixabay_api_key);
        if (!server) return fail(server.error());

        harness::StartOptions options;
        options.cwd = vault->root;
        // A model is set just when the settings name one for this agent; otherwise the options
        // keep their default.
        if (settings.models)
            if (auto m = settings.models->find(std::string(harness::to_text(id))); m != settings.models->end())
                options.model = m->second;
        // The server has to be running by now, because the agent is told how to reach it through
        // this entry.
        options.mcp_servers["vault"] = server->mcp_config();

        std::shared_ptr<const harness::HarnessDriver> driver = harness::driver(id, *status.binary);
        auto conv = std::make_unique<app_core::Conversation>(driver, options, server->turn_topics());
        // Connected before the request is sent, so that tool calls made early in the turn are
        // observed too.
        server->set_tool_observer(conv->mcp_observer());

        auto asked = conv->ask(*vault, pos[1], topic);
        if (!asked) return fail(asked.error());
        const std::string turn = *asked->request.turn;
        // ask() hands back the request instead of events, so the opening pair is put together
        // here: the entry, then busy with its turn.
        print_events({app_core::EntryEvent{asked->request}, app_core::BusyEvent{turn}});

        // One deadline covers the whole turn. With 300 seconds and an update after 200, the next
        // wait is at most 100.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(*timeout_s);
        bool over = false;
        while (!over) {
            const auto left = deadline - std::chrono::steady_clock::now();
            std::optional<app_core::SourcedUpdate> update;
            // Once the time is used up there is no further wait; `update` stays empty and the
            // branch below stops the agent.
            if (left > std::chrono::steady_clock::duration::zero()) update = asked->updates->recv_for(left);
            if (!update) {
                print_line("the turn did not end in time; stopping the agent", stderr);
                print_events(conv->abort(*vault));
                break;
            }
            auto events = conv->on_update(*vault, *update);
            print_events(events);
            // Decided after printing, so the event that ends the turn is shown as well.
            over = turn_over(events);
        }

        // The turn's log entries are printed after the live events, also when the turn was
        // aborted, so both can be compared.
        for (const auto& e : conv->log().entries_from("")) {
            const bool ours = std::visit(
                [&](const auto& x) -> bool {
                    // Entry kinds differ in their fields; those without a `turn` that can be
                    // compared are left out at compile time.
                    if constexpr (requires { x.turn == turn; })
                        return x.turn == turn;
                    else
                        return false;
                },
                e);
            if (ours) print_line(app_core::to_line(e));
        }
        // The conversation is destroyed before the server stops, since its agent was configured
        // with that server and it was built with the server's turn topics.
        conv.reset();
        server->stop();
        return 0;
    });

}  // namespace
