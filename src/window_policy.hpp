#pragma once

#include <string>
#include <string_view>

namespace tamzo {

// The page the main window opens.
inline const std::string local_document_url = "tamzo://localhost/index.html";

// True exactly for URLs on the shell's own origin for embedded files: its
// scheme, host "localhost", no port, no user name and no password. Path, query
// and fragment do not matter. Anything that does not parse is not local.
bool is_local_document(std::string_view url);

}  // namespace tamzo
