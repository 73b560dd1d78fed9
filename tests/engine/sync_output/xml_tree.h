#pragma once

#include <expat.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sync_output/xml_writer.h"

namespace ardentwick::testing {

// Reads a document back with expat into elements, so tests look at what a parser sees. Throws
// std::runtime_error with expat's message when the document is not well formed.
inline XmlElement parseXml(std::string_view bytes) {
  struct State {
    std::vector<XmlElement> stack;
    XmlElement root;
  } state;
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                      XML_ParserFree);
  XML_SetUserData(parser.get(), &state);
  XML_SetElementHandler(
      parser.get(),
      [](void* data, const XML_Char* name, const XML_Char** attributes) {
        auto* state = static_cast<State*>(data);
        XmlElement element;
        element.name = name;
        for (int i = 0; attributes[i] != nullptr; i += 2) {
          element.attributes[attributes[i]] = attributes[i + 1];
        }
        state->stack.push_back(std::move(element));
      },
      [](void* data, const XML_Char*) {
        auto* state = static_cast<State*>(data);
        XmlElement done = std::move(state->stack.back());
        state->stack.pop_back();
        // Pretty-printing puts white space between child elements; it is not text.
        if (!done.children.empty()) done.text.clear();
        if (state->stack.empty()) {
          state->root = std::move(done);
        } else {
          state->stack.back().children.push_back(std::move(done));
        }
      });
  XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int length) {
    auto* state = static_cast<State*>(data);
    if (!state->stack.empty()) state->stack.back().text.append(text, static_cast<size_t>(length));
  });
  if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) !=
      XML_STATUS_OK) {
    throw std::runtime_error(std::string(XML_ErrorString(XML_GetErrorCode(parser.get()))) +
                             " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())));
  }
  return state.root;
}

// The first child with this name, or nullptr.
inline const XmlElement* child(const XmlElement& parent, std::string_view name) {
  for (const XmlElement& element : parent.children) {
    if (element.name == name) return &element;
  }
  return nullptr;
}

// Every child with this name, in order.
inline std::vector<const XmlElement*> children(const XmlElement& parent, std::string_view name) {
  std::vector<const XmlElement*> found;
  for (const XmlElement& element : parent.children) {
    if (element.name == name) found.push_back(&element);
  }
  return found;
}

// The text of the child with this name; empty when there is none.
inline std::string childText(const XmlElement& parent, std::string_view name) {
  const XmlElement* found = child(parent, name);
  return found != nullptr ? found->text : std::string();
}

}  // namespace ardentwick::testing
