#pragma once

// The six page files, stored Brotli-compressed in the program image, and the
// content-security-policy hash sources the shell needs when it serves them.
// The table is generated from the page build; see cmake/generate_page_assets.mjs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::assets {

struct StoredFile {
  std::string_view key;                 // "/index.html"
  std::span<const unsigned char> data;  // one complete Brotli stream
};

struct InlineHashes {
  std::string_view page;  // "/index.html"
  std::span<const std::string_view> hashes;
};

// The generated constant data behind a table.
struct TableData {
  std::span<const StoredFile> files;
  std::span<const int> slots;  // power-of-two sized; index into files or -1
  std::uint32_t seed;
  std::span<const std::string_view> bootstrap_scripts;
  std::span<const std::string_view> bootstrap_hashes;  // "'sha256-...'", one per script
  std::span<const InlineHashes> inline_hashes;
};

// The asset source the shell serves pages from. A cheap handle on constant
// data: moving or copying it copies no file.
class PageAssetTable {
 public:
  // The table compiled into this program.
  static PageAssetTable embedded();

  explicit PageAssetTable(const TableData* data) : data_(data) {}

  // Nothing to prepare for constant data; part of the asset-source interface.
  void setup() const {}

  // The file's decompressed bytes; nothing when the key is not in the table
  // (exact, case-sensitive) or its stream does not decompress.
  std::optional<std::string> get(std::string_view key) const;

  // The stored entry for a key: one probe of the perfect-hash table.
  const StoredFile* find(std::string_view key) const;

  // Every key with its compressed bytes.
  std::span<const StoredFile> files() const { return data_->files; }

  // The script hash sources a page's policy must admit: the bootstrap
  // scripts' hashes, then the page's own inline hashes.
  std::vector<std::string> csp_hashes(std::string_view page_key) const;

  // The scripts the shell places into every page before its own scripts run,
  // byte for byte what bootstrap_hashes() was computed from.
  std::span<const std::string_view> bootstrap_scripts() const { return data_->bootstrap_scripts; }
  std::span<const std::string_view> bootstrap_hashes() const { return data_->bootstrap_hashes; }

 private:
  const TableData* data_;
};

// Decompresses one Brotli stream; nothing when it is corrupt or truncated.
std::optional<std::string> decompress(std::span<const unsigned char> stream);

}  // namespace korvane::assets
