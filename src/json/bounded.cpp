#include "json/bounded.hpp"

#include <vector>

namespace tamzo::json {
namespace {

template <class BasicJson>
class BoundedDomBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;

  BoundedDomBuilder(BasicJson& root, ParseOptions options) : root_(root), options_(options) {}

  bool null() { return put(BasicJson(nullptr)); }
  bool boolean(bool v) { return put(BasicJson(v)); }
  bool number_integer(number_integer_t v) { return put(BasicJson(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(BasicJson(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(BasicJson(v)); }
  bool string(string_t& v) { return put(BasicJson(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(BasicJson::object()); }
  bool start_array(std::size_t) { return open(BasicJson::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    BasicJson& object = *stack_.back();
    if (options_.refuse_duplicate_keys && object.contains(k)) {
      return fail("duplicate key");
    }
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  BasicJson* place(BasicJson value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    BasicJson& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    BasicJson& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  bool put(BasicJson value) {
    place(std::move(value));
    return true;
  }

  bool open(BasicJson container) {
    if (stack_.size() >= options_.max_depth) return fail("nested too deeply");
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  BasicJson& root_;
  ParseOptions options_;
  std::vector<BasicJson*> stack_;
  string_t key_;
  std::string error_;
};

}  // namespace

template <class BasicJson>
std::optional<BasicJson> parse(std::string_view text, ParseOptions options, std::string* error) {
  BasicJson root;
  BoundedDomBuilder<BasicJson> builder(root, options);
  bool ok = false;
  try {
    ok = BasicJson::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) {
    if (error) *error = builder.error().empty() ? "invalid JSON" : builder.error();
    return std::nullopt;
  }
  return root;
}

template std::optional<Json> parse<Json>(std::string_view, ParseOptions, std::string*);
template std::optional<OrderedJson> parse<OrderedJson>(std::string_view, ParseOptions, std::string*);

std::string write(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tamzo::json
