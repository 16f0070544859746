#pragma once

#include <string>
#include <string_view>

namespace tamzo {

namespace shell {
class Window;
}

// The page the main window opens.
inline const std::string local_document_url = "tamzo://localhost/index.html";

// True exactly for URLs on the shell's own origin for embedded files: its
// scheme, host "localhost", no port, no user name and no password. Path, query
// and fragment do not matter. Anything that does not parse is not local.
bool is_local_document(std::string_view url);

// The window labelled "main" whose web view shows the local document: the one
// caller native services answer. A URL that cannot be read counts as foreign.
bool is_local_main_window(const shell::Window& window);

}  // namespace tamzo
