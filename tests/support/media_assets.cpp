/*
 * Serves media assets as bearer-protected routes on AuthRoutes and builds the demo's assets. add
 * stores the asset in the shared State under its mutex and registers a route whose handler holds
 * the State by shared pointer; at each request the handler looks the asset up again, checks the
 * query's conversation_id and purpose, counts the fetch and answers with the stored bytes. Because
 * the lookup happens at request time, adding the same id again changes what the route already
 * serves. fetches reads the counter under the same mutex.
 */
#include "media_assets.hpp"

#include <optional>
#include <vector>

namespace tamzo::testing {
namespace {

// The value of `name` in a query of identifiers ("a=b&c=d"); identifiers
// need no percent-decoding.
std::optional<std::string> query_value(const std::optional<std::string>& query, std::string_view name) {
  // No query, or no pair named `name`, gives nothing; a pair without "=" is skipped and the first
  // matching pair wins, so "purpose=x&conversation_id=c" with name "conversation_id" gives "c".
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const auto pair = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    const auto equals = pair.find('=');
    if (equals != std::string_view::npos && pair.substr(0, equals) == name) return std::string(pair.substr(equals + 1));
  }
  return std::nullopt;
}

Reply not_found() { return Reply::json(404, R"({"error":"not_found"})"); }

// A one-page PDF showing one line of text, with a correct cross-reference
// table so that any viewer opens it without repairing it.
std::string demo_pdf() {
  const std::string stream = "BT /F1 24 Tf 72 720 Td (Tamzo demo attachment) Tj ET";
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    // Each object's byte offset is taken before the object is appended, since the cross-reference
    // table must point at its "N 0 obj" line.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // The table has one entry more than there are objects because entry 0 is the free-list head;
  // with five objects the line reads "0 6".
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto offset : offsets) {
    std::string number = std::to_string(offset);
    // Each offset is written as ten zero-padded digits, so an offset of 9 becomes "0000000009",
    // followed by the generation and "n".
    pdf += std::string(10 - number.size(), '0') + number + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A 16 by 16 square in the brand's blue.
constexpr std::string_view demo_png(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10"
    "\x08\x02\x00\x00\x00\x90\x91\x68\x36\x00\x00\x00\x16\x49\x44\x41\x54\x78\xDA\x63\xD0\xCE\xD9"
    "\x40\x12\x62\x18\xD5\x30\xAA\x61\xF8\x6A\x00\x00\x53\x5C\x47\x10\xB9\x99\xF2\xA6\x00\x00\x00\x00"
    "\x49\x45\x4E\x44\xAE\x42\x60\x82",
    79);

}  // namespace

std::string MediaAssets::binary_path(std::string_view asset_id) {
  return "/v1/media/assets/" + std::string(asset_id) + "/binary";
}

void MediaAssets::add(const std::string& asset_id, Asset asset) {
  {
    std::lock_guard lock(state_->mutex);
    // insert_or_assign replaces an earlier asset of the same id; the bytes move into one shared
    // string that every answer for this asset reuses.
    state_->assets.insert_or_assign(asset_id, Stored{std::move(asset.conversation_id), std::move(asset.content_type),
                                                     std::make_shared<const std::string>(std::move(asset.bytes))});
  }
  auth_.bearer_route("GET", binary_path(asset_id), [state = state_, asset_id](const RecordedRequest& request) {
    std::lock_guard lock(state->mutex);
    const auto found = state->assets.find(asset_id);
    if (found == state->assets.end()) return not_found();
    // An asset is visible only inside its own conversation.
    if (query_value(request.query, "conversation_id") != found->second.conversation_id) return not_found();
    if (query_value(request.query, "purpose") != "message_attachment")
      return Reply::json(400, R"({"error":"invalid_request"})");
    // Only answers that actually send the bytes are counted; the 404 and 400 answers above leave
    // the counter unchanged.
    ++state->fetches[asset_id];
    return Reply::shared(200, found->second.content_type, found->second.bytes);
  });
}

std::size_t MediaAssets::fetches(std::string_view asset_id) const {
  std::lock_guard lock(state_->mutex);
  const auto found = state_->fetches.find(asset_id);
  // An asset never fetched, or never added, counts as 0.
  return found == state_->fetches.end() ? 0 : found->second;
}

void add_demo_assets(MediaAssets& assets) {
  assets.add("demo-welcome-pdf", {"demo-notes", "application/pdf", demo_pdf()});
  assets.add("demo-square-png", {"demo-notes", "image/png", std::string(demo_png)});
  assets.add("demo-readme-txt", {"demo-notes", "text/plain",
                                 "Привет! Это вложение демо-шлюза Тамзо.\nHello from the Tamzo demo gateway.\n"});
}

}  // namespace tamzo::testing
