#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <functional>
#include <string>

namespace ardentwick {

// A random identity for things listed while a project is open (sources, queued halves).
class Uuid {
 public:
  // The nil identity, all zero; random() makes a fresh one.
  Uuid() = default;

  // A version 4 identity from the system's random source.
  static Uuid random();
  // The identity with these 16 bytes, in order (a digest, a stored identity).
  static Uuid fromBytes(const std::array<unsigned char, 16>& bytes);

  // Upper-case hexadecimal in 8-4-4-4-12 groups, for logs.
  std::string text() const;

  const std::array<unsigned char, 16>& bytes() const { return m_bytes; }

  friend bool operator==(const Uuid&, const Uuid&) = default;
  friend std::strong_ordering operator<=>(const Uuid&, const Uuid&) = default;

 private:
  std::array<unsigned char, 16> m_bytes{};
};

}  // namespace ardentwick

template <>
struct std::hash<ardentwick::Uuid> {
  size_t operator()(const ardentwick::Uuid& id) const noexcept;
};
