// The native dialogs (file choosers, messages and questions) and the URL opener.
#include "util/json_writer.hpp"
#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {
namespace {

// One open dialog's caller, answered when the dialog closes.
struct DialogJob {
    runtime::Reply answer;
    // In a file dialog, makes the answer an array of paths even when only one was chosen.
    bool multiple;
};

}  // namespace


// Returns before the user has chosen; the response handler answers later with null for a cancelled
// dialog, one path, or an array of paths when several may be chosen. Saving ignores "multiple" and
// "directory". Under automation a queued answer is used up first, and may replace the dialog
// altogether.
void GtkShell::Impl::file_dialog(bool saving, const nlohmann::json& args, const runtime::Reply& answer) {
    bool multiple = !saving && args.value("multiple", false);
    bool directory = !saving && args.value("directory", false);
    auto& queued = saving ? save_answers : open_answers;
    if (options.automation) {
        // Under automation nobody is there to answer a real dialog: fail at once instead.
        if (queued.empty()) {
            answer.err(std::string("no answer queued for the ") + (saving ? "save-file" : "open-file") + " dialog");
            return;
        }
        DialogAnswer next = queued.front();
        queued.pop_front();
        // An answer with show set goes on to open the real dialog, and its path is not used.
        if (!next.show) {
            if (!next.path) {
                answer.ok("null");
            } else {
                // Keeps the shape the real dialog gives: with multiple set, "/tmp/a.sql" is
                // answered as an array with one element.
                answer.ok(multiple ? "[" + json_string(*next.path) + "]" : json_string(*next.path));
            }
            return;
        }
    }
    std::string title = args.value("title", std::string(saving ? "Save File" : "Open File"));
    GtkFileChooserAction action = saving      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    // The reference made here is held until the response handler drops it; nothing else in this
    // method releases the dialog.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(window), action, saving ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (args.contains("filters") && args["filters"].is_array()) {
        for (const auto& f : args["filters"]) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            std::string name = f.value("name", std::string());
            if (!name.empty()) gtk_file_filter_set_name(filter, name.c_str());
            if (f.contains("extensions") && f["extensions"].is_array()) {
                for (const auto& ext : f["extensions"]) {
                    // Extensions come without the dot: "sql" becomes the pattern "*.sql".
                    if (ext.is_string()) gtk_file_filter_add_pattern(filter, ("*." + ext.get<std::string>()).c_str());
                }
            }
            // The new filter's reference is floating and the chooser takes it over, so it is not
            // released here.
            gtk_file_chooser_add_filter(chooser, filter);
        }
    }
    if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
        std::string path = args["defaultPath"].get<std::string>();
        bool absolute = g_path_is_absolute(path.c_str());
        // An existing folder becomes the starting folder, whether opening or saving.
        if (absolute && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else if (saving) {
            // When saving, the path is split because the file need not exist yet: "/tmp/out.sql"
            // sets the folder "/tmp" and the name "out.sql", while a relative "out.sql" sets only
            // the name.
            char* base = g_path_get_basename(path.c_str());
            if (absolute) {
                char* dir = g_path_get_dirname(path.c_str());
                gtk_file_chooser_set_current_folder(chooser, dir);
                g_free(dir);
            }
            gtk_file_chooser_set_current_name(chooser, base);
            // Both path parts are newly allocated by GLib and have to be freed here.
            g_free(base);
        } else if (absolute) {
            // A relative default path has no effect when opening.
            gtk_file_chooser_set_filename(chooser, path.c_str());
        }
    }
    // Lives on the heap because this method returns while the dialog is still open; the response
    // handler deletes it.
    auto* job = new DialogJob{answer, multiple};
    g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                         auto* job = static_cast<DialogJob*>(data);
                         GtkFileChooser* c = GTK_FILE_CHOOSER(d);
                         // Closing the dialog counts as cancelling, since only the accept button
                         // gives this response.
                         if (response != GTK_RESPONSE_ACCEPT) {
                             job->answer.ok("null");
                         } else if (job->multiple) {
                             JsonWriter w;
                             w.begin_array();
                             GSList* files = gtk_file_chooser_get_filenames(c);
                             for (GSList* l = files; l; l = l->next) w.string(static_cast<char*>(l->data));
                             // The list and each name in it belong to the caller, so both are
                             // freed.
                             g_slist_free_full(files, g_free);
                             w.end_array();
                             job->answer.ok(w.take());
                         } else {
                             char* name = gtk_file_chooser_get_filename(c);
                             // The chooser gives no name when the choice has no local path; the
                             // page then gets null, as for a cancel.
                             job->answer.ok(name ? json_string(name) : "null");
                             g_free(name);
                         }
                         delete job;
                         g_object_unref(d);
                     }),
                     job);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// The operation picks the buttons and the form of the answer: "dialog.message" has one button and
// answers null, "dialog.ask" offers Yes and No, and any other operation OK and Cancel, both
// answering true or false. As with the file dialogs, the answer comes from the response handler
// after this method has returned.
void GtkShell::Impl::message_dialog(const std::string& op, const nlohmann::json& args, const runtime::Reply& answer) {
    std::string message = args.value("message", std::string());
    std::string title = args.value("title", context->package.product_name);
    std::string kind = args.value("kind", std::string("info"));
    // A warning or error kind wins over the operation; any other kind, "info" included, shows a
    // question icon unless the operation is "dialog.message".
    GtkMessageType type = kind == "warning" ? GTK_MESSAGE_WARNING
                          : kind == "error" ? GTK_MESSAGE_ERROR
                                            : (op == "dialog.message" ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION);
    // The text goes in as an argument to "%s", so a percent sign in it is not read as a format.
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(window), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                          message.c_str());
    gtk_window_set_title(GTK_WINDOW(d), title.c_str());
    if (op == "dialog.message") {
        gtk_dialog_add_button(GTK_DIALOG(d), args.value("okLabel", std::string("_OK")).c_str(), GTK_RESPONSE_OK);
    } else {
        bool ask = op == "dialog.ask";
        gtk_dialog_add_button(GTK_DIALOG(d),
                              args.value("cancelLabel", std::string(ask ? "_No" : "_Cancel")).c_str(),
                              GTK_RESPONSE_CANCEL);
        gtk_dialog_add_button(GTK_DIALOG(d), args.value("okLabel", std::string(ask ? "_Yes" : "_OK")).c_str(),
                              GTK_RESPONSE_OK);
    }
    // Enter then confirms, in questions too.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
    // Closing a question without pressing a button gives a response other than GTK_RESPONSE_OK, so
    // it answers false.
    auto* job = new DialogJob{answer, op != "dialog.message"};
    g_signal_connect(d, "response", G_CALLBACK(+[](GtkDialog* dlg, gint response, gpointer data) {
                         auto* job = static_cast<DialogJob*>(data);
                         // `multiple` stands for "answers a yes/no question" here.
                         job->answer.ok(job->multiple ? (response == GTK_RESPONSE_OK ? "true" : "false") : "null");
                         delete job;
                         // A GtkDialog stays open after a response, so the handler has to destroy
                         // it.
                         gtk_widget_destroy(GTK_WIDGET(dlg));
                     }),
                     job);
    gtk_widget_show(d);
}

// The scope is checked here and not in launch_uri, so it does not govern the folders that
// reveal_item opens through the same call.
void GtkShell::Impl::open_url(const nlohmann::json& args, const runtime::Reply& answer) {
    std::string url = text_arg(args, "url", "opener.open_url");
    if (!context->permissions.url_in_opener_scope(url)) {
        answer.err("the opener may not open " + url);
        return;
    }
    launch_uri(url, answer);
}

// Opens the folder that holds an existing item, and nothing else: were the "folder" a file,
// this would open files, which the grants do not allow.
void GtkShell::Impl::reveal_item(const std::string& path, const runtime::Reply& answer) {
    if (!g_path_is_absolute(path.c_str())) {
        answer.err("cannot reveal " + path + ": not an absolute path");
        return;
    }
    GFile* file = g_file_new_for_path(path.c_str());
    // Null for the root folder, which has no parent; that case ends in the "not in a folder" error
    // below.
    GFile* parent = g_file_get_parent(file);
    if (!g_file_query_exists(file, nullptr)) {
        answer.err("cannot reveal " + path + ": no such item");
    } else if (!parent ||
               g_file_query_file_type(parent, G_FILE_QUERY_INFO_NONE, nullptr) != G_FILE_TYPE_DIRECTORY) {
        answer.err("cannot reveal " + path + ": it is not in a folder");
    } else {
        // Built from the parent, never from the item: for "/tmp/x/a.sql" the folder "/tmp/x" is
        // opened.
        char* uri = g_file_get_uri(parent);
        launch_uri(uri, answer);
        g_free(uri);
    }
    if (parent) g_object_unref(parent);
    g_object_unref(file);
}

// An ok answer says that the launch succeeded, not that the started program could show the
// address.
void GtkShell::Impl::launch_uri(const std::string& uri, const runtime::Reply& answer) {
    GError* err = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        answer.ok("null");
    } else {
        // The conditional yields a std::string, so the message is already copied when the error is
        // freed.
        answer.err(err ? err->message : "cannot open " + uri);
        if (err) g_error_free(err);
    }
}

}  // namespace tavrino::shell
