// Serving needs the Brotli decoder, which the Windows cross build does not
// have; this file is part of the native build only.
#include "assets.h"

#include <brotli/decode.h>

#include <memory>

#include "url_form.h"

namespace korvane::assets {

namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Goes by the key's ending, case-sensitively; an unlisted ending is served as plain bytes.
std::string content_type_for(std::string_view key) {
  if (ends_with(key, ".html")) return "text/html";
  if (ends_with(key, ".css")) return "text/css";
  if (ends_with(key, ".js")) return "text/javascript";
  return "application/octet-stream";
}

Response not_found() { return {404, "text/plain; charset=utf-8", "Not found", {}}; }

}  // namespace

// Yields the whole text or nothing: output from a stream that later proves corrupt or cut short is
// dropped.
std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  // At least 64 bytes, because doubling a size of zero would never make room. A 100-byte stream
  // gets buffers of 100, 200, 400 and so on.
  std::string out(std::max<std::size_t>(stream.size(), 64), '\0');
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  for (;;) {
    // Worked out anew each round, since growing `out` may move its storage; the input position
    // carries over between rounds.
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + written;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what was stored.
      if (available_in != 0) return std::nullopt;
      out.resize(written);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // corrupt, or truncated (needs more input than there is)
  }
}

// An unknown key and an entry that fails to decompress both give nullopt, so serve answers 404 to
// either.
std::optional<std::string> PageAssetTable::get(std::string_view key) const {
  const StoredFile* file = find(key);
  if (!file) return std::nullopt;
  return decompress(file->data);
}

std::string key_for_path(std::string_view request_path) {
  // Removed before decoding; an encoded "%2F" at the end survives this but is dropped below as an
  // empty component.
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = url::percent_decode(request_path);
  if (path.empty()) path = "index.html";
  std::string key;
  std::size_t start = 0;
  // "<=" lets the last component end at the text's end; `start` then passes the size and stops the
  // loop. "/a//./b%20c/" becomes "/a/b c".
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(start, end - start);
    // Empty and "." components name nothing; ".." is kept and so matches no key.
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  // A path of nothing but slashes and dots, such as "/./", leaves no component and means the start
  // page.
  return key.empty() ? "/index.html" : key;
}

Response serve(const PageAssetTable& table, const std::vector<config::CspDirective>& csp,
               std::string_view request_path) {
  const std::string key = key_for_path(request_path);
  std::optional<std::string> body = table.get(key);
  if (!body) return not_found();
  Response response{200, content_type_for(key), std::move(*body), {}};
  if (ends_with(key, ".html")) {
    // The hashes are looked up by this page's key and go into a copy, so the shared `csp` stays as
    // it was for the next page.
    const auto policy = config::with_sources(csp, "script-src", table.csp_hashes(key));
    response.headers.emplace_back("Content-Security-Policy", config::policy_text(policy));
  }
  return response;
}

}  // namespace korvane::assets
