#pragma once
// The reports the tools give their observer, kept in order for a test to check. A fixture
// derives from it so the observer is there before its tools are made.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vault_mcp/tools.hpp"

struct HeardReports {
    std::shared_ptr<vault_mcp::ObserverCell> observer = std::make_shared<vault_mcp::ObserverCell>();
    std::vector<std::pair<std::string, common::json>> reports;

    HeardReports() {
        observer->set(std::make_shared<const vault_mcp::ToolObserver>(
            [this](const std::string& name, const common::json& report) { reports.emplace_back(name, report); }));
    }
    HeardReports(const HeardReports&) = delete;
    HeardReports& operator=(const HeardReports&) = delete;
};
