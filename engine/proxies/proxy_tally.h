#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ardentwick {

// The proxy status of one card as the views show it.
class ProxyState {
 public:
  enum class Kind {
    making,       // proxies are being made, or copied to the backups (then 1.0)
    failed,       // the card got no proxies or not all of them; text() says why
    waiting,      // queued, waiting for its turn
    done,         // every clip has a proxy, or has none to make
    unsupported,  // the clips are to be proxied in an external grading application
  };

  static ProxyState making(double fraction) { return ProxyState(Kind::making, fraction, {}); }
  static ProxyState failed(std::string text) {
    return ProxyState(Kind::failed, 0, std::move(text));
  }
  static ProxyState waiting() { return ProxyState(Kind::waiting, 0, {}); }
  static ProxyState done() { return ProxyState(Kind::done, 0, {}); }
  static ProxyState unsupported() { return ProxyState(Kind::unsupported, 0, {}); }

  Kind kind() const { return m_kind; }
  // The fraction of the whole card while making; 0 otherwise.
  double fraction() const { return m_fraction; }
  // Why a failed card failed; empty otherwise.
  const std::string& text() const { return m_text; }

  friend bool operator==(const ProxyState&, const ProxyState&) = default;

 private:
  ProxyState(Kind kind, double fraction, std::string text)
      : m_kind(kind), m_fraction(fraction), m_text(std::move(text)) {}

  Kind m_kind;
  double m_fraction;
  std::string m_text;
};

// The running counts of one card's proxy work. Changed only through its operations.
struct ProxyTally {
  // A clip whose proxy could not be made: its path below the card folder and why.
  struct ClipFailure {
    std::string clip;
    std::string reason;

    friend bool operator==(const ClipFailure&, const ClipFailure&) = default;
  };

  // How one clip ended.
  class ClipOutcome {
   public:
    enum class Kind { failed, made, unsupported };

    static ClipOutcome failed(std::string clip, std::string reason) {
      return ClipOutcome(Kind::failed, std::move(clip), std::move(reason));
    }
    static ClipOutcome made() { return ClipOutcome(Kind::made, {}, {}); }
    static ClipOutcome unsupported() { return ClipOutcome(Kind::unsupported, {}, {}); }

    Kind kind() const { return m_kind; }
    const std::string& clip() const { return m_clip; }
    const std::string& reason() const { return m_reason; }

    friend bool operator==(const ClipOutcome&, const ClipOutcome&) = default;

   private:
    ClipOutcome(Kind kind, std::string clip, std::string reason)
        : m_kind(kind), m_clip(std::move(clip)), m_reason(std::move(reason)) {}

    Kind m_kind;
    std::string m_clip;
    std::string m_reason;
  };

  std::int64_t clipCount = 0;
  std::int64_t made = 0;         // made now, or found already made
  std::int64_t unsupported = 0;  // clips the transcoder cannot handle
  std::int64_t failed = 0;       // clips whose proxy could not be made
  bool isMirroring = false;
  std::vector<ClipFailure> failures;  // in the order the clips failed
  bool stopped = false;
  double current = 0.0;  // progress of the clip being made, 0 to 1
  std::optional<std::string> mirrorError;
  std::optional<std::string> failure;  // why the whole card failed

  ProxyTally() = default;
  explicit ProxyTally(std::int64_t clipCount) : clipCount(clipCount) {}

  void fail(std::string text) { failure = std::move(text); }
  void stop() { stopped = true; }
  void clipFinished(const ClipOutcome& outcome);
  // Clamped to 0...1; anything not above 0 (NaN too) is 0.
  void clipProgress(double fraction);
  void beginMirror() { isMirroring = true; }
  // The last call wins: nothing clears an earlier error.
  void endMirror(std::optional<std::string> error);

  std::int64_t finished() const { return made + unsupported + failed; }
  ProxyState state() const;

  friend bool operator==(const ProxyTally&, const ProxyTally&) = default;
};

// Status texts of proxy work.
namespace ProxyText {

inline constexpr const char* noMainCopy = "No copy on the main drive";
inline constexpr const char* stopped = "Proxies stopped";
inline constexpr const char* none = "No proxies";

// The one-line status of a card.
std::string summary(const ProxyState& state, const std::optional<ProxyTally>& tally);
// "0 of 1 clip", "3 of 12 clips".
std::string count(const ProxyTally& tally);

}  // namespace ProxyText

namespace ProxyAction {

// Whether a "make proxies" action may be offered: after a failure or a stop, or before any
// state, for a family that gets proxies; never for a card without a copy on the main drive.
bool canMake(const std::optional<ProxyState>& state, bool supportsProxies);

}  // namespace ProxyAction
}  // namespace ardentwick
