/*
 * Looks up stored page files by key with a single hash probe, and gathers the script hashes that a
 * page's policy needs.
 */
#include "page_assets.h"

namespace korvane::assets {

namespace {

// The generator computes the same function when it lays out the slots.
std::uint32_t slot_hash(std::string_view key, std::uint32_t seed) {
  std::uint32_t h = 0x811c9dc5u ^ seed;
  for (unsigned char byte : key) h = (h ^ byte) * 0x01000193u;
  return h;
}

}  // namespace

const StoredFile* PageAssetTable::find(std::string_view key) const {
  const std::span<const int> slots = data_->slots;
  // With no slots the mask would wrap to all ones and index past the end.
  if (slots.empty()) return nullptr;
  const int index = slots[slot_hash(key, data_->seed) & (slots.size() - 1)];
  if (index < 0) return nullptr;
  const StoredFile& file = data_->files[static_cast<std::size_t>(index)];
  // An unknown key can hash to a used slot, so only the comparison proves a hit.
  return file.key == key ? &file : nullptr;
}

std::vector<std::string> PageAssetTable::csp_hashes(std::string_view page_key) const {
  std::vector<std::string> hashes(data_->bootstrap_hashes.begin(), data_->bootstrap_hashes.end());
  for (const InlineHashes& page : data_->inline_hashes)
    if (page.page == page_key) hashes.insert(hashes.end(), page.hashes.begin(), page.hashes.end());
  return hashes;
}

}  // namespace korvane::assets
