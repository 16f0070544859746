/*
 * Decodes a GatewayRequest, or an Operation alone, from a parsed JSON value. The same templates
 * serve both json::Json and json::OrderedJson. request_of chooses between the object form and the
 * five-element array form. Each form fills a default GatewayRequest through the per-field readers,
 * which return a fault as text and success as empty text. The first fault met ends decoding, and
 * its text becomes the DecodeResult failure, prefixed by field_error with the field's name.
 */
#include "gateway/operation/request.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/refusal_text.hpp"

namespace tamzo::gateway::operation {
namespace {

constexpr std::string_view record = "struct GatewayRequest";
constexpr std::size_t field_count = 5;

// Example: field_error("query", problem) gives "field `query` of struct GatewayRequest: " followed
// by the problem text.
std::string field_error(std::string_view field, std::string_view problem) {
  return "field `" + std::string(field) + "` of " + std::string(record) + ": " + std::string(problem);
}

template <class AnyJson>
std::string invalid_type(const AnyJson& value, std::string_view expected) {
  return "invalid type: " + json::type_name(value) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name) {
  return "unknown variant " + json::shown_text(name) + ", expected one of the 52 operation names";
}

template <class AnyJson>
DecodeResult<Operation> operation_of(const AnyJson& value) {
  if (value.is_string()) {
    const auto& name = value.template get_ref<const std::string&>();
    if (auto operation = operation_from_name(name)) return *operation;
    return DecodeResult<Operation>::failure(unknown_variant(name));
  }
  if (value.is_object()) {
    if (value.size() != 1)
      return DecodeResult<Operation>::failure("invalid value: map of " + std::to_string(value.size()) +
                                              " entries, expected a map with a single key");
    const auto entry = value.begin();
    const auto operation = operation_from_name(entry.key());
    if (!operation) return DecodeResult<Operation>::failure(unknown_variant(entry.key()));
    if (!entry.value().is_null()) return DecodeResult<Operation>::failure(invalid_type(entry.value(), "unit variant"));
    return *operation;
  }
  return DecodeResult<Operation>::failure(invalid_type(value, "enum Operation"));
}

// Decoders of the fields; each returns an empty text on success. The page's
// arguments arrive as ordered values and the record keeps generic ones:
// `json::Json(value)` converts a member without a copy of the whole request.
template <class AnyJson>
std::string read_operation(const AnyJson& value, Operation& out) {
  auto decoded = operation_of(value);
  if (!decoded) return field_error("operation", decoded.error());
  out = *decoded;
  return {};
}

template <class AnyJson>
std::string read_object(std::string_view field, const AnyJson& value, json::Json& out) {
  if (!value.is_object()) return field_error(field, invalid_type(value, "a map"));
  out = json::Json(value);
  return {};
}

template <class AnyJson>
std::string read_body(const AnyJson& value, std::optional<json::Json>& out) {
  // A null clears the field, so it reads the same as a missing member; params and query, by
  // contrast, admit no null.
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_object()) return field_error("body", invalid_type(value, "a map or null"));
  out = json::Json(value);
  return {};
}

template <class AnyJson>
std::string read_remember(const AnyJson& value, std::optional<bool>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  if (!value.is_boolean()) return field_error("remember", invalid_type(value, "a boolean or null"));
  out = value.template get<bool>();
  return {};
}

template <class AnyJson>
DecodeResult<GatewayRequest> from_object(const AnyJson& object) {
  // Fields are read in the order of their names, whatever order the page
  // wrote them in, so that a request with two faults is refused for the same
  // one either way.
  std::vector<std::pair<std::string_view, const AnyJson*>> members;
  // The keys are string_views into the object's own keys and the values are pointers into it, so
  // object must outlive members, which it does within this call.
  members.reserve(object.size());
  for (auto member = object.begin(); member != object.end(); ++member)
    members.emplace_back(member.key(), &member.value());
  // Sorted order is body, operation, params, query, remember; if body and params are both bad, the
  // body fault is the one reported.
  std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  GatewayRequest request;
  // Only operation is required: when their members are missing, params and query keep their empty
  // objects, and body and remember stay absent.
  bool have_operation = false;
  for (const auto& [key, value] : members) {
    std::string failure;
    if (key == "operation") {
      failure = read_operation(*value, request.operation);
      have_operation = true;
    } else if (key == "params") {
      failure = read_object("params", *value, request.params);
    } else if (key == "query") {
      failure = read_object("query", *value, request.query);
    } else if (key == "body") {
      failure = read_body(*value, request.body);
    } else if (key == "remember") {
      failure = read_remember(*value, request.remember);
    } else {
      // An unknown key is refused as soon as sorted order reaches it, so it hides faults in keys
      // that sort after it.
      failure = "unknown field " + json::shown_text(key) +
                ", expected one of `operation`, `params`, `query`, `body`, `remember` in " + std::string(record);
    }
    if (!failure.empty()) return DecodeResult<GatewayRequest>::failure(std::move(failure));
  }
  // Checked after the loop, so a bad member that is present is reported before a missing
  // operation.
  if (!have_operation)
    return DecodeResult<GatewayRequest>::failure("missing field `operation` in " + std::string(record));
  return request;
}

template <class AnyJson>
DecodeResult<GatewayRequest> from_array(const AnyJson& array) {
  // The array form is positional (operation, params, query, body, remember), and its length must
  // be exactly five even when body and remember are null.
  if (array.size() != field_count)
    return DecodeResult<GatewayRequest>::failure("invalid length " + std::to_string(array.size()) + ", expected " +
                                                 std::string(record) + " with 5 elements");
  GatewayRequest request;
  // Each reader runs only while no failure is recorded, so the fault at the earliest position is
  // the one reported.
  std::string failure = read_operation(array[0], request.operation);
  if (failure.empty()) failure = read_object("params", array[1], request.params);
  if (failure.empty()) failure = read_object("query", array[2], request.query);
  if (failure.empty()) failure = read_body(array[3], request.body);
  if (failure.empty()) failure = read_remember(array[4], request.remember);
  if (!failure.empty()) return DecodeResult<GatewayRequest>::failure(std::move(failure));
  return request;
}

template <class AnyJson>
DecodeResult<GatewayRequest> request_of(const AnyJson& value) {
  if (value.is_object()) return from_object(value);
  if (value.is_array()) return from_array(value);
  // Strings, numbers, booleans and null are refused as not being struct GatewayRequest.
  return DecodeResult<GatewayRequest>::failure(invalid_type(value, std::string(record)));
}

}  // namespace

DecodeResult<Operation> decode_operation(const json::Json& value) { return operation_of(value); }

DecodeResult<GatewayRequest> GatewayRequest::from_json(const json::Json& value) { return request_of(value); }

// Reads the page's ordered arguments in place; from_object sorts the keys anyway, so member order
// does not change which fault is reported.
DecodeResult<GatewayRequest> GatewayRequest::from_json(const json::OrderedJson& value) { return request_of(value); }

}  // namespace tamzo::gateway::operation
