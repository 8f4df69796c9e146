#include "topics.hpp"

#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "common/walk.hpp"
#include "vault_core/index.hpp"
#include "vault_core/layout.hpp"

namespace vault_mcp {

namespace {

// Building the index parses every notebook's front matter, which costs far more than a call
// should. The answer is kept per vault together with the size and modification time of every
// tracked file, and reused while none of them has changed; a file modified within the last two
// seconds could change again within the timestamp's granularity, so then nothing is reused.
using Stamp = std::vector<std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t>>;

struct Memo {
    Stamp stamp;
    std::string answer;
};

std::mutex& memo_mutex() {
    static std::mutex mu;
    return mu;
}
std::map<std::string, Memo>& memos() {
    static std::map<std::string, Memo> m;
    return m;
}

std::optional<Stamp> stamp_of(const std::filesystem::path& root) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t recent = (static_cast<std::int64_t>(now.tv_sec) - 2) * 1'000'000'000;
    Stamp stamp;
    bool fresh = false;
    auto walked = common::walk(root, [&](const common::WalkEntry& e) {
        namespace layout = vault_core::layout;
        if (e.type == common::WalkEntry::Type::Dir) {
            // Only folders that can hold no tracked file are skipped.
            if (!layout::is_tracked(e.rel) && !layout::is_tracked(e.rel + "/a.md")) return common::WalkAction::Prune;
            return common::WalkAction::Continue;
        }
        if (!layout::is_tracked(e.rel)) return common::WalkAction::Continue;
        if (e.mtime_ns >= recent) fresh = true;
        stamp.emplace_back(e.rel, e.mtime_ns, e.ctime_ns, static_cast<std::int64_t>(e.size));
        return common::WalkAction::Continue;
    });
    if (!walked || fresh) return std::nullopt;
    return stamp;
}

std::string build_answer(const std::filesystem::path& root) {
    auto topics = common::ojson::array();
    for (const auto& t : vault_core::index::Index::build(root).topics())
        topics.push_back(vault_core::index::to_json(t));
    return common::dump_compact(topics);
}

}  // namespace

ToolReply list_topics_reply(const std::filesystem::path& root) {
    const std::string key = root.string();
    auto stamp = stamp_of(root);
    if (stamp) {
        std::lock_guard lock(memo_mutex());
        auto it = memos().find(key);
        if (it != memos().end() && it->second.stamp == *stamp) return ToolReply{it->second.answer, false};
    }
    std::string answer = build_answer(root);
    if (stamp) {
        std::lock_guard lock(memo_mutex());
        memos()[key] = Memo{std::move(*stamp), answer};
    }
    return ToolReply{std::move(answer), false};
}

}  // namespace vault_mcp
