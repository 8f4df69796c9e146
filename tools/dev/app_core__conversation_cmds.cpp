// One request run headless: the vault, its tool server and the selected agent, as the
// application runs them, with every UI event printed as it comes.
#include <chrono>
#include <iostream>

#include "app_core/conversation.hpp"
#include "app_core/settings.hpp"
#include "common/json.hpp"
#include "common/process.hpp"
#include "registry.hpp"
#include "vault_core/vault.hpp"
#include "vault_mcp/server.hpp"

namespace {
using namespace lodex_dev;
using common::ojson;

constexpr const char* kUsage =
    "usage: ask ROOT TEXT [--topic SLUG] [--agent claude|mistral] [--data DIR] [--timeout SECONDS]";

void print(const std::vector<app_core::UiEvent>& events) {
    for (const auto& e : events) std::cout << common::dump_compact(app_core::to_json(e)) << '\n' << std::flush;
}

bool turn_over(const std::vector<app_core::UiEvent>& events) {
    for (const auto& e : events)
        if (auto* b = std::get_if<app_core::BusyEvent>(&e); b && !b->turn) return true;
    return false;
}

Register ask_cmd("ask", "ask ROOT TEXT [--topic SLUG] [--agent claude|mistral] [--data DIR] [--timeout SECONDS]",
                 [](const Args& a) {
    std::vector<std::string> pos;
    std::optional<std::string> topic, agent_name, data;
    long timeout_s = 300;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i] == "--topic" && i + 1 < a.size()) topic = a[++i];
        else if (a[i] == "--agent" && i + 1 < a.size()) agent_name = a[++i];
        else if (a[i] == "--data" && i + 1 < a.size()) data = a[++i];
        else if (a[i] == "--timeout" && i + 1 < a.size()) timeout_s = std::atol(a[++i].c_str());
        else pos.push_back(a[i]);
    }
    if (pos.size() != 2 || timeout_s <= 0) return usage_error(kUsage);
    const auto app_dir = app_core::data_dir();
    std::optional<std::filesystem::path> data_dir = data ? std::optional<std::filesystem::path>(*data) : app_dir;
    if (!data_dir) return fail("there is no data folder: set XDG_DATA_HOME or HOME, or pass --data");

    harness::HarnessId id = app_core::selected_harness(app_dir);
    if (agent_name) {
        auto parsed = harness::harness_id_from_json(common::json(*agent_name));
        if (!parsed) return usage_error(kUsage);
        id = *parsed;
    }
    auto vault = vault_core::vault::Vault::init(pos[0], *data_dir);
    if (!vault) return fail(vault.error().message());

    const auto status = harness::detect(id, common::getenv_str("HOME").value_or(""));
    const auto info = app_core::harness_info(id);
    if (!status.binary) return fail(info.name + " was not found");
    if (status.problem) return fail(info.name + " is not ready: " + std::string(harness::to_text(*status.problem)));

    const auto settings = app_core::load_settings(app_dir);
    auto server = vault_mcp::VaultMcpServer::start_with_config(vault->root, std::nullopt, settings.pixabay_api_key);
    if (!server) return fail(server.error());

    harness::StartOptions options;
    options.cwd = vault->root;
    if (settings.models)
        if (auto m = settings.models->find(std::string(harness::to_text(id))); m != settings.models->end())
            options.model = m->second;
    options.mcp_servers["vault"] = server->mcp_config();

    std::shared_ptr<const harness::HarnessDriver> driver = harness::driver(id, *status.binary);
    auto conv = std::make_unique<app_core::Conversation>(driver, options, server->turn_topics());
    server->set_tool_observer(conv->mcp_observer());

    auto asked = conv->ask(*vault, pos[1], topic);
    if (!asked) return fail(asked.error());
    const std::string turn = *asked->request.turn;
    print({app_core::EntryEvent{asked->request}, app_core::BusyEvent{turn}});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    bool over = false;
    while (!over) {
        const auto left = deadline - std::chrono::steady_clock::now();
        std::optional<harness::Update> update;
        if (left > std::chrono::steady_clock::duration::zero()) update = asked->updates->recv_for(left);
        if (!update) {
            std::cerr << "the turn did not end in time; stopping the agent\n";
            print(conv->abort(*vault));
            break;
        }
        auto events = conv->on_update(*vault, *update);
        print(events);
        over = turn_over(events);
    }

    for (const auto& e : conv->log().entries_from("")) {
        const bool ours = std::visit(
            [&](const auto& x) -> bool {
                if constexpr (requires { x.turn == turn; }) return x.turn == turn;
                else return false;
            },
            e);
        if (ours) std::cout << app_core::to_line(e) << '\n';
    }
    conv.reset();
    server->stop();
    return 0;
});

}  // namespace
