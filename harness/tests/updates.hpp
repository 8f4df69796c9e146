#pragma once
// Test helpers for a session's update stream: collecting updates up to a kind, and their kinds.
#include <chrono>
#include <string>
#include <typeinfo>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "harness/agent.hpp"

namespace harness_test {

// Updates up to and including the first one of type T (20 s at most between two).
template <class T>
std::vector<harness::Update> until(harness::UpdateReceiver& rx) {
    std::vector<harness::Update> got;
    while (auto u = rx.recv_for(std::chrono::seconds(20))) {
        got.push_back(std::move(*u));
        if (std::holds_alternative<T>(got.back())) return got;
    }
    ADD_FAILURE() << "no " << typeid(T).name() << " after " << got.size() << " updates";
    return got;
}

// The "kind" of each update, in order.
inline std::vector<std::string> kinds(const std::vector<harness::Update>& us) {
    std::vector<std::string> r;
    for (const auto& u : us) r.push_back(harness::to_json(u)["kind"]);
    return r;
}

}  // namespace harness_test
