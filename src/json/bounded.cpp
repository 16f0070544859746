#include "json/bounded.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tamzo::json {
namespace {

// Where each member of an ordered object sits, by key. An ordered object is a
// vector whose own lookup is a linear scan, so finding every new key that way
// made a large object quadratic to read; this index keeps it n log n. Made
// only once an object has grown past a handful of members.
template <class Object>
class MemberIndex {
 public:
  explicit MemberIndex(const Object& object) : positions_(ByKey{&object}) {
    for (std::size_t i = 0; i < object.size(); ++i) positions_.insert(i);
  }

  std::optional<std::size_t> find(std::string_view key) const {
    auto it = positions_.find(key);
    if (it == positions_.end()) return std::nullopt;
    return *it;
  }

  void add(std::size_t position) { positions_.insert(position); }

 private:
  // Orders positions by the key stored there; the object is reached through a
  // pointer because its storage moves as it grows.
  struct ByKey {
    using is_transparent = void;
    const Object* object;
    std::string_view key(std::size_t i) const { return (object->begin() + static_cast<std::ptrdiff_t>(i))->first; }
    bool operator()(std::size_t a, std::size_t b) const { return key(a) < key(b); }
    bool operator()(std::size_t a, std::string_view b) const { return key(a) < b; }
    bool operator()(std::string_view a, std::size_t b) const { return a < key(b); }
  };

  std::set<std::size_t, ByKey> positions_;
};

template <class BasicJson>
class BoundedDomBuilder {
 public:
  using number_integer_t = typename BasicJson::number_integer_t;
  using number_unsigned_t = typename BasicJson::number_unsigned_t;
  using number_float_t = typename BasicJson::number_float_t;
  using string_t = typename BasicJson::string_t;
  using binary_t = typename BasicJson::binary_t;
  using object_t = typename BasicJson::object_t;

  // Objects whose keys keep the input order (and whose lookup is linear).
  static constexpr bool ordered = std::is_same_v<BasicJson, OrderedJson>;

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
    Frame& frame = stack_.back();
    bool repeated = false;
    if constexpr (ordered) {
      existing_ = find_member(frame, k);
      repeated = existing_.has_value();
    } else {
      repeated = frame.value->contains(k);
    }
    if (repeated && options_.refuse_duplicate_keys) return fail("duplicate key");
    if (repeated && options_.repeated_keys && !note_repeated(k)) return false;
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
    if (error_.empty()) error_ = "invalid JSON at byte " + std::to_string(position);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  // Members of an ordered object below this count are found by a plain scan.
  static constexpr std::size_t index_from = 16;

  struct Frame {
    BasicJson* value;
    std::unique_ptr<MemberIndex<object_t>> index;
    // The container's key or index in its parent; kept only while repeated
    // keys are being noted.
    string_t name;
  };

  bool fail(std::string why) {
    if (error_.empty()) error_ = std::move(why);
    return false;
  }

  // The member about to be read repeats `key` of the innermost object. Each
  // place repeats the names of every object around it, so a deeply nested,
  // long-named text that repeats many keys would note far more than its own
  // size: past `max_noted_bytes` the text is refused instead.
  bool note_repeated(const string_t& key) {
    std::size_t bytes = key.size() + 1;
    for (std::size_t i = 1; i < stack_.size(); ++i) bytes += stack_[i].name.size() + 1;
    noted_bytes_ += bytes;
    if (noted_bytes_ > max_noted_bytes) return fail("too many repeated keys");
    Pointer place;
    for (std::size_t i = 1; i < stack_.size(); ++i) place /= stack_[i].name;
    place /= key;
    options_.repeated_keys->push_back(std::move(place));
    return true;
  }

  std::optional<std::size_t> find_member(Frame& frame, std::string_view key) {
    if (frame.index) return frame.index->find(key);
    const object_t& members = frame.value->template get_ref<const object_t&>();
    for (std::size_t i = 0; i < members.size(); ++i) {
      if ((members.begin() + static_cast<std::ptrdiff_t>(i))->first == key) return i;
    }
    return std::nullopt;
  }

  BasicJson* place(BasicJson value) {
    if (stack_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Frame& frame = stack_.back();
    BasicJson& parent = *frame.value;
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    if constexpr (ordered) {
      object_t& members = parent.template get_ref<object_t&>();
      // A key given twice keeps its first place and takes the last value.
      if (existing_) {
        auto& slot = (members.begin() + static_cast<std::ptrdiff_t>(*existing_))->second;
        slot = std::move(value);
        return &slot;
      }
      members.emplace_back(std::move(key_), std::move(value));
      if (frame.index) {
        frame.index->add(members.size() - 1);
      } else if (members.size() >= index_from) {
        frame.index = std::make_unique<MemberIndex<object_t>>(members);
      }
      return &members.back().second;
    } else {
      BasicJson& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
  }

  bool put(BasicJson value) {
    place(std::move(value));
    return true;
  }

  bool open(BasicJson container) {
    if (stack_.size() >= options_.max_depth) return fail("nested too deeply");
    string_t name;
    if (options_.repeated_keys && !stack_.empty()) {
      const BasicJson& parent = *stack_.back().value;
      name = parent.is_array() ? std::to_string(parent.size()) : key_;
    }
    stack_.push_back(Frame{place(std::move(container)), nullptr, std::move(name)});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  BasicJson& root_;
  ParseOptions options_;
  std::vector<Frame> stack_;
  string_t key_;
  // The place of the current key when the object already holds it.
  std::optional<std::size_t> existing_;
  // The bytes of the places of repeated keys noted so far.
  static constexpr std::size_t max_noted_bytes = 1'048'576;
  std::size_t noted_bytes_ = 0;
  std::string error_;
};

}  // namespace

template <class BasicJson>
std::optional<BasicJson> parse(std::string_view text, ParseOptions options, std::string* error) {
  // The library takes a NUL byte for the end of its input and would accept
  // whatever follows one. No JSON text holds a raw NUL (inside a string it
  // must be escaped), so one anywhere refuses the text.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    if (error) *error = "invalid JSON at byte " + std::to_string(nul + 1);
    return std::nullopt;
  }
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

std::string write(const Json& value) { return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string write(const OrderedJson& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tamzo::json
