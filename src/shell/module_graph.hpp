#pragma once

// The static module graph of a served document, so that the shell can name
// every module the document will need in the document's own answer and the
// web view fetches them at once instead of one import depth at a time.

#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace tamzo::shell {

// The specifiers of a module's static imports ("import ... from 'x'",
// "import 'x'", "export ... from 'x'" at the start of a line), in order.
// Dynamic imports ("import(") and anything inside comments are not imports.
std::vector<std::string> static_imports(std::string_view module_source);

// A relative specifier ("./x.js", "../y/x.js") resolved against the path of
// the importing file; empty when it is not relative or leaves the root.
std::string resolve_module_path(std::string_view importer_path, std::string_view specifier);

// The module scripts of the HTML document at `document_path` and, depth
// first, every module of the table they import statically: what the document
// needs before its first module runs. Each path once; paths not in the table
// are left out.
std::vector<std::string> document_modules(const AssetTable& assets, std::string_view document_path);

// A file that the HTML document at a path loads before it can show or run
// anything: its stylesheets ("style") and its classic scripts ("script").
struct Subresource {
  std::string path;
  std::string_view kind;
  bool operator==(const Subresource&) const = default;
};

// The stylesheets (<link rel="stylesheet" href>) and classic scripts
// (<script src> without type="module") of the document at `document_path`, in
// document order, each once; paths not in the table, or served as another
// type, are left out.
std::vector<Subresource> document_subresources(const AssetTable& assets, std::string_view document_path);

}  // namespace tamzo::shell
