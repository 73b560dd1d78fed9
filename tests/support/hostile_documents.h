#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

// Documents that claim far more than they hold, written at test time: an editor template
// project that inflates to hundreds of millions of nested elements or one attribute of 1,000 MiB,
// and project records of a million files or of one name of hundreds of megabytes.
namespace ardentwick::testing::hostile {

// `data` as one gzip stream (a template project as the editor saves it).
std::string gzipped(std::string_view data);

// The gzip stream of head + unit repeated `count` times + tail, built in time proportional to
// its compressed size: a gigabyte of repeats costs about a megabyte of work.
std::string repeatedGzip(std::string_view head, std::string_view unit, std::uint64_t count,
                         std::string_view tail);

// 917 KB of gzip inflating to 314,572,800 nested elements "<a>" below the project's root.
std::string nestedElementsProject();
// About 1 MB of gzip holding one attribute of `attributeBytes` (default 1,000 MiB) in a
// sequence, inflating to a project whose attribute never ends before its closing quote.
std::string hugeAttributeProject(std::uint64_t attributeBytes = std::uint64_t{1000} << 20);

// How the file records of a generated project record are written: as the project writes them
// (pretty-printed, copies on two drives, some 440 bytes each), or one to a line without copies
// (some 220 bytes each), as another writer could.
enum class RecordLayout { written, compact };

// A project record holding `records` file records; when `nameBytes` is given, the first
// record's relativePath is that long. Written as it is generated, never held whole.
void writeProjectRecord(const std::filesystem::path& file, std::uint64_t records,
                        std::uint64_t nameBytes = 0, RecordLayout layout = RecordLayout::written);

}  // namespace ardentwick::testing::hostile
