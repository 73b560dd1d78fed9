/*
 * Wraps libuuid for random generation and printing of a 16-byte identity, and supplies the hash
 * that lets it key unordered containers.
 */
#include "engine/platform/uuid.h"

#include <uuid/uuid.h>

#include <cstring>

namespace ardentwick {

Uuid Uuid::random() {
  Uuid id;
  uuid_t value;
  uuid_generate_random(value);
  std::memcpy(id.m_bytes.data(), value, id.m_bytes.size());
  return id;
}

Uuid Uuid::fromBytes(const std::array<unsigned char, 16>& bytes) {
  Uuid id;
  id.m_bytes = bytes;
  return id;
}

std::string Uuid::text() const {
  uuid_t value;
  std::memcpy(value, m_bytes.data(), m_bytes.size());
  // Holds 36 characters, 32 digits and 4 hyphens, plus the terminating null that
  // uuid_unparse_upper writes.
  char text[37];
  uuid_unparse_upper(value, text);
  return std::string(text);
}

}  // namespace ardentwick

size_t std::hash<ardentwick::Uuid>::operator()(const ardentwick::Uuid& id) const noexcept {
  size_t seed = 0;
  for (unsigned char byte : id.bytes()) seed = seed * 131 + byte;
  return seed;
}
