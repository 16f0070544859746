/*
 * Tests the module-graph scanner: which import and re-export specifiers a script names statically,
 * how a specifier resolves against its importer's path, and which modules and subresources a
 * document pulls in from an in-memory asset table. Each test runs a table of cases and tags any
 * failure with the case's name or inputs. The table helper keeps every file's bytes alive for the
 * whole run, since an AssetTable only borrows them.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "shell/module_graph.hpp"

namespace tamzo::shell {
namespace {

using Paths = std::vector<std::string>;

// Only top-level import and export-from lines count. A dynamic import(), a JSDoc type import, a
// line or block comment, an indented line, a quote left open to the end of its line, and a "from"
// that is not its own word all yield nothing. A "from" inside a specifier or inside a longer word
// does not break the scan.
TEST(ModuleGraph, FindsStaticImportsOnly) {
  struct Case {
    const char* name;
    const char* source;
    Paths imports;
  };
  const Case cases[] = {
      {"named_and_namespace", "import { a } from \"./a.js\";\nimport * as b from './b.js';\n", {"./a.js", "./b.js"}},
      {"over_several_lines", "import {\n  a,\n  b,\n} from \"../x/c.js\";\nconst d = 1;\n", {"../x/c.js"}},
      {"bare_and_reexport",
       "import \"./side.js\";\nexport { e } from \"./e.js\";\nexport const f = 1;\n",
       {"./side.js", "./e.js"}},
      {"dynamic_import_is_not_static", "const w = import(\"./w.js\");\n  import(\"./x.js\");\n", {}},
      {"type_comments_are_not_imports",
       "/** @typedef {import(\"./t.js\").T} T */\n// import { a } from \"./a.js\";\n",
       {}},
      {"block_comment_lines", "/*\nimport { a } from \"./a.js\";\n*/\nimport { b } from \"./b.js\";\n", {"./b.js"}},
      {"indented_is_not_top_level", "if (x) {\n  import { a } from \"./a.js\";\n}\n", {}},
      {"unterminated_quote", "import { a } from \"./a.js\n", {}},
      {"quote_closed_on_a_later_line", "import { a } from \"./a.js\nimport { b } from \"./b.js\";\n", {"./b.js"}},
      {"without_semicolons",
       "import { a } from \"./a.js\"\nimport \"./side.js\"\nexport * from './e.js'\n"
       "const s = 'x';\n",
       {"./a.js", "./side.js", "./e.js"}},
      {"from_inside_the_specifier",
       "import { a } from \"./from.js\";\nimport \"./x/from\";\n",
       {"./from.js", "./x/from"}},
      {"from_as_part_of_a_word",
       "import { fromage } from \"./cheese.js\";\nimport{x}from\"./x.js\";\n",
       {"./cheese.js", "./x.js"}},
      {"from_not_a_separate_word", "import { a } wasfrom \"./a.js\";\nexport { b };\nconst c = \"./c.js\";\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(static_imports(c.source), c.imports) << c.name;
}

// An empty string marks a specifier left unresolved: one climbing above the root, an absolute path
// or a bare name; a ".." inside a path is folded, so "./c/../d.js" from "/a/b.js" gives "/a/d.js".
TEST(ModuleGraph, ResolvesRelativeSpecifiers) {
  struct Case {
    const char* importer;
    const char* specifier;
    const char* path;
  };
  const Case cases[] = {
      {"/index.html", "./messenger/app.js", "/messenger/app.js"},
      {"/messenger/app.js", "./auth.js", "/messenger/auth.js"},
      {"/messenger/thread.js", "../integrations/media.js", "/integrations/media.js"},
      {"/messenger/app.js", "../../outside.js", ""},
      {"/messenger/app.js", "/absolute.js", ""},
      {"/messenger/app.js", "bare-name", ""},
      {"/a/b.js", "./c/../d.js", "/a/d.js"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_module_path(c.importer, c.specifier), c.path) << c.importer << " " << c.specifier;
  }
}

AssetTable table(const std::map<std::string, std::pair<std::string, std::string>>& files) {
  // Static so the strings outlive the returned table, and a deque because pushing onto it never
  // moves earlier elements, whose data pointers the assets hold.
  static std::deque<std::string> kept;  // the table borrows its bytes
  std::map<std::string, Asset, std::less<>> entries;
  for (const auto& [path, file] : files) {
    kept.push_back(file.second);
    const std::string& bytes = kept.back();
    // The first of each pair picks the media type: "js" and "css" map to their own types, and
    // anything else is treated as HTML.
    const char* type = file.first == "js" ? "text/javascript" : file.first == "css" ? "text/css" : "text/html";
    entries.emplace(path, Asset{type, {reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}});
  }
  return AssetTable(std::move(entries));
}

TEST(ModuleGraph, DocumentModulesFollowTheStaticGraphOnce) {
  const AssetTable assets = table({
      {"/index.html",
       {"html", "<script src=\"./classic.js\"></script>\n<script type=\"module\" src=\"./m/app.js\"></script>"}},
      {"/classic.js", {"js", "import { x } from \"./never.js\";\n"}},
      {"/m/app.js", {"js", "import { a } from \"./a.js\";\nimport { b } from \"./b.js\";\nimport(\"./late.js\");\n"}},
      {"/m/a.js", {"js", "import { b } from \"./b.js\";\nimport { c } from \"../c.js\";\n"}},
      {"/m/b.js", {"js", "import { a } from \"./a.js\";\nimport { gone } from \"./missing.js\";\n"}},
      {"/c.js", {"js", "export const c = 1;\n"}},
      {"/m/late.js", {"js", "export const late = 1;\n"}},
  });
  // Depth first, each once (a and b import each other), the classic script,
  // the dynamic import and a file the table lacks left out.
  EXPECT_EQ(document_modules(assets, "/index.html"), (Paths{"/m/app.js", "/m/a.js", "/m/b.js", "/c.js"}));
  // A document absent from the table yields no modules rather than a failure.
  EXPECT_EQ(document_modules(assets, "/missing.html"), Paths{});
}

// In the expected list, style.css first appears under an icon link, so only its first stylesheet
// link places it, and its repeats add nothing; "./sub/../late.css" resolves to "/late.css", while
// "./theme.js" as a stylesheet and "./style.css" as a script are of the wrong type.
TEST(ModuleGraph, DocumentSubresourcesAreItsStylesheetsAndClassicScripts) {
  using Found = std::vector<Subresource>;
  const AssetTable assets = table({
      {"/index.html",
       {"html",
        "<link rel=\"icon\" href=\"./style.css\">\n<script src=\"./theme.js\"></script>\n"
        "<link rel=\"stylesheet\" href=\"./style.css\">\n<link rel=\"stylesheet\" href=\"./style.css\">\n"
        "<link rel=\"stylesheet\" href=\"./missing.css\">\n<link rel=\"stylesheet\" href=\"./theme.js\">\n"
        "<script type=\"module\" src=\"./app.js\"></script>\n<scripts src=\"./other.js\">\n"
        "<script src=\"https://elsewhere.example/x.js\"></script>\n<script>inline()</script>\n"
        "<script src=\"./style.css\"></script>\n<link rel=\"stylesheet\" href=\"./sub/../late.css\">"}},
      {"/theme.js", {"js", ""}},
      {"/app.js", {"js", ""}},
      {"/other.js", {"js", ""}},
      {"/style.css", {"css", "body {}"}},
      {"/late.css", {"css", "p {}"}},
  });
  // In document order, each once; a link of another kind, a module, an inline
  // script, another origin, a missing file and a file of the wrong type left out.
  EXPECT_EQ(document_subresources(assets, "/index.html"),
            (Found{{"/theme.js", "script"}, {"/style.css", "style"}, {"/late.css", "style"}}));
  EXPECT_EQ(document_subresources(assets, "/missing.html"), Found{});
}

}  // namespace
}  // namespace tamzo::shell
