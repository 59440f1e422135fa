/* The reference for the page's start-up figure: a bare WebKitGTK window of the same size showing
 * a static HTML page, which reports once that page is painted (the frame after the first one, as
 * the app's page does). With --software-compositing it draws as the app does on a machine
 * without a usable GPU: no DMA-BUF renderer, no accelerated compositing. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Floor</title>"
    "<style>html,body{height:100%;margin:0;background:#f3f5f7;color:#1f2328;font-family:sans-serif}"
    "main{display:flex;height:100%;align-items:center;justify-content:center}</style></head>"
    "<body><main><h1>Static page</h1></main><script>"
    "requestAnimationFrame(function(){setTimeout(function(){"
    "window.webkit.messageHandlers.ready.postMessage('');},0);});"
    "</script></body></html>";

static void on_ready(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data) {
    static gboolean reported = FALSE;
    (void)manager; (void)result; (void)data;
    if (!reported) {
        reported = TRUE;
        fprintf(stderr, "webkit-floor: ready\n");
        fflush(stderr);
    }
}

int main(int argc, char **argv) {
    gboolean software = argc > 1 && strcmp(argv[1], "--software-compositing") == 0;
    if (software) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    WebKitUserContentManager *manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(on_ready), NULL);
    webkit_user_content_manager_register_script_message_handler(manager, "ready");
    GtkWidget *view = webkit_web_view_new_with_user_content_manager(manager);
    if (software) {
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), PAGE, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
