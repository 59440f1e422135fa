// The page's files, served from the embedded asset table through the app's own URI scheme.
#include <libsoup/soup.h>

#include "shell/gtk_shell_impl.hpp"

namespace tavrino::shell {
namespace {

// The content type goes out as the response's type and as its header too, so what the web view
// runs by and what the page's scripts see are the same.
void set_content_type(WebKitURISchemeResponse* response, const char* type) {
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
}

// Looks the file up only for a URI on the app's own origin that has a path; otherwise the request
// gets the 404 answer. A damaged asset ends the request with an error instead of a response.
void serve(GtkShell::Impl& shell, WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const UiAsset* asset = nullptr;
    if (uri && is_app_origin(uri) && path) asset = shell.context->assets->find(path);
    // Recorded before the outcome is known, so paths that end in a 404 are listed too;
    // report_served hands the list to the tests.
    if (shell.options.automation) shell.served.emplace_back(path ? path : "");
    GInputStream* stream;
    WebKitURISchemeResponse* response;
    if (!asset) {
        static const char kNotFound[] = "Not Found";
        // The stream reads the static array in place, hence no free function; the size leaves out
        // the closing NUL.
        stream = g_memory_input_stream_new_from_data(kNotFound, sizeof kNotFound - 1, nullptr);
        response = webkit_uri_scheme_response_new(stream, sizeof kNotFound - 1);
        webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        set_content_type(response, "text/plain");
    } else {
        std::string* body;
        // Called from WebKit's C code, so an exception from decompress has to be caught here and
        // turned into a GError.
        try {
            body = new std::string(decompress(*asset));
        } catch (const std::exception& e) {
            GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, e.what());
            webkit_uri_scheme_request_finish_error(request, err);
            g_error_free(err);
            return;
        }
        // The bytes point into the heap string without copying it, and the string is deleted when
        // the last reference to them goes.
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        gsize size = g_bytes_get_size(bytes);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        // The stream holds its own reference, which keeps the body alive while WebKit reads it.
        g_bytes_unref(bytes);
        response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_status(response, 200, "OK");
        set_content_type(response, asset->content_type);
    }
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The request keeps what it still needs, so only the references created here are dropped.
    g_object_unref(response);
    g_object_unref(stream);
}

}  // namespace

void GtkShell::Impl::register_asset_scheme() {
    // The C calls need a NUL-terminated text, which a string_view does not promise.
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(
        web_context, scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) { serve(*static_cast<GtkShell::Impl*>(self), request); },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    // Lets CORS requests be made to this scheme, which WebKit otherwise refuses for schemes it
    // does not know.
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tavrino::shell
