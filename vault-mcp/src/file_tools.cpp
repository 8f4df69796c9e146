/*
 * Builds the steps that add a note and move, rename or delete a file in the vault. Each function
 * moves its arguments into a BlockingWork closure, so the vault is touched when that work runs and
 * not when the step is made. The closures call vault_core and turn its result into a ToolReply:
 * the prepared text or new id on success, or the error's message with the error flag set through
 * failure(). A rename is a move whose destination rename_destination works out first.
 */
#include "file_tools.hpp"

#include "vault_core/notes.hpp"
#include "vault_core/vault.hpp"

namespace vault_mcp::file_tools {

namespace {

ToolReply failure(const vault_core::Error& e) { return ToolReply{e.message(), true}; }

}  // namespace

ToolStep add_note(std::filesystem::path root, std::string topic, std::string text) {
    return BlockingWork([root = std::move(root), topic = std::move(topic), text = std::move(text)](std::stop_token) {
        auto id = vault_core::vault::append_agent_note(root, topic, text);
        return id ? ToolReply{*id, false} : failure(id.error());
    });
}

ToolStep move_file(std::filesystem::path root, std::string from, std::string to) {
    // Built before the closure takes from and to, since both are moved out of in the capture list.
    std::string reply = "Moved " + from + " to " + to;
    return BlockingWork([root = std::move(root), from = std::move(from), to = std::move(to),
                         reply = std::move(reply)](std::stop_token) {
        auto moved = vault_core::vault::agent_move(root, from, to);
        return moved ? ToolReply{reply, false} : failure(moved.error());
    });
}

// "notes/a.md" with "b.md" gives "notes/b.md", and so does "notes\a.md", since the last separator
// of either kind is replaced by "/". A path without a folder gives just the name.
std::string rename_destination(std::string_view path, std::string_view name) {
    auto sep = path.find_last_of("/\\");
    if (sep == std::string_view::npos) return std::string(name);
    return std::string(path.substr(0, sep)) + "/" + std::string(name);
}

ToolStep rename_file(std::filesystem::path root, std::string path, std::string name) {
    // A separator in the name would turn the rename into a move to another folder, so it is
    // refused at once, before any work is queued.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos)
        return ToolReply{"name is a file name, without a folder", true};
    std::string to = rename_destination(path, name);
    std::string reply = "Renamed " + path + " to " + to;
    return BlockingWork([root = std::move(root), path = std::move(path), to = std::move(to),
                         reply = std::move(reply)](std::stop_token) {
        auto moved = vault_core::vault::agent_move(root, path, to);
        return moved ? ToolReply{reply, false} : failure(moved.error());
    });
}

ToolStep delete_file(std::filesystem::path root, std::string path) {
    std::string reply = "Deleted " + path;
    return BlockingWork([root = std::move(root), path = std::move(path), reply = std::move(reply)](std::stop_token) {
        auto deleted = vault_core::vault::agent_delete(root, path);
        return deleted ? ToolReply{reply, false} : failure(deleted.error());
    });
}

}  // namespace vault_mcp::file_tools
