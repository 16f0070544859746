#pragma once

#include <string_view>

#include <webkit2/webkit2.h>

namespace tamzo::shell::gtk {

class GtkShell;

// Serves the asset table from memory on `context`, every answer carrying the
// content-security policy; a path outside the table answers 404.
void register_local_scheme(WebKitWebContext* context, const GtkShell& shell);

}  // namespace tamzo::shell::gtk
