#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "engine/platform/error.h"
#include "engine/proxies/proxy_settings.h"
#include "engine/sources/card_type.h"

namespace ardentwick {

// Why a clip got no proxy. what() is the sentence shown to the user.
class ProxyError : public Error {
 public:
  enum class Kind {
    unsupported,  // the clip cannot be made into a proxy here
    failed,       // making the proxy was tried and went wrong
  };

  static ProxyError unsupported(std::string text);
  static ProxyError failed(std::string text);

  // The fixed sentences; `clip` is named by its last path component.
  static ProxyError cantRead(const std::filesystem::path& clip);          // "Can't read A.MOV"
  static ProxyError noVideo(const std::filesystem::path& clip);           // "A.MOV has no video"
  static ProxyError cantConvertVideo(const std::filesystem::path& clip);  // unsupported
  static ProxyError cantConvertAudio(const std::filesystem::path& clip);  // unsupported
  static ProxyError alreadyExists();                                      // failed
  static ProxyError couldntStartWriting();                                // failed
  static ProxyError couldntReadClip();                                    // failed
  static ProxyError couldntWriteProxy();                                  // failed
  static ProxyError couldntFinishProxy();                                 // failed
  // A clip the reader helper could not read, and why in the application's words (`why`: "the
  // file is damaged", ...): "Can't read A.MOV: <why>" (unsupported) before the proxy was begun,
  // "Couldn't read the clip: <why>" (failed) after.
  static ProxyError cantRead(const std::filesystem::path& clip, std::string_view why);
  static ProxyError couldntReadClip(std::string_view why);

  Kind kind() const noexcept { return m_kind; }
  const std::string& text() const noexcept { return m_text; }
  // The raw text behind the failure (a decoder's message), for the log only; not compared.
  const std::string& detail() const noexcept { return m_detail; }
  ProxyError detailed(std::string detail) && {
    m_detail = std::move(detail);
    return std::move(*this);
  }

  friend bool operator==(const ProxyError& left, const ProxyError& right) {
    return left.m_kind == right.m_kind && left.m_text == right.m_text;
  }

 private:
  ProxyError(Kind kind, std::string text);

  Kind m_kind;
  std::string m_text;
  std::string m_detail;
};

// Turns one clip into one proxy movie, and holds the rules every proxy step shares: which files
// of a copied card are clips, where a clip's proxy goes and how large its picture is.
class ProxyMaker {
 public:
  using Progress = std::function<void(double)>;

  // What a part file's name ends with: ".C0001.mov.qovapart" beside "C0001.mov".
  static constexpr std::string_view kPartExtension = ".qovapart";

  ProxyMaker(ProxyScale scale, ProxyCodec codec) : m_scale(scale), m_codec(codec) {}

  ProxyScale scale() const { return m_scale; }
  ProxyCodec codec() const { return m_codec; }

  // Run once just before the finished part file is moved into place; empty unless a caller
  // sets it (tests do).
  std::function<void()> beforeRename;

  // Makes the proxy of `source` at `destination`: a QuickTime movie written to the hidden part
  // file beside it (partFile), forced to disk and moved into place without ever replacing a
  // file. Either the proxy is there when this returns, or nothing this call wrote is left
  // (folders it made stay). `progress` is called on the caller's thread only, with the newest
  // fraction min(0.99, max(0, f)) while working and exactly 1.0 once the proxy is in place;
  // never after make returns. A stop on `stop` ends the work promptly with Cancelled.
  // Throws ProxyError, Cancelled, or PosixError when the folder or part file cannot be made.
  void make(const std::filesystem::path& source, const std::filesystem::path& destination,
            const Progress& progress, std::stop_token stop = {}) const;

  // The hidden part file a proxy is written to: "." + its name + ".qovapart", beside it.
  static std::filesystem::path partFile(const std::filesystem::path& destination);

  // A picture size in pixels.
  struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
  };

  // The clips below the card folder, each spelled as `cardRoot` exactly as given followed by
  // its path below it, sorted by canonical path order. Nothing for families that get no proxies
  // (the disk is not touched). The folder is walked at its real place; links inside it are not
  // followed; junk and "._" names are pruned, and so is M4ROOT/SUB on Sony cards. A clip is a
  // regular file whose extension, in any letter case, is mp4, mov, mxf or mts. Throws
  // PosixError on the first failure; nothing partial is returned.
  static std::vector<std::filesystem::path> candidates(const std::filesystem::path& cardRoot,
                                                       CardType cardType);

  // The clip's path below `cardRoot` placed under `proxyCardRoot`, its extension replaced by
  // ".mov"; only its own name when the clip does not lie below `cardRoot`. Touches no file.
  // Two clips that differ only in the extension share this name: ProxyPlanner::clips assigns
  // each clip of a card its own.
  static std::filesystem::path proxyURL(const std::filesystem::path& clip,
                                        const std::filesystem::path& cardRoot,
                                        const std::filesystem::path& proxyCardRoot);

  // The components of `path` below `folder` (both standardized, compared as exact text), or
  // the last component of `path` alone when it does not lie below `folder`.
  static std::vector<std::string> relativeComponents(const std::filesystem::path& path,
                                                     const std::filesystem::path& folder);

  // The name without its extension (the text from the last ".") and with ".mov" added.
  static std::string movieName(const std::string& name);

  // The proxy's picture: each dimension made positive, scaled, rounded half away from zero to
  // an even number of at least 2; for H.264 then shrunk, keeping the aspect ratio, to at most
  // 4096 on the long side and 2304 on the short side. Nothing when a dimension is not finite or
  // beyond the 64-bit range once scaled: such a track cannot be converted.
  static std::optional<Size> outputSize(Size natural, ProxyScale scale, ProxyCodec codec);

 private:
  ProxyScale m_scale;
  ProxyCodec m_codec;
};

}  // namespace ardentwick
