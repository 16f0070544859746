/*
 * Reads embedded HTML and JavaScript assets as plain text, without a parser, to learn which
 * modules and subresources a document loads. `static_imports` picks specifiers out of import and
 * export statements, `resolve_module_path` turns a relative specifier into an absolute asset path,
 * and `document_modules` follows module script tags depth first through those imports.
 * `document_subresources` collects stylesheet links and classic scripts instead. References not
 * found in the asset table, or with the wrong MIME type, are skipped.
 */
#include "shell/module_graph.hpp"

#include <algorithm>
#include <set>

namespace tamzo::shell {
namespace {

// A view over the asset's bytes, with no copy: it is valid only while the asset is.
std::string_view text_of(const Asset& asset) {
  return {reinterpret_cast<const char*>(asset.bytes.data()), asset.bytes.size()};
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The quoted text starting at `at` (a ' or "), or empty.
std::string quoted_at(std::string_view text, std::size_t at) {
  // An unclosed quote gives empty text, just as an empty quoted text does.
  if (at >= text.size() || (text[at] != '"' && text[at] != '\'')) return {};
  const auto end = text.find(text[at], at + 1);
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(at + 1, end - at - 1));
}

// The value of attribute `name` inside one tag's text, or empty.
std::string attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // A match at the start of the tag text, or glued to a preceding character (as "type" inside
    // "data-type"), is not the attribute.
    if (at == 0 || !is_space(tag[at - 1])) continue;
    std::size_t next = at + name.size();
    // Only `name=` directly followed by a quote counts: for `<script type="module" src="./a.js"`
    // and "src", the '=' follows the name and "./a.js" is returned.
    if (next < tag.size() && tag[next] == '=') return quoted_at(tag, next + 1);
  }
  return {};
}

}  // namespace

// Only statements whose keyword starts a line, in its first column, are read.
std::vector<std::string> static_imports(std::string_view source) {
  std::vector<std::string> found;
  bool in_block_comment = false;
  std::size_t line_start = 0;
  while (line_start < source.size()) {
    std::size_t line_end = source.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = source.size();
    std::string_view line = source.substr(line_start, line_end - line_start);
    const std::size_t next_line = line_end + 1;
    if (in_block_comment) {
      const auto close = line.find("*/");
      in_block_comment = close == std::string_view::npos;
      line_start = next_line;
      continue;
    }
    const bool is_import = line.starts_with("import ") || line.starts_with("import{") || line.starts_with("import\"") ||
                           line.starts_with("import'");
    const bool is_export = line.starts_with("export ") || line.starts_with("export{") || line.starts_with("export*");
    if (line.starts_with("/*")) {
      in_block_comment = line.find("*/", 2) == std::string_view::npos;
    } else if (is_import || is_export) {
      // The statement may span lines up to its specifier, the first quoted
      // text after the keyword: right after it for a bare import, else after
      // the word "from". Its closing quote ends the statement.
      const std::size_t clause_start = line_start + 6;
      const std::size_t quote = source.find_first_of("\"'", clause_start);
      if (quote != std::string_view::npos) {
        std::string_view clause = source.substr(clause_start, quote - clause_start);
        while (!clause.empty() && is_space(clause.back())) clause.remove_suffix(1);
        const bool bare = is_import && clause.find_first_not_of(" \t\r\n") == std::string_view::npos;
        // For `import { a } from "./a.js"` the clause is "{ a } from", and the character before
        // "from" is a space; `export*from` has '*' there.
        const bool after_from = clause.size() > 4 && clause.ends_with("from") &&
                                (is_space(clause[clause.size() - 5]) || clause[clause.size() - 5] == '}' ||
                                 clause[clause.size() - 5] == '*');
        // A quoted text ends on its own line.
        const char ends[] = {source[quote], '\n', '\0'};
        const auto close = source.find_first_of(ends, quote + 1);
        // A semicolon before the quote means the statement ended before any specifier, so the
        // quote belongs to other code.
        if ((bare || after_from) && clause.find(';') == std::string_view::npos && close != std::string_view::npos &&
            source[close] == source[quote]) {
          // An empty specifier is not recorded, but the statement is still consumed.
          if (close > quote + 1) found.emplace_back(source.substr(quote + 1, close - quote - 1));
          const auto close_line_end = source.find('\n', close);
          // Scanning resumes on the line after the closing quote, so anything after it on the same
          // line is not read.
          line_start = close_line_end == std::string_view::npos ? source.size() : close_line_end + 1;
          continue;
        }
      }
    }
    line_start = next_line;
  }
  return found;
}

// For importer "/app/main.js" and "../lib/x.js", the folder "/app/" gives [app], ".." removes it,
// and the result is "/lib/x.js". Absolute or bare specifiers, and ".." above the root, give empty.
std::string resolve_module_path(std::string_view importer_path, std::string_view specifier) {
  if (!specifier.starts_with("./") && !specifier.starts_with("../")) return {};
  std::vector<std::string> parts;
  // The importer's folder.
  std::string_view folder = importer_path.substr(0, importer_path.rfind('/') + 1);
  for (std::string_view rest : {folder, specifier}) {
    while (!rest.empty()) {
      const auto slash = rest.find('/');
      std::string_view part = rest.substr(0, slash);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (parts.empty()) return {};
        parts.pop_back();
        continue;
      }
      parts.emplace_back(part);
    }
  }
  std::string path;
  for (const auto& part : parts) path += "/" + part;
  return path;
}

// Each module comes before the modules it imports.
std::vector<std::string> document_modules(const AssetTable& assets, std::string_view document_path) {
  std::vector<std::string> order;
  const Asset* document = assets.find(document_path);
  if (document == nullptr) return order;
  std::set<std::string, std::less<>> seen;
  // Depth first, in the order the document and each module name them.
  auto visit = [&](auto& self, const std::string& path) -> void {
    const Asset* module = assets.find(path);
    // `seen` ends import cycles and keeps each module once, at its first place.
    if (module == nullptr || module->mime_type != "text/javascript" || !seen.insert(path).second) return;
    order.push_back(path);
    for (const auto& specifier : static_imports(text_of(*module))) {
      std::string imported = resolve_module_path(path, specifier);
      if (!imported.empty()) self(self, imported);
    }
  };
  const std::string_view html = text_of(*document);
  for (std::size_t at = html.find("<script"); at != std::string_view::npos; at = html.find("<script", at + 1)) {
    const auto close = html.find('>', at);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, close - at);
    // Only scripts with `type="module"` and a relative `src` start a walk; an inline module has no
    // src and resolves to empty.
    if (attribute(tag, "type") != "module") continue;
    std::string path = resolve_module_path(document_path, attribute(tag, "src"));
    if (!path.empty()) visit(visit, path);
  }
  return order;
}

std::vector<Subresource> document_subresources(const AssetTable& assets, std::string_view document_path) {
  std::vector<Subresource> found;
  const Asset* document = assets.find(document_path);
  if (document == nullptr) return found;
  const std::string_view html = text_of(*document);
  auto add = [&](const std::string& reference, std::string_view kind, std::string_view type) {
    std::string path = resolve_module_path(document_path, reference);
    const Asset* asset = path.empty() ? nullptr : assets.find(path);
    if (asset == nullptr || asset->mime_type != type) return;
    // A resource named twice keeps its first place only.
    if (std::any_of(found.begin(), found.end(), [&](const Subresource& s) { return s.path == path; })) return;
    found.push_back({std::move(path), kind});
  };
  for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
    const auto close = html.find('>', at);
    if (close == std::string_view::npos) break;
    const std::string_view tag = html.substr(at, close - at);
    // The space check keeps tags such as "<linkx" from counting as links.
    if (tag.starts_with("<link") && tag.size() > 5 && is_space(tag[5]) && attribute(tag, "rel") == "stylesheet") {
      add(attribute(tag, "href"), "style", "text/css");
    } else if (tag.starts_with("<script") && tag.size() > 7 && is_space(tag[7]) && attribute(tag, "type").empty()) {
      const std::string src = attribute(tag, "src");
      if (!src.empty()) add(src, "script", "text/javascript");
    }
  }
  return found;
}

}  // namespace tamzo::shell
