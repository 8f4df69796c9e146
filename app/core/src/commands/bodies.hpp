/*
 * Declares the functions that carry out the commands, all with one signature so that they can be
 * called alike. Context gives access to the app, the shared state and the dispatcher for blocking
 * work, while Args hands out the call's checked arguments. The agent, artifact and brand bodies
 * that take arguments read them first and return args.error() before acting on any of them. An
 * Answer is either JSON or an error text, with null for a command that has nothing to report. A
 * new body needs this same signature.
 */
#pragma once
// Every command's body, one function each, defined in the file of its family.
#include "app_core/commands/frame.hpp"

namespace app_core::commands::bodies {

// vault_cmds.cpp
Answer current_vault(Context& ctx, const Invocation& call, Args& args);
Answer open_vault(Context& ctx, const Invocation& call, Args& args);
Answer topics(Context& ctx, const Invocation& call, Args& args);
Answer capture(Context& ctx, const Invocation& call, Args& args);
Answer edit_note(Context& ctx, const Invocation& call, Args& args);
Answer edit_doc(Context& ctx, const Invocation& call, Args& args);
Answer set_page_title(Context& ctx, const Invocation& call, Args& args);
Answer set_brand_field(Context& ctx, const Invocation& call, Args& args);

// turn_cmds.cpp
Answer ask(Context& ctx, const Invocation& call, Args& args);
Answer cancel_turn(Context& ctx, const Invocation& call, Args& args);
Answer busy_turn(Context& ctx, const Invocation& call, Args& args);
Answer undo_turn(Context& ctx, const Invocation& call, Args& args);
Answer restart_session(Context& ctx, const Invocation& call, Args& args);

// agent_cmds.cpp
Answer harness_status(Context& ctx, const Invocation& call, Args& args);
Answer harnesses(Context& ctx, const Invocation& call, Args& args);
Answer current_harness(Context& ctx, const Invocation& call, Args& args);
// The answer is the status of the newly chosen agent, in the same form as harness_status gives, so
// no second call is needed.
Answer set_harness(Context& ctx, const Invocation& call, Args& args);
Answer models(Context& ctx, const Invocation& call, Args& args);
Answer set_model(Context& ctx, const Invocation& call, Args& args);

// sign_in_cmds.cpp
Answer sign_in(Context& ctx, const Invocation& call, Args& args);
Answer cancel_sign_in(Context& ctx, const Invocation& call, Args& args);
Answer vibe_openrouter(Context& ctx, const Invocation& call, Args& args);
Answer vibe_local(Context& ctx, const Invocation& call, Args& args);

// stream_cmds.cpp
Answer stream_items(Context& ctx, const Invocation& call, Args& args);
Answer clear_old_conversations(Context& ctx, const Invocation& call, Args& args);
Answer set_topics(Context& ctx, const Invocation& call, Args& args);
Answer delete_note(Context& ctx, const Invocation& call, Args& args);
Answer topics_overview(Context& ctx, const Invocation& call, Args& args);
Answer topic_detail(Context& ctx, const Invocation& call, Args& args);
Answer all_files(Context& ctx, const Invocation& call, Args& args);

// document_cmds.cpp
Answer read_doc(Context& ctx, const Invocation& call, Args& args);
Answer open_doc(Context& ctx, const Invocation& call, Args& args);
Answer create_page(Context& ctx, const Invocation& call, Args& args);
Answer link_page(Context& ctx, const Invocation& call, Args& args);
Answer unlink_source(Context& ctx, const Invocation& call, Args& args);
Answer delete_file(Context& ctx, const Invocation& call, Args& args);
Answer add_attachment(Context& ctx, const Invocation& call, Args& args);

// artifact_cmds.cpp
Answer read_artifact(Context& ctx, const Invocation& call, Args& args);
Answer artifact_meta(Context& ctx, const Invocation& call, Args& args);
Answer export_artifact(Context& ctx, const Invocation& call, Args& args);
Answer prepare_artifact_capture(Context& ctx, const Invocation& call, Args& args);
// Takes a scene besides the path and always makes a PowerPoint file, so it has no "format"
// argument.
Answer export_artifact_scene(Context& ctx, const Invocation& call, Args& args);
Answer export_doc(Context& ctx, const Invocation& call, Args& args);
Answer exports_of(Context& ctx, const Invocation& call, Args& args);

// query_cmds.cpp
Answer query_record(Context& ctx, const Invocation& call, Args& args);
Answer stale_queries(Context& ctx, const Invocation& call, Args& args);
Answer rerun_query(Context& ctx, const Invocation& call, Args& args);

// brand_cmds.cpp
Answer set_up_brand(Context& ctx, const Invocation& call, Args& args);
// Lists files under brand/templates ending in .potx, .pptx, .dotx or .docx, in upper or lower
// case; other files there are left out.
Answer brand_templates(Context& ctx, const Invocation& call, Args& args);
// Needs no open vault, and reads the font families on the blocking pool.
Answer installed_fonts(Context& ctx, const Invocation& call, Args& args);
Answer get_settings(Context& ctx, const Invocation& call, Args& args);
// A missing, null or blank key clears the saved one. A key with a space, control character, quote
// or backslash inside is refused. The key is saved before the running tool server hears of it, so
// a failed save leaves the old key in use.
Answer set_pixabay_api_key(Context& ctx, const Invocation& call, Args& args);
Answer open_url(Context& ctx, const Invocation& call, Args& args);

}  // namespace app_core::commands::bodies
