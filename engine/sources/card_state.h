#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace ardentwick {

// The copy state of one card half as the offload queue publishes it.
struct CardState {
  // Holds a slot and copies; bytes count what was written to all drives together.
  struct Copying {
    double fraction = 0;
    double bytesPerSecond = 0;
    std::int64_t bytesDone = 0;
    std::int64_t bytesTotal = 0;
    friend bool operator==(const Copying&, const Copying&) = default;
  };
  // The copies are being read back.
  struct Verifying {
    double fraction = 0;
    friend bool operator==(const Verifying&, const Verifying&) = default;
  };
  // Ended without every file verified, or stopped.
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Queued {
    friend bool operator==(const Queued&, const Queued&) = default;
  };
  // Every file copied and verified on every destination.
  struct Verified {
    friend bool operator==(const Verified&, const Verified&) = default;
  };

  using Value = std::variant<Copying, Verifying, Failed, Queued, Verified>;

  Value value;

  CardState() : value(Queued{}) {}
  CardState(Copying copying) : value(copying) {}
  CardState(Verifying verifying) : value(verifying) {}
  CardState(Failed failed) : value(std::move(failed)) {}
  CardState(Queued queued) : value(queued) {}
  CardState(Verified verified) : value(verified) {}

  static CardState copying(double fraction, double bytesPerSecond, std::int64_t bytesDone,
                           std::int64_t bytesTotal) {
    return Copying{fraction, bytesPerSecond, bytesDone, bytesTotal};
  }
  static CardState verifying(double fraction) { return Verifying{fraction}; }
  static CardState failed(std::string message) { return Failed{std::move(message)}; }
  static CardState queued() { return Queued{}; }
  static CardState verified() { return Verified{}; }

  friend bool operator==(const CardState&, const CardState&) = default;
};

// For logs and test messages: "copying(0.5, 40, 50, 100)", "failed(Stopped)".
std::string describe(const CardState& state);

}  // namespace ardentwick
