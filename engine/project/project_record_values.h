#pragma once

// The values of a project record as its reader decodes them: where a value sits, for the error
// texts, and the checks of its type, each failing as ProjectDecodingError.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/platform/date.h"
#include "engine/project/project_store.h"

namespace ardentwick::ProjectStore::RecordValues {

using json = nlohmann::json;

// Where in the document a value sits, spelled out only for an error text: "records[2].modified".
struct Where {
  const Where* parent = nullptr;
  std::string_view key;  // a member of the parent, or
  size_t index = 0;      // an element of it
  bool isElement = false;

  Where member(std::string_view name) const { return Where{this, name, 0, false}; }
  Where element(size_t at) const { return Where{this, {}, at, true}; }

  std::string text() const {
    if (parent == nullptr) return std::string(key);
    std::string path = parent->text();
    if (isElement) return path + "[" + std::to_string(index) + "]";
    return path.empty() ? std::string(key) : path + "." + std::string(key);
  }
};

inline const Where kDocument{};

// What a present value is, for an error text: "a string", "an array".
std::string found(const json& value);
// A present value of the wrong type: null is a missing value, anything else a mismatch.
[[noreturn]] void mismatch(const json& value, const Where& where, const char* expected);
[[noreturn]] void keyNotFound(std::string_view key, const Where& owner);
// The text, moved out of the value.
std::string text(json& value, const Where& where);
bool booleanOf(const json& value, const Where& where);
std::int64_t integer(const json& value, const Where& where);
Date dateOf(std::string_view written, const Where& where);
Date date(json& value, const Where& where);

// A value's kind, standing in for an array or object whose content is not kept.
inline json kindOnly(json::value_t type) { return json(type); }

// The members of one object the decoder knows, as read: a scalar whole, an array or object
// by its kind only (what an error text needs). A key given twice keeps its last value. Texts
// are kept apart, in strings that keep their room from one object to the next, so that a text
// costs no more than its one copy where it ends up.
template <size_t Count>
class Members {
 public:
  explicit Members(const std::array<std::string_view, Count>& names) : m_names(names) {}

  void setText(size_t slot, const std::string& text) {
    m_texts[slot].assign(text);
    m_isText[slot] = true;
    m_present[slot] = true;
  }
  // The text of a required member; a member that is no text fails as a String would.
  std::string_view text(size_t slot, const Where& owner) {
    const json& value = required(slot, owner);
    if (!m_isText[slot]) mismatch(value, owner.member(m_names[slot]), "String");
    return m_texts[slot];
  }
  // Present and not null.
  bool has(size_t slot) const {
    return m_present[slot] && (m_isText[slot] || !m_values[slot].is_null());
  }

  // The slot of a key, or nothing for a key the decoder ignores.
  std::optional<size_t> slotOf(std::string_view key) const {
    for (size_t slot = 0; slot < Count; ++slot) {
      if (m_names[slot] == key) return slot;
    }
    return std::nullopt;
  }
  void set(size_t slot, json value) {
    m_values[slot] = std::move(value);
    m_isText[slot] = false;
    m_present[slot] = true;
  }
  void clear() { m_present.fill(false); }

  // A text stands in as its kind only: use text() for its value.
  json& required(size_t slot, const Where& owner) {
    if (!m_present[slot]) keyNotFound(m_names[slot], owner);
    if (m_isText[slot]) return m_textKind;
    return m_values[slot];
  }

 private:
  const std::array<std::string_view, Count>& m_names;
  std::array<json, Count> m_values;
  std::array<std::string, Count> m_texts;
  std::array<bool, Count> m_isText{};
  std::array<bool, Count> m_present{};
  json m_textKind = kindOnly(json::value_t::string);
};

}  // namespace ardentwick::ProjectStore::RecordValues
