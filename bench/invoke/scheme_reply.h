#pragma once
// What the bench programs' custom schemes share: registering a scheme that pages
// may POST to across origins, and a JSON reply that such a page may read.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

inline void register_call_scheme(WebKitWebContext* context, const char* scheme,
                                 WebKitURISchemeRequestCallback handler) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  webkit_web_context_register_uri_scheme(context, scheme, handler, nullptr, nullptr);
}

// Finishes the request with the JSON in `stream`, `size` bytes long.
inline void reply_json(WebKitURISchemeRequest* request, GInputStream* stream, gint64 size) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}
