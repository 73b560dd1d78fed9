#include "engine/proxies/proxy_job.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "engine/platform/error.h"
#include "engine/platform/reader_file.h"
#include "engine/proxies/proxy_maker.h"

namespace ardentwick::ProxyJob {

namespace {

// Replies: 'M' made; 'S' and the shape; 'U' or 'F' and the sentence of an unsupported or
// failed clip, then, after a zero byte, the raw text behind it for the log (may be empty).
constexpr char kMade = 'M';
constexpr char kShape = 'S';
constexpr char kUnsupported = 'U';
constexpr char kFailed = 'F';
constexpr char kProgress = 'P';

std::string errorReply(const ProxyError& error) {
  return (error.kind() == ProxyError::Kind::unsupported ? kUnsupported : kFailed) + error.text() +
         '\0' + error.detail();
}

void throwIfError(std::string_view reply) {
  if (reply.empty()) throw ProxyError::couldntReadClip();
  if (reply[0] != kUnsupported && reply[0] != kFailed) return;
  std::string_view text = reply.substr(1);
  std::string_view detail;
  if (const size_t end = text.find('\0'); end != std::string_view::npos) {
    detail = text.substr(end + 1);
    text = text.substr(0, end);
  }
  ProxyError error = reply[0] == kUnsupported ? ProxyError::unsupported(std::string(text))
                                              : ProxyError::failed(std::string(text));
  throw std::move(error).detailed(std::string(detail));
}

// A copy of a descriptor the helper's loop closes after the job, for a file that closes its own.
int ownCopy(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throw ProxyError::failed(std::strerror(errno));
  return copy;
}

}  // namespace

std::string request(Step step, ProxyScale scale, ProxyCodec codec, std::string_view clipName) {
  std::string bytes;
  bytes += static_cast<char>(step);
  bytes += static_cast<char>('0' + static_cast<int>(scale));
  bytes += static_cast<char>('0' + static_cast<int>(codec));
  bytes += clipName;
  return bytes;
}

ProxyConversion::Shape shapeOrThrow(std::string_view reply) {
  throwIfError(reply);
  ProxyConversion::Shape shape;
  if (reply[0] != kShape ||
      std::sscanf(std::string(reply.substr(1)).c_str(), "%lf %lf %d %d", &shape.seconds,
                  &shape.frameRate, &shape.width, &shape.height) != 4) {
    throw ProxyError::couldntReadClip();
  }
  return shape;
}

void madeOrThrow(std::string_view reply) {
  throwIfError(reply);
  if (reply != std::string_view(&kMade, 1)) throw ProxyError::couldntReadClip();
}

std::string progressMessage(double fraction) {
  char text[32];
  std::snprintf(text, sizeof text, "%c%.6f", kProgress, fraction);
  return text;
}

bool readProgress(std::string_view message, double& fraction) {
  if (message.size() < 2 || message[0] != kProgress) return false;
  const auto [end, error] =
      std::from_chars(message.data() + 1, message.data() + message.size(), fraction);
  return error == std::errc() && end == message.data() + message.size() && std::isfinite(fraction);
}

Helper::Limits inspectLimits(std::uint64_t fileBytes) {
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 1.5,
                            .secondsPerMiB = 0.25,
                            .most = {.cpuSeconds = 5.0 + 0.05 * gibibytes,
                                     .memoryBytes = (std::uint64_t{768} << 20) + (fileBytes >> 9)}},
                           fileBytes);
}

Helper::Limits convertLimits(const ProxyConversion::Shape& shape, std::uint64_t fileBytes) {
  // Measured in Release on the shared machine: about 35 ns of CPU a source pixel (decoding,
  // scaling and encoding, every thread), 1.7 s a second of 1080p25 ProRes Proxy. The limit
  // allows about seven times that and a fixed 50 us a picture, for the slower builds and a
  // loaded machine; sound is a small fraction and the base covers it with short clips.
  constexpr double kSecondsAPixel = 250e-9;
  constexpr double kSecondsAPicture = 50e-6;
  constexpr double kSoundSecondsASecond = 0.05;
  const double rate = shape.frameRate > 0 && std::isfinite(shape.frameRate) ? shape.frameRate : 30;
  const double pixels = static_cast<double>(shape.width) * static_cast<double>(shape.height);
  // The pictures a file's bytes can hold: no camera stores a picture in under 4 KiB, nor, on
  // average, in under a 64th of a byte a pixel (32 KiB at 1080p: 6.5 Mbit/s at 25p; cameras
  // record several times that, and the seven-fold allowance above covers a clip at a seventh of
  // it). A few MB of one-byte samples or of pictures claimed larger than they are cost a few
  // seconds, not the length the clip states.
  const double leastBytesAPicture = std::max(4096.0, pixels / 64);
  const double byBytes = static_cast<double>(fileBytes) / leastBytesAPicture;
  const double pictures = shape.seconds > 0 && std::isfinite(shape.seconds)
                              ? std::min(shape.seconds * rate, byBytes)
                              : byBytes;
  const double cpu = 3.0 + pictures * (kSecondsAPicture + pixels * kSecondsAPixel) +
                     (pictures / rate) * kSoundSecondsASecond;
  // 4K decoding and encoding peaked at 780 MiB in the bench; allow a base and about 250 bytes a
  // pixel (2.9 GiB at 4K, 1.5 GiB at 1080p).
  const std::uint64_t memory =
      (std::uint64_t{1} << 30) + static_cast<std::uint64_t>(std::min(pixels, 1e10) * 250);
  return {.cpuSeconds = cpu, .memoryBytes = memory};
}

std::string run(std::string_view request, std::span<const int> fds) {
  if (request.size() < 3) throw Error("a proxy job needs its settings");
  const auto step = static_cast<Step>(request[0]);
  const int scale = request[1] - '0';
  const int codec = request[2] - '0';
  if (scale < 0 || scale > static_cast<int>(ProxyScale::full) || codec < 0 ||
      codec > static_cast<int>(ProxyCodec::h264)) {
    throw Error("no such proxy setting");
  }
  const std::filesystem::path clip(std::string(request.substr(3)));
  const size_t wanted = step == Step::inspect ? 1 : step == Step::convert ? 2 : 0;
  if (wanted == 0 || fds.size() != wanted) throw Error("a proxy job takes its files");
  try {
    ProxyConversion conversion(ownCopy(fds[0]), clip, static_cast<ProxyScale>(scale),
                               static_cast<ProxyCodec>(codec));
    if (step == Step::inspect) {
      const ProxyConversion::Shape shape = conversion.shape();
      char text[128];
      std::snprintf(text, sizeof text, "%c%.17g %.17g %d %d", kShape, shape.seconds,
                    shape.frameRate, shape.width, shape.height);
      return text;
    }
    conversion.start(ownCopy(fds[1]));
    // Stop and cancel end the helper itself; nothing here stops the conversion.
    const std::atomic<bool> never{false};
    double sent = -1;
    conversion.pump(never, [&sent](double fraction) {
      // A message for each thousandth is plenty for a progress bar.
      if (std::fabs(fraction - sent) >= 0.001) {
        sent = fraction;
        Helper::sendMessage(progressMessage(fraction));
      }
    });
    conversion.checkWriter();
    conversion.finish();
    return std::string(1, kMade);
  } catch (const ProxyError& error) {
    return errorReply(error);
  }
}

}  // namespace ardentwick::ProxyJob
