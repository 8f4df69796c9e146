#include "window.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "bridge.hpp"
#include "common/base64.hpp"
#include "main_queue.hpp"
#include "trace.hpp"
#include "vault_scheme.hpp"

namespace app_shell {
namespace {

constexpr const char* app_id = "dev.tarnwick.stream";
constexpr const char* app_scheme = "lodex";
constexpr const char* app_origin = "lodex://app/";
constexpr const char* page_uri = "lodex://app/index.html";
constexpr int default_width = 810, default_height = 820;
constexpr int min_width = 420, min_height = 480;
// The UI's page background, so no frame is ever white.
constexpr GdkRGBA dark_background{14 / 255.0, 15 / 255.0, 12 / 255.0, 1.0};

template <class T>
void unref(T* p) {
    if (p) g_object_unref(p);
}

struct Shell;

class QueueSink final : public EventSink {
public:
    explicit QueueSink(Shell& shell) : shell_(shell) {}
    void emit(std::string_view event, std::string payload_json) override;

private:
    Shell& shell_;
};

struct Shell {
    const Context& context;
    const Options& options;
    CommandHost& host;
    std::shared_ptr<MainQueue> queue = MainQueue::create();
    QueueSink sink{*this};
    GtkApplication* app = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    bool exited = false;
    // Reads of vault images run on worker threads and may outlive this shell and its host.
    std::shared_ptr<vault_scheme::HostGate> vault_gate = std::make_shared<vault_scheme::HostGate>(host);
    const std::string page_key = bridge::new_key();

    // The vault a launch named, until the page asks for it: a refusal, the open vault, or a
    // folder the page is still to open. Launches after the page asked reach it as events.
    struct Launch {
        std::uint64_t id = 0;
        std::string path;
        std::optional<std::string> vault;  // the opened vault's information, as JSON
        std::optional<std::string> error;  // why it was not opened
        bool opening = false;
    };
    std::optional<Launch> launch{};
    std::uint64_t launches = 0;
    std::vector<Reply> launch_asked{};
    bool page_asked = false;

    void deliver(const std::string& event, const std::string& payload) {
        if (!view) return;
        auto script = bridge::deliver_script(event, payload);
        if (script.empty()) {
            std::fprintf(stderr, "lodex: dropped a %s event whose payload is not JSON\n", event.c_str());
            return;
        }
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
    }
};

void QueueSink::emit(std::string_view event, std::string payload_json) {
    Shell* shell = &shell_;
    shell_.queue->post([shell, e = std::string(event), p = std::move(payload_json)] { shell->deliver(e, p); });
}

// ---- the app scheme: the embedded web UI under its policy -------------------------------------

GInputStream* stream_of(std::string bytes) {
    auto* held = new std::string(std::move(bytes));
    GBytes* b = g_bytes_new_with_free_func(
        held->data(), held->size(), [](void* p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* s = g_memory_input_stream_new_from_bytes(b);
    g_bytes_unref(b);
    return s;
}

void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const char* policy) {
    gsize size = body.size();
    GInputStream* stream = stream_of(std::move(body));
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    if (!content_type.empty()) webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    if (policy) {
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Security-Policy", policy);
        webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
    const assets::Asset* asset = nullptr;
    if (uri && g_strcmp0(g_uri_get_host(uri), "app") == 0) asset = shell->context.site.find(g_uri_get_path(uri));
    if (uri) g_uri_unref(uri);
    if (!asset) {
        finish(request, 404, "", "", nullptr);
        return;
    }
    finish(request, 200, asset->content_type, asset->body, shell->context.policy.c_str());
}

// ---- the vault scheme: resolved and read off the main loop --------------------------------------

// What a read takes to its worker thread: nothing of the shell but the shared gate.
struct VaultRead {
    std::shared_ptr<vault_scheme::HostGate> gate;
    std::string uri;
};

void on_vault_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    auto* read = new VaultRead{shell->vault_gate, uri ? uri : ""};
    GTask* task = g_task_new(
        request, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            auto* response = static_cast<vault_scheme::Response*>(g_task_propagate_pointer(G_TASK(result), nullptr));
            finish(WEBKIT_URI_SCHEME_REQUEST(source), response->status, response->content_type,
                   std::move(response->body), nullptr);
            delete response;
        },
        nullptr);
    g_task_set_task_data(task, read, [](gpointer p) { delete static_cast<VaultRead*>(p); });
    g_task_run_in_thread(task, [](GTask* t, gpointer, gpointer task_data, GCancellable*) {
        auto* read = static_cast<VaultRead*>(task_data);
        auto* response = new vault_scheme::Response(read->gate->answer(read->uri));
        g_task_return_pointer(t, response, [](gpointer p) { delete static_cast<vault_scheme::Response*>(p); });
    });
    g_object_unref(task);
}

// ---- the page's calls -----------------------------------------------------------------------------

// Every byte of the string: a C string would end at a NUL the page put inside it, and a name
// cut there could be another command's.
std::string string_of(JSCValue* v) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    if (!bytes) return {};
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string out(data ? data : "", data ? size : 0);
    g_bytes_unref(bytes);
    return out;
}

nlohmann::json json_of(JSCValue* v) {
    if (!v || jsc_value_is_undefined(v)) return nlohmann::json::object();
    char* text = jsc_value_to_json(v, 0);
    if (!text) return nlohmann::json::object();
    auto j = nlohmann::json::parse(text, nullptr, false);
    g_free(text);
    return j.is_discarded() ? nlohmann::json::object() : j;
}

Reply reply_for(Shell& shell, WebKitScriptMessageReply* reply, JSCContext* js) {
    webkit_script_message_reply_ref(reply);
    g_object_ref(js);
    std::weak_ptr<MainQueue> weak = shell.queue;
    return Reply([weak, reply, js](Answer answer) {
        auto queue = weak.lock();
        if (!queue) return;  // the application has ended
        queue->post([reply, js, text = bridge::answer_text(answer)] {
            static bool first = true;
            if (std::exchange(first, false)) trace::mark("first command answered");
            JSCValue* v = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    });
}

void open_folder_dialog(Shell& shell, const bridge::FolderDialog& args, Reply reply) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        args.title.c_str(), GTK_WINDOW(shell.window), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    auto* held = new Reply(std::move(reply));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
            auto* reply = static_cast<Reply*>(data);
            std::string answer = "null";
            if (response == GTK_RESPONSE_ACCEPT) {
                if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    answer = nlohmann::json(std::string(path))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    g_free(path);
                }
            }
            reply->succeed(answer);
            g_object_unref(d);
        }),
        held, [](gpointer data, GClosure*) { delete static_cast<Reply*>(data); }, G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// ---- the vault a launch names --------------------------------------------------------------------

std::string json_text(const nlohmann::json& j) {
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// {path, vault, error}: the vault opened, the sentence that refused it, or neither when the page
// is to open it.
nlohmann::json launch_json(const Shell::Launch& l) {
    nlohmann::json j{{"path", l.path}, {"vault", nullptr}, {"error", nullptr}};
    if (l.vault) {
        auto info = nlohmann::json::parse(*l.vault, nullptr, false);
        if (!info.is_discarded()) j["vault"] = std::move(info);
    }
    if (l.error) j["error"] = *l.error;
    return j;
}

// Answers the page's question once the launch's vault is settled. A refusal stays for a page
// that loads again, which would otherwise reopen the last vault in its place, until the page
// opens a folder itself; a vault opened is told once, later pages find it open.
void answer_launch(Shell& shell) {
    if (shell.launch_asked.empty() || (shell.launch && shell.launch->opening)) return;
    const std::string text = shell.launch ? json_text(launch_json(*shell.launch)) : "null";
    for (auto& reply : shell.launch_asked) reply.succeed(text);
    shell.launch_asked.clear();
    if (shell.launch && !shell.launch->error) shell.launch.reset();
}

// The first launch's vault, opened while the page loads.
void open_startup_vault(Shell& shell) {
    if (!shell.options.vault) return;
    auto folder = launch_folder(*shell.options.vault);
    Shell::Launch l;
    l.id = ++shell.launches;
    l.path = folder ? *folder : *shell.options.vault;
    if (!folder) {
        l.error = folder.error();
        shell.launch = std::move(l);
        return;
    }
    l.opening = true;
    shell.launch = l;
    Invocation call;
    call.name = "open_vault";
    call.payload = nlohmann::json{{"path", *folder}};
    std::weak_ptr<MainQueue> weak = shell.queue;
    Shell* at = &shell;
    call.reply = Reply([weak, at, id = l.id](Answer answer) {
        if (auto queue = weak.lock())
            queue->post([at, id, answer = std::move(answer)] {
                if (!at->launch || at->launch->id != id) return;  // a later launch took its place
                at->launch->opening = false;
                if (answer)
                    at->launch->vault = *answer;
                else
                    at->launch->error = answer.error();
                answer_launch(*at);
            });
    });
    if (!shell.host.handle(call)) call.reply.fail(bridge::not_found(call.name));
}

// A later launch's vault: the page opens it, as its own folder choice would, and shows a
// refusal; before the page asked, it waits for the page's question.
void hand_over_vault(Shell& shell, const std::string& given) {
    auto folder = launch_folder(given);
    Shell::Launch l;
    l.id = ++shell.launches;
    l.path = folder ? *folder : given;
    if (!folder) l.error = folder.error();
    if (shell.page_asked)
        shell.deliver(bridge::launch_event, json_text(launch_json(l)));
    else
        shell.launch = std::move(l);
}

gboolean on_page_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* js_reply, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    Invocation call;
    call.reply = reply_for(shell, js_reply, jsc_value_get_context(message));
    if (!jsc_value_is_object(message)) {
        call.reply.fail("the call is not an object");
        return TRUE;
    }
    // Only the bridge in the main frame knows the key; any other frame can post to the handler.
    JSCValue* key = jsc_value_object_get_property(message, "key");
    const bool keyed = jsc_value_is_string(key) && bridge::from_page(string_of(key), shell.page_key);
    g_object_unref(key);
    if (!keyed) {
        call.reply.fail(bridge::not_from_page);
        return TRUE;
    }
    JSCValue* name = jsc_value_object_get_property(message, "cmd");
    call.name = jsc_value_is_string(name) ? string_of(name) : "";
    g_object_unref(name);

    JSCValue* headers = jsc_value_object_get_property(message, "headers");
    auto h = json_of(headers);
    g_object_unref(headers);
    if (h.is_object())
        for (auto& [k, v] : h.items())
            if (v.is_string()) call.headers[k] = v.get<std::string>();

    // Typed arrays lose their type on the way; bytes travel as Base64 text.
    JSCValue* body = jsc_value_object_get_property(message, "body64");
    if (jsc_value_is_string(body)) {
        auto bytes = common::base64::decode(string_of(body));
        if (!bytes) {
            g_object_unref(body);
            call.reply.fail("the call's body is not Base64");
            return TRUE;
        }
        call.payload = std::move(*bytes);
    } else {
        JSCValue* args = jsc_value_object_get_property(message, "args");
        call.payload = json_of(args);
        g_object_unref(args);
    }
    g_object_unref(body);

    switch (bridge::route(call.name)) {
        case bridge::Route::FolderDialog:
            if (auto args = bridge::folder_dialog_args(call.payload))
                open_folder_dialog(shell, *args, call.reply);
            else
                call.reply.fail(args.error());
            break;
        case bridge::Route::SetWindowTitle:
            if (auto title = bridge::window_title_args(call.payload)) {
                gtk_window_set_title(GTK_WINDOW(shell.window), title->c_str());
                call.reply.succeed("null");
            } else {
                call.reply.fail(title.error());
            }
            break;
        case bridge::Route::Launch:
            shell.page_asked = true;
            shell.launch_asked.push_back(call.reply);
            answer_launch(shell);
            break;
        case bridge::Route::Refused:
            call.reply.fail(bridge::not_found(call.name));
            break;
        case bridge::Route::Command:
            if (call.name == "open_vault" && shell.launch && !shell.launch->opening) shell.launch.reset();
            if (!shell.host.handle(call)) call.reply.fail(bridge::not_found(call.name));
            break;
    }
    return TRUE;
}

// ---- the view --------------------------------------------------------------------------------------

bool allowed_navigation(const char* uri) {
    if (!uri) return false;
    // Frames the page builds from strings load as about:srcdoc or about:blank.
    return g_str_has_prefix(uri, app_origin) || std::strcmp(uri, "about:blank") == 0 ||
           std::strcmp(uri, "about:srcdoc") == 0;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (allowed_navigation(uri))
                webkit_policy_decision_use(decision);
            else
                webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            // Links open through the core's own command, never in a second window.
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Keep the editing items; page navigation and reloading would lose the UI's state.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* l = items; l; l = l->next) {
        auto* item = static_cast<WebKitContextMenuItem*>(l->data);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
            case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
            case WEBKIT_CONTEXT_MENU_ACTION_STOP:
            case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
            case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
            case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
                webkit_context_menu_remove(menu, item);
                break;
            default:
                break;
        }
    }
    g_list_free(items);
    return FALSE;
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

// The page's own first contentful paint, from its paint timing.
constexpr const char* first_paint_probe = R"JS(
  const at = (e) => performance.timeOrigin + e.startTime;
  const seen = performance.getEntriesByName('first-contentful-paint')[0];
  if (seen) return at(seen);
  return await new Promise((resolve) => new PerformanceObserver((list, observer) => {
    const e = list.getEntriesByName('first-contentful-paint')[0];
    if (e) { observer.disconnect(); resolve(at(e)); }
  }).observe({ type: 'paint', buffered: true }));
)JS";

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A page loading afresh asks again before it hears of later launches.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Shell*>(data)->page_asked = false;
    // The navigation policy lets about:blank and about:srcdoc through for the page's own frames,
    // since it can't tell a frame from the top level; this signal is the top level's alone, which
    // never leaves the app: such a load is stopped, or replaced by the app if it got that far.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        if (!uri || !g_str_has_prefix(uri, app_origin)) {
            if (event == WEBKIT_LOAD_STARTED)
                webkit_web_view_stop_loading(view);
            else
                webkit_web_view_load_uri(view, page_uri);
        }
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED || !trace::enabled()) return;
    static bool first = true;
    if (!std::exchange(first, false)) return;
    trace::mark("page loaded");
    webkit_web_view_call_async_javascript_function(
        view, first_paint_probe, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
            JSCValue* v =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
            if (v && jsc_value_is_number(v)) trace::mark("first paint", jsc_value_to_double(v));
            if (v) g_object_unref(v);
        },
        nullptr);
}

std::string data_dir(const char* base) { return std::string(base) + "/" + app_id; }

WebKitWebContext* make_context(Shell& shell) {
    std::string data = data_dir(g_get_user_data_dir()) + "/webview";
    std::string cache = data_dir(g_get_user_cache_dir()) + "/webview";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                        "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_register_uri_scheme(ctx, app_scheme, on_app_request, &shell, nullptr);
    webkit_web_context_register_uri_scheme(ctx, "vault", on_vault_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    for (const char* scheme : {app_scheme, "vault"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
    if (shell.options.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "lodex");
                             webkit_application_info_set_version(info, 0, 3, 0);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) {
                                                  return GTK_WIDGET(static_cast<Shell*>(data)->view);
                                              }),
                                              data);
                         }),
                         &shell);
    }
    return ctx;
}

// The running turn is aborted before the process ends, once, however the application ends.
void end(Shell& shell) {
    if (shell.exited) return;
    shell.exited = true;
    if (shell.window) {
        gtk_widget_hide(shell.window);
        gdk_display_flush(gdk_display_get_default());
    }
    shell.queue->close();
    shell.host.on_exit();
}

WebKitWebView* make_view(Shell& shell) {
    WebKitWebContext* ctx = make_context(shell);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    auto script = bridge::page_script(shell.page_key);
    WebKitUserScript* bridge_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge_script);
    webkit_user_script_unref(bridge_script);
    std::string signal = std::string("script-message-with-reply-received::") + bridge::handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_page_call), &shell);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge::handler_name, nullptr);

#ifdef NDEBUG
    constexpr gboolean developer_extras = FALSE;
#else
    constexpr gboolean developer_extras = TRUE;
#endif
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", developer_extras, "javascript-can-open-windows-automatically", FALSE,
        "enable-back-forward-navigation-gestures", FALSE, "enable-webaudio", FALSE, "enable-webrtc", FALSE,
        "enable-media-stream", FALSE, nullptr);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", content,
                                              "settings", settings, "is-controlled-by-automation",
                                              shell.options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_object_unref(ctx);
    webkit_web_view_set_background_color(view, &dark_background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &shell);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &shell);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &shell);
    // A close asked of the view (by the page, or by the test driver, which may end the process as
    // soon as it has its answer) ends the application at once; the window goes after the answer.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                         end(*static_cast<Shell*>(data));
                         g_idle_add(
                             [](gpointer data) {
                                 auto& shell = *static_cast<Shell*>(data);
                                 if (shell.window) gtk_widget_destroy(shell.window);
                                 return G_SOURCE_REMOVE;
                             },
                             data);
                     }),
                     &shell);
    // A page whose process ended comes back, unless it keeps ending.
    g_signal_connect(view, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                         static gint64 last = 0;
                         gint64 now = g_get_monotonic_time();
                         if (last && now - last < 10 * G_USEC_PER_SEC) {
                             std::fprintf(stderr, "lodex: the page keeps stopping; it is not reloaded\n");
                             return;
                         }
                         last = now;
                         webkit_web_view_load_uri(v, page_uri);
                     }),
                     nullptr);
    return view;
}

// The installed icon theme's icon when there is one, else the icons built into the executable.
void set_icons(GtkWindow* window) {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), app_id)) {
        gtk_window_set_icon_name(window, app_id);
        return;
    }
    GList* list = nullptr;
    for (auto png : assets::window_icons()) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
                list = g_list_append(list, g_object_ref(pixbuf));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    gtk_window_set_icon_list(window, list);
    g_list_free_full(list, g_object_unref);
}

// Every launch's arguments, this process's own first: the first opens the window; a later one,
// handed over by its process, brings the window to the front and opens the vault it names.
int on_command_line(GApplication* app, GApplicationCommandLine* line, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (!g_application_command_line_get_is_remote(line)) {
        g_application_activate(app);
        return 0;
    }
    if (!shell.window || shell.exited) return 0;
    gtk_window_present(GTK_WINDOW(shell.window));
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(line, &argc);
    const gchar* cwd = g_application_command_line_get_cwd(line);
    // The launching process resolved its folder already; its current folder is only for one
    // that did not, never this process's own.
    Options launched = parse_options(std::span<char* const>(argv, static_cast<std::size_t>(argc)),
                                     cwd ? std::filesystem::path(cwd) : std::filesystem::path());
    g_strfreev(argv);
    if (launched.vault) hand_over_vault(shell, *launched.vault);
    return 0;
}

void on_activate(GtkApplication* app, gpointer data) {
    auto& shell = *static_cast<Shell*>(data);
    if (shell.window) {
        gtk_window_present(GTK_WINDOW(shell.window));
        return;
    }
    shell.window = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(shell.window);
    gtk_window_set_title(window, "lodex");
    gtk_window_set_default_size(window, default_width, default_height);
    GdkGeometry geometry{};
    geometry.min_width = min_width;
    geometry.min_height = min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    set_icons(window);
    g_signal_connect(shell.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         auto& shell = *static_cast<Shell*>(data);
                         shell.window = nullptr;
                         shell.view = nullptr;
                     }),
                     &shell);

    shell.view = make_view(shell);
    gtk_container_add(GTK_CONTAINER(shell.window), GTK_WIDGET(shell.view));
    open_startup_vault(shell);
    webkit_web_view_load_uri(shell.view, page_uri);
    gtk_widget_show_all(shell.window);
    gtk_widget_grab_focus(GTK_WIDGET(shell.view));
    trace::mark("window shown");
}

}  // namespace

int run_window(const Context& context, const Options& options, CommandHost& host, std::span<char* const> args) {
    Shell shell{context, options, host};
    g_set_prgname("lodex");
    g_set_application_name("lodex");
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

    // Unique on the session bus under the application id; without a session bus each launch
    // runs on its own.
    shell.app = gtk_application_new(app_id, G_APPLICATION_HANDLES_COMMAND_LINE);
    host.attach(shell.sink);
    g_signal_connect(shell.app, "activate", G_CALLBACK(on_activate), &shell);
    g_signal_connect(shell.app, "command-line", G_CALLBACK(on_command_line), &shell);
    g_signal_connect(shell.app, "shutdown",
                     G_CALLBACK(+[](GApplication*, gpointer data) { end(*static_cast<Shell*>(data)); }), &shell);

    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer data) {
                         g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app));
                     }),
                     &shell);
    g_action_map_add_action(G_ACTION_MAP(shell.app), G_ACTION(quit));
    g_object_unref(quit);
    const char* quit_keys[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(shell.app, "app.quit", quit_keys);

    auto on_signal = +[](gpointer data) -> gboolean {
        g_application_quit(G_APPLICATION(static_cast<Shell*>(data)->app));
        return G_SOURCE_CONTINUE;
    };
    guint term = g_unix_signal_add(SIGTERM, on_signal, &shell);
    guint intr = g_unix_signal_add(SIGINT, on_signal, &shell);
    guint hup = g_unix_signal_add(SIGHUP, on_signal, &shell);

    // The arguments travel to the running window; with no options of its own declared, the
    // application leaves them all as they are.
    std::vector<char*> argv(args.begin(), args.end());
    if (argv.empty()) argv.push_back(const_cast<char*>("lodex"));
    argv.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(shell.app), static_cast<int>(argv.size() - 1), argv.data());
    end(shell);
    // The host outlives this call only briefly: resolutions still running finish with it, and
    // later ones never reach it.
    shell.vault_gate->close();
    g_source_remove(term);
    g_source_remove(intr);
    g_source_remove(hup);
    g_object_unref(shell.app);
    return status;
}

}  // namespace app_shell
