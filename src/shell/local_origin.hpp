#pragma once

#include <string_view>

namespace tamzo::shell {

// Where the shell serves the embedded files: "tamzo://localhost/<path>".
inline constexpr std::string_view local_scheme = "tamzo";
inline constexpr std::string_view local_host = "localhost";

}  // namespace tamzo::shell
