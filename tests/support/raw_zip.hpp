#pragma once
// Zip archives written byte by byte, for what an archiver would not write:
// a declared size that differs from the content, declared sizes past 4 GiB
// (zip64), links and names of any kind, a wrong checksum, the flag of an
// encrypted entry. Entries are stored uncompressed.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace morva::testing {

struct RawZipEntry {
  std::string name;
  std::string bytes;
  // The unpacked size the central directory declares; the content's size
  // when not given.
  std::optional<uint64_t> declared_size = std::nullopt;
  // The Unix mode of the external attributes (0 for none).
  uint32_t unix_mode = 0100644;
  // The CRC-32 the headers record; the content's when not given.
  std::optional<uint32_t> crc = std::nullopt;
  // The general purpose flags: UTF-8 names, and bit 0 for an encrypted entry.
  uint32_t flags = 0x0800;
};

inline constexpr uint32_t kEncryptedFlags = 0x0801;

inline constexpr uint32_t kLinkMode = 0120777;
inline constexpr uint32_t kFolderMode = 040755;

inline uint32_t crc32_of(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char c : bytes) {
    crc ^= c;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

inline void put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
inline void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
inline void put64(std::string& out, uint64_t v) {
  put32(out, static_cast<uint32_t>(v));
  put32(out, static_cast<uint32_t>(v >> 32));
}

inline std::string raw_zip_bytes(const std::vector<RawZipEntry>& entries) {
  std::string out, central;
  for (const RawZipEntry& e : entries) {
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const uint32_t crc = e.crc.value_or(crc32_of(e.bytes));
    const uint64_t declared = e.declared_size.value_or(e.bytes.size());
    const bool wide = declared > 0xFFFFFFFEu;
    // Local header: stored, UTF-8 names.
    put32(out, 0x04034b50);
    put16(out, wide ? 45 : 20);
    put16(out, e.flags);
    put16(out, 0);
    put32(out, 0);
    put32(out, crc);
    put32(out, static_cast<uint32_t>(e.bytes.size()));
    put32(out, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(declared));
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, wide ? 12 : 0);
    out += e.name;
    if (wide) {
      put16(out, 0x0001);
      put16(out, 8);
      put64(out, declared);
    }
    out += e.bytes;
    // Its central directory record, made on Unix.
    put32(central, 0x02014b50);
    put16(central, (3 << 8) | 45);
    put16(central, wide ? 45 : 20);
    put16(central, e.flags);
    put16(central, 0);
    put32(central, 0);
    put32(central, crc);
    put32(central, static_cast<uint32_t>(e.bytes.size()));
    put32(central, wide ? 0xFFFFFFFFu : static_cast<uint32_t>(declared));
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, wide ? 12 : 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, e.unix_mode << 16);
    put32(central, offset);
    central += e.name;
    if (wide) {
      put16(central, 0x0001);
      put16(central, 8);
      put64(central, declared);
    }
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  const uint64_t count = entries.size();
  const bool many = count > 0xFFFE;
  out += central;
  const uint32_t central_size = static_cast<uint32_t>(central.size());
  if (many) {
    const uint64_t zip64_end = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, central_size);
    put64(out, central_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, zip64_end);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, many ? 0xFFFF : static_cast<uint32_t>(count));
  put16(out, many ? 0xFFFF : static_cast<uint32_t>(count));
  put32(out, central_size);
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

inline void write_raw_zip(const std::filesystem::path& path, const std::vector<RawZipEntry>& entries) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = raw_zip_bytes(entries);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace morva::testing
