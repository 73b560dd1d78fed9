#include "engine/proxies/proxy_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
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

std::string progressMessage(const ProxyConversion::Progress& progress) {
  char text[64];
  if (progress.fraction && std::isfinite(*progress.fraction)) {
    std::snprintf(text, sizeof text, "%c%.6f %lld", kProgress, *progress.fraction,
                  static_cast<long long>(progress.pictures));
  } else {
    std::snprintf(text, sizeof text, "%c- %lld", kProgress,
                  static_cast<long long>(progress.pictures));
  }
  return text;
}

bool readProgress(std::string_view message, ProxyConversion::Progress& progress) {
  if (message.size() < 2 || message[0] != kProgress) return false;
  const size_t space = message.find(' ');
  if (space == std::string_view::npos) return false;
  const std::string_view where = message.substr(1, space - 1);
  const std::string_view count = message.substr(space + 1);
  ProxyConversion::Progress read;
  if (where != "-") {
    double fraction = 0;
    const auto [end, error] = std::from_chars(where.data(), where.data() + where.size(), fraction);
    if (error != std::errc() || end != where.data() + where.size() || !std::isfinite(fraction)) {
      return false;
    }
    read.fraction = fraction;
  }
  const auto [end, error] =
      std::from_chars(count.data(), count.data() + count.size(), read.pictures);
  if (error != std::errc() || end != count.data() + count.size() || read.pictures < 0) {
    return false;
  }
  progress = read;
  return true;
}

Helper::Limits inspectLimits(std::uint64_t fileBytes) {
  const double gibibytes = static_cast<double>(fileBytes) / double(1 << 30);
  return ReaderFile::sized({.baseSeconds = 1.5,
                            .secondsPerMiB = 0.25,
                            .most = {.cpuSeconds = 5.0 + 0.05 * gibibytes,
                                     .memoryBytes = (std::uint64_t{768} << 20) + (fileBytes >> 9)}},
                           fileBytes);
}

ConvertBudget convertBudget(const ProxyConversion::Shape& shape, std::uint64_t fileBytes,
                            ProxyScale scale, ProxyCodec codec) {
  // Before the first picture: opening the clip, setting up decoders and encoders, and at the end
  // the movie's index and sync, a few seconds at most; and the pictures decoded before the first
  // one comes out (those the stream's parameters are read from, and those the decoder's frame
  // threads hold: one a core and one more), allowed as 8 pictures, each allowed several times
  // what it takes. A file that burns CPU without producing pictures (a fragment run of millions
  // of empty samples) ends there: 3 s for its small pictures, 24 s for a half-size proxy of 4K.
  constexpr double kBaseSeconds = 3.0;
  constexpr double kPicturesBeforeTheFirst = 8;
  // Measured in Release on the shared machine: about 35 ns of CPU a source pixel (decoding,
  // scaling and encoding, every thread), 1.7 s a second of 1080p25 ProRes Proxy; 65 ms a picture
  // for a half-size ProRes proxy of 1080p at a load of 12. Each picture is allowed 250 ns a
  // pixel of the clip's picture and of the proxy's, several times that for the slower builds and
  // a loaded machine, and a fixed 50 us; the sound is a small fraction, 0.05 s a second.
  constexpr double kSecondsAPixel = 250e-9;
  constexpr double kSecondsAPicture = 50e-6;
  constexpr double kSoundSecondsASecond = 0.05;
  const double rate = shape.frameRate > 0 && std::isfinite(shape.frameRate) ? shape.frameRate : 30;
  const double pixels = static_cast<double>(shape.width) * static_cast<double>(shape.height);
  double proxyPixels = pixels;
  if (const std::optional<ProxyMaker::Size> size = ProxyMaker::outputSize(
          {static_cast<double>(shape.width), static_cast<double>(shape.height)}, scale, codec)) {
    proxyPixels = size->width * size->height;
  }

  ConvertBudget budget;
  budget.secondsAPicture =
      kSecondsAPicture + (pixels + proxyPixels) * kSecondsAPixel + kSoundSecondsASecond / rate;
  // The length a clip states is only a bound against a helper that lies about its pictures; a
  // clip that states none is counted as far as its bytes could hold pictures (no camera stores
  // one in under 4 KiB, nor on average in under a 64th of a byte a pixel).
  const double stated = shape.seconds > 0 && std::isfinite(shape.seconds)
                            ? shape.seconds * rate
                            : static_cast<double>(fileBytes) / std::max(4096.0, pixels / 64);
  budget.mostPictures = std::ceil(2 * stated + 60 * rate);
  // 4K decoding and encoding peaked at 780 MiB in the bench; allow a base and about 250 bytes a
  // pixel (2.9 GiB at 4K, 1.5 GiB at 1080p).
  budget.start = {.cpuSeconds = kBaseSeconds + kPicturesBeforeTheFirst * budget.secondsAPicture,
                  .memoryBytes = (std::uint64_t{1} << 30) +
                                 static_cast<std::uint64_t>(std::min(pixels, 1e10) * 250)};
  return budget;
}

double ConvertBudget::cpuSeconds(std::int64_t pictures) const {
  const double counted = std::clamp(static_cast<double>(pictures), 0.0, mostPictures);
  return start.cpuSeconds + counted * secondsAPicture;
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
    struct stat clipInfo {};
    if (::fstat(fds[0], &clipInfo) != 0) throw ProxyError::failed(std::strerror(errno));
    // The caller's rule, from the same shape: this helper's own CPU limit rises with the pictures
    // as the caller's allowance does.
    const ConvertBudget budget =
        convertBudget(conversion.shape(), static_cast<std::uint64_t>(clipInfo.st_size),
                      static_cast<ProxyScale>(scale), static_cast<ProxyCodec>(codec));
    conversion.start(ownCopy(fds[1]));
    // Stop and cancel end the helper itself; nothing here stops the conversion.
    const std::atomic<bool> never{false};
    double sentFraction = -1;
    std::int64_t sentPictures = 0;
    conversion.pump(never, [&](const ProxyConversion::Progress& progress) {
      // A message for each thousandth is plenty for a progress bar; the caller's allowance is
      // told at the first picture and then whenever a quarter second more has been earned.
      constexpr double kEarnedBetweenMessages = 0.25;
      const bool moved = progress.fraction && std::fabs(*progress.fraction - sentFraction) >= 0.001;
      const bool earned =
          sentPictures == 0 ||
          static_cast<double>(progress.pictures - sentPictures) * budget.secondsAPicture >=
              kEarnedBetweenMessages;
      if (!moved && !earned) return;
      if (progress.fraction) sentFraction = *progress.fraction;
      sentPictures = progress.pictures;
      Helper::raiseCpuLimit(budget.cpuSeconds(progress.pictures));
      Helper::sendMessage(progressMessage(progress));
    });
    conversion.checkWriter();
    conversion.finish();
    return std::string(1, kMade);
  } catch (const ProxyError& error) {
    return errorReply(error);
  }
}

}  // namespace ardentwick::ProxyJob
