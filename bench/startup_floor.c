/* The floor for the start-up figures: an empty GTK window of the same size, which reports
 * when it is first drawn. */
#include <gtk/gtk.h>
#include <stdio.h>

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
    static gboolean reported = FALSE;
    (void)widget; (void)cr; (void)data;
    if (!reported) {
        reported = TRUE;
        fprintf(stderr, "floor: ready\n");
        fflush(stderr);
    }
    return FALSE;
}

int main(int argc, char **argv) {
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect_after(window, "draw", G_CALLBACK(on_draw), NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
