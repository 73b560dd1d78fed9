#include "engine/copy/read_back.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "engine/copy/direct_output.h"
#include "engine/copy/no_overwrite_rename.h"
#include "engine/copy/timed_section.h"
#include "engine/copy/xxh64.h"
#include "engine/platform/date.h"
#include "engine/platform/files.h"

namespace ardentwick::ReadBack {

namespace fs = std::filesystem;

namespace {

constexpr int kReadBackFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMaxSetAsideNumber = 100;

// Makes the next reads of a buffered descriptor come from the drive: nothing dirty may stay
// behind, and the clean pages are dropped.
bool dropCache(int fd, FileCalls& calls) {
  return calls.fdatasync(fd) == 0 && calls.fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
}

}  // namespace

std::vector<std::optional<std::uint64_t>> hashCopies(CopyWorker& worker,
                                                     const std::vector<CopyPlace>& places,
                                                     bool count) {
  FileCalls& calls = worker.calls();
  struct Reader {
    int index;
    UniqueFd fd;
    bool direct = true;
    off_t offset = 0;
    XXH64 hasher;
    bool reading = false;
    int slot = 0;             // the slice the next read goes into
    std::size_t pending = 0;  // bytes read into the other slice and not hashed yet
  };
  std::vector<std::optional<std::uint64_t>> digests(places.size());
  std::vector<Reader> readers;
  readers.reserve(places.size());

  auto fail = [&](Reader& reader) {
    reader.reading = false;
    reader.pending = 0;
    reader.fd.close();
    worker.guard().checkDest(reader.index);
  };

  for (const CopyPlace& place : places) {
    Reader& reader =
        readers.emplace_back(Reader{place.index, UniqueFd(), true, 0, XXH64(), false, 0, 0});
    // No link below the folder is followed: a copy is only what lies on the drive.
    int fd = files::openBelow(place.root, place.path, kReadBackFlags | O_DIRECT, calls);
    if (fd == -EINVAL) {
      reader.direct = false;
      fd = files::openBelow(place.root, place.path, kReadBackFlags, calls);
    }
    if (fd < 0) {
      worker.guard().checkDest(place.index);
      continue;
    }
    reader.fd = UniqueFd(fd, calls);
    reader.reading = true;
    if (!reader.direct && !dropCache(fd, calls)) fail(reader);
  }

  // Each copy reads into two slices in turn: one is hashed while the next is read.
  const AlignedBuffer& buffer = worker.buffer();
  const std::size_t slice =
      AlignedBuffer::roundDown(buffer.size() / (2 * std::max<std::size_t>(readers.size(), 1)));
  auto sliceOf = [&](const Reader& reader, int slot) {
    return buffer.data() + (2 * static_cast<std::size_t>(&reader - readers.data()) +
                            static_cast<std::size_t>(slot)) *
                               slice;
  };
  auto hashPending = [&] {
    for (Reader& reader : readers) {
      if (reader.pending == 0) continue;
      copytimers::Section timer(copytimers::Kind::hashing);
      reader.hasher.update(sliceOf(reader, 1 - reader.slot), reader.pending);
      reader.pending = 0;
    }
  };
  std::vector<BatchCall> batch;
  std::vector<Reader*> batchReaders;
  while (true) {
    batch.clear();
    batchReaders.clear();
    bool pending = false;
    for (Reader& reader : readers) {
      pending = pending || reader.pending > 0;
      if (!reader.reading) continue;
      batchReaders.push_back(&reader);
      batch.push_back(BatchCall{BatchCall::Kind::read, reader.fd.get(),
                                sliceOf(reader, reader.slot), slice, reader.offset, 0});
    }
    if (batch.empty()) break;  // nothing is pending without a read after it
    {
      copytimers::Section timer(copytimers::Kind::readBack);
      if (pending) {
        calls.callTogether(batch, hashPending);
      } else {
        calls.callTogether(batch);
      }
    }
    std::int64_t bytes = 0;
    for (size_t position = 0; position < batch.size(); ++position) {
      Reader& reader = *batchReaders[position];
      ssize_t result = batch[position].result;
      if (result > 0) {
        reader.pending = static_cast<std::size_t>(result);
        reader.slot = 1 - reader.slot;
        reader.offset += result;
        bytes += result;
      } else if (result == 0) {
        // Everything read before was hashed during this batch.
        reader.reading = false;
        reader.fd.close();
        digests[static_cast<size_t>(&reader - readers.data())] = reader.hasher.digest();
      } else if (result == -EINVAL && reader.direct) {
        // Direct reads refused after all: read through the cache once it holds nothing.
        reader.direct = false;
        if (!clearDirect(reader.fd.get(), calls) || !dropCache(reader.fd.get(), calls)) {
          fail(reader);
        }
      } else {
        fail(reader);
      }
    }
    if (count && bytes > 0) worker.count(bytes);
    worker.throwIfCancelled();
  }
  return digests;
}

bool setAside(CopyWorker& worker, int index, const std::string& finalPath) {
  std::string base = finalPath + ".mismatch-" + dates::formatLocalStamp(dates::now());
  for (int number = 1; number <= kMaxSetAsideNumber; ++number) {
    std::string candidate = number == 1 ? base : base + "-" + std::to_string(number);
    std::int32_t status = NoOverwriteRename::move(finalPath, candidate, worker.rename());
    if (status == 0) {
      worker.guard().noteRename(index, fs::path(finalPath).parent_path());
      return true;
    }
    if (status != EEXIST) break;
  }
  worker.guard().checkDest(index);
  return false;
}

}  // namespace ardentwick::ReadBack
