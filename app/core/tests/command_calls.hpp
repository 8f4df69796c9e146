/*
 * Lets a test call an application command as if it were a plain function. `call` hands an
 * invocation to the dispatcher and waits for the answer, while `ok` and `err` also check which way
 * it went. The file helpers work on paths relative to the vault's root, so `open` has to come
 * first.
 */
#pragma once
// A session test that calls commands through the dispatcher, JSON or raw bytes alike.
#include <future>

#include "app_core/commands/frame.hpp"
#include "common/fs.hpp"
#include "session_fixture.hpp"
#include "test_support/files.hpp"

namespace app_core_test {

using common::ojson;

struct CommandCalls : SessionFixture {
    std::unique_ptr<app_core::commands::Dispatcher> dispatcher;

    void SetUp() override {
        SessionFixture::SetUp();
        dispatcher = std::make_unique<app_core::commands::Dispatcher>(app, state);
    }
    void TearDown() override {
        dispatcher->shut_down();
        SessionFixture::TearDown();
    }

    std::expected<std::string, std::string> call(app_core::commands::Invocation inv) {
        std::promise<std::expected<std::string, std::string>> answered;
        auto answer = answered.get_future();
        // The callback refers to the local promise, so `get` must wait for it before this returns.
        // A false result means that no answer is awaited.
        if (!dispatcher->handle(std::move(inv), [&](auto a) { answered.set_value(std::move(a)); }))
            return std::unexpected(std::string("<unknown>"));
        return answer.get();
    }
    std::expected<std::string, std::string> call(const std::string& name, ojson args = ojson::object()) {
        return call({name, std::move(args), std::nullopt, {}});
    }
    ojson ok(const std::string& name, ojson args = ojson::object()) {
        auto r = call(name, std::move(args));
        // The streamed text is evaluated only when the check fails, so `error` is not read from a
        // success.
        EXPECT_TRUE(r) << name << ": " << r.error();
        return r ? ojson::parse(*r) : ojson();
    }
    std::string err(const std::string& name, ojson args = ojson::object()) {
        auto r = call(name, std::move(args));
        EXPECT_FALSE(r) << name << " answered " << (r ? *r : "");
        return r ? "" : r.error();
    }

    // Opens folder `a` as the vault and gives its root.
    fs::path open() {
        ok("open_vault", {{"path", a.string()}});
        return root();
    }
    void put(const std::string& rel, std::string_view bytes) { test_support::write_file(root() / rel, bytes); }
    std::string read(const std::string& rel) { return common::read_file(root() / rel).value_or("<missing>"); }
    bool exists(const std::string& rel) {
        // The link itself is examined, so a dangling link counts as existing.
        std::error_code ec;
        return fs::exists(fs::symlink_status(root() / rel, ec));
    }
};

}  // namespace app_core_test
