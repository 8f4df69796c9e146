/*
 * Maps a command's name to the function that carries it out and to the mode it runs in. A single
 * constant table holds the mapping, and the rest of the code reads it whole as a span or looks up
 * one entry by name. The dispatcher starts from that lookup: the entry's mode picks the thread,
 * its body pointer does the work. Nothing here changes at run time, so threads may read it
 * together without a lock.
 */
#include "bodies.hpp"

namespace app_core::commands {

namespace {

// The mode must suit the body. A Main command runs on one thread, in arrival order with the other
// Main commands, so a slow one holds up those behind it; Async and AsyncPool commands run on
// worker threads and may overlap. That is why cancel_sign_in is Main while sign_in is not: the
// cancel can run while the sign-in is still waiting.
constexpr Command kCatalogue[] = {
    {"current_vault", Mode::Main, &bodies::current_vault},
    {"open_vault", Mode::Main, &bodies::open_vault},
    {"topics", Mode::Main, &bodies::topics},
    {"capture", Mode::Main, &bodies::capture},
    {"edit_note", Mode::Main, &bodies::edit_note},
    {"edit_doc", Mode::Main, &bodies::edit_doc},
    {"set_page_title", Mode::Main, &bodies::set_page_title},
    {"set_brand_field", Mode::Main, &bodies::set_brand_field},
    {"ask", Mode::Async, &bodies::ask},
    {"cancel_turn", Mode::Main, &bodies::cancel_turn},
    {"busy_turn", Mode::Main, &bodies::busy_turn},
    {"undo_turn", Mode::Main, &bodies::undo_turn},
    {"restart_session", Mode::AsyncPool, &bodies::restart_session},
    {"harness_status", Mode::Async, &bodies::harness_status},
    {"harnesses", Mode::Main, &bodies::harnesses},
    {"current_harness", Mode::Main, &bodies::current_harness},
    {"set_harness", Mode::Async, &bodies::set_harness},
    {"models", Mode::Async, &bodies::models},
    {"set_model", Mode::Async, &bodies::set_model},
    {"sign_in", Mode::AsyncPool, &bodies::sign_in},
    {"cancel_sign_in", Mode::Main, &bodies::cancel_sign_in},
    {"vibe_openrouter", Mode::Async, &bodies::vibe_openrouter},
    {"vibe_local", Mode::Async, &bodies::vibe_local},
    {"stream_items", Mode::AsyncPool, &bodies::stream_items},
    {"clear_old_conversations", Mode::Async, &bodies::clear_old_conversations},
    {"set_topics", Mode::Main, &bodies::set_topics},
    {"delete_note", Mode::Main, &bodies::delete_note},
    {"topics_overview", Mode::AsyncPool, &bodies::topics_overview},
    {"topic_detail", Mode::AsyncPool, &bodies::topic_detail},
    {"all_files", Mode::AsyncPool, &bodies::all_files},
    {"read_doc", Mode::AsyncPool, &bodies::read_doc},
    {"open_doc", Mode::Main, &bodies::open_doc},
    {"create_page", Mode::Main, &bodies::create_page},
    {"link_page", Mode::Main, &bodies::link_page},
    {"unlink_source", Mode::Main, &bodies::unlink_source},
    {"delete_file", Mode::Main, &bodies::delete_file},
    {"add_attachment", Mode::Main, &bodies::add_attachment},
    {"read_artifact", Mode::AsyncPool, &bodies::read_artifact},
    {"artifact_meta", Mode::AsyncPool, &bodies::artifact_meta},
    {"export_artifact", Mode::AsyncPool, &bodies::export_artifact},
    {"prepare_artifact_capture", Mode::AsyncPool, &bodies::prepare_artifact_capture},
    {"export_artifact_scene", Mode::AsyncPool, &bodies::export_artifact_scene},
    {"export_doc", Mode::AsyncPool, &bodies::export_doc},
    {"exports_of", Mode::AsyncPool, &bodies::exports_of},
    {"query_record", Mode::AsyncPool, &bodies::query_record},
    {"stale_queries", Mode::AsyncPool, &bodies::stale_queries},
    {"rerun_query", Mode::AsyncPool, &bodies::rerun_query},
    {"set_up_brand", Mode::Main, &bodies::set_up_brand},
    {"brand_templates", Mode::Main, &bodies::brand_templates},
    {"installed_fonts", Mode::AsyncPool, &bodies::installed_fonts},
    {"get_settings", Mode::Main, &bodies::get_settings},
    {"set_pixabay_api_key", Mode::Main, &bodies::set_pixabay_api_key},
    {"open_url", Mode::Main, &bodies::open_url},
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const Command> catalogue() { return kCatalogue; }

// The match is exact and case-sensitive, and the pointer stays good for the whole run, so a queued
// job may keep it.
const Command* find(std::string_view name) {
    // Were a name listed twice, the earlier entry would win.
    for (const auto& c : kCatalogue)
        if (c.name == name) return &c;
    // Null is the normal answer for an unknown name; callers test for it.
    return nullptr;
}

}  // namespace app_core::commands
