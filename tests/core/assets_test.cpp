// The embedded page table against the page build it was made from, and the
// rules by which the shell serves it.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>

#include "assets.h"
#include "support/paths.h"

namespace korvane::assets {
namespace {

std::string read_file(const std::string& path) {
  // Binary mode keeps line endings as stored; text mode on Windows would turn CR LF into LF and
  // break the byte comparisons.
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened records a failure here and yields an empty string, since a
  // function returning a value cannot use ASSERT.
  EXPECT_TRUE(in) << "cannot open " << path;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keys start with '/', so "/index.html" gives ".desktop-build/index.html".
std::string built_page(std::string_view key) {
  return read_file(testing::source_path(".desktop-build" + std::string(key)));
}

// Builds the quoted form that a Content-Security-Policy takes as a script source, computed apart
// from the table so that it can check the table's own hashes.
std::string sha256_source(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  // Base64 turns each 3 bytes, rounded up, into 4 characters, and EVP_EncodeBlock adds a NUL. The
  // 32 bytes of a SHA-256 digest become 44 characters; the returned count leaves out the NUL.
  unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(written)) + "'";
}

// Shared by the tests below and only read. Both are set up before any test runs.
const PageAssetTable table = PageAssetTable::embedded();
const std::vector<config::CspDirective> csp = config::build_static_config().security.csp;

// What the program serves: the embedded table under the compiled-in policy.
Response serve(std::string_view request_path) { return serve(table, csp, request_path); }
const char* const page_keys[] = {"/index.html",    "/control.css",    "/control.js",
                                 "/wallpaper.html", "/wallpaper.css", "/wallpaper.js"};

TEST(PageAssetTable, EveryFileDecompressesToTheBuiltFile) {
  // With the six different keys found below, this count also shows that the table holds no further
  // file.
  ASSERT_EQ(table.files().size(), 6u);
  for (const char* key : page_keys) {
    SCOPED_TRACE(key);
    const StoredFile* stored = table.find(key);
    ASSERT_NE(stored, nullptr);
    // Window size in the stream header: 1, then 3 bits n, WBITS = 17 + n.
    ASSERT_FALSE(stored->data.empty());
    // 0x0b is 1011 in binary: the lowest bit is 1 and the next three are 101, so n = 5 and the
    // window is 17 + 5 = 22 bits.
    EXPECT_EQ(stored->data[0] & 0x0f, 0x0b) << "stream does not use a 22-bit window";
    const std::optional<std::string> bytes = table.get(key);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(*bytes, built_page(key));
  }
}

TEST(PageAssetTable, BootstrapHashesAreThoseOfTheEmbeddedScripts) {
  // Without this an empty table would pass the loop without checking anything, and element 0 would
  // not exist.
  ASSERT_FALSE(table.bootstrap_scripts().empty());
  ASSERT_EQ(table.bootstrap_scripts().size(), table.bootstrap_hashes().size());
  EXPECT_EQ(table.bootstrap_scripts()[0], read_file(testing::source_path("src/shell/bridge/page.js")));
  for (std::size_t i = 0; i < table.bootstrap_scripts().size(); ++i) {
    SCOPED_TRACE(i);
    // 8 characters for 'sha256- with its opening quote, 44 of base64 and the closing quote make
    // 53.
    EXPECT_EQ(table.bootstrap_hashes()[i].size(), 53u);
    EXPECT_EQ(table.bootstrap_hashes()[i], sha256_source(table.bootstrap_scripts()[i]));
  }
  // The HTML pages add no inline hashes of their own.
  const std::vector<std::string> bootstrap(table.bootstrap_hashes().begin(), table.bootstrap_hashes().end());
  EXPECT_EQ(table.csp_hashes("/index.html"), bootstrap);
  EXPECT_EQ(table.csp_hashes("/wallpaper.html"), bootstrap);
}

// Three kinds of damage: the last 4 bytes cut off, one extra byte after a complete stream, and
// bytes that were never a stream. The second shows that decompression must use up its whole input,
// not merely reach an end.
TEST(PageAssetTable, CorruptOrTruncatedStreamIsAMiss) {
  const StoredFile* real = table.find("/index.html");
  ASSERT_NE(real, nullptr);
  std::vector<unsigned char> truncated(real->data.begin(), real->data.end() - 4);
  std::vector<unsigned char> trailing(real->data.begin(), real->data.end());
  trailing.push_back(0x00);
  const std::vector<unsigned char> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  const StoredFile files[] = {{"/a.js", truncated}, {"/b.js", trailing}, {"/c.js", garbage}};
  const int one_slot[] = {0};
  for (const StoredFile& file : files) {
    SCOPED_TRACE(file.key);
    EXPECT_FALSE(decompress(file.data).has_value());
    // Served from a table that holds it, the entry is still not found.
    const TableData data{{&file, 1}, one_slot, 0, {}, {}, {}};
    const PageAssetTable broken(&data);
    // The key must be found, or the 404 below would prove only that the name is missing and not
    // that the damaged data was turned down.
    ASSERT_NE(broken.find(file.key), nullptr);
    EXPECT_EQ(serve(broken, {}, file.key).status, 404);
  }
}

struct ServeCase {
  const char* path;
  const char* key;  // nullptr: not found
  const char* content_type;
};

// GoogleTest finds this by argument type and uses it to show the parameter; otherwise it would
// print the raw bytes of the struct.
void PrintTo(const ServeCase& c, std::ostream* out) { *out << '"' << c.path << '"'; }

// The parameterised cases run as Paths/Serving, so they stay a separate suite from the plain test
// named Serving further down.
class Serving : public ::testing::TestWithParam<ServeCase> {};

TEST_P(Serving, AnswersThePathFromTheTable) {
  const ServeCase& c = GetParam();
  const Response response = serve(c.path);
  // Returns early because the key and content type are null in these rows, and a string_view must
  // not be built from a null pointer.
  if (!c.key) {
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.headers.empty());
    return;
  }
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.content_type, c.content_type);
  EXPECT_EQ(response.body, built_page(c.key));
  const bool html = std::string_view(c.key).ends_with(".html");
  // Only HTML carries the policy header; scripts and styles must have no headers at all.
  ASSERT_EQ(response.headers.size(), html ? 1u : 0u);
  if (html) {
    EXPECT_EQ(response.headers[0].first, "Content-Security-Policy");
  }
}

// An empty path and "/" both give the index page, and extra slashes at either end are ignored.
// Escapes are decoded before the lookup: %2E is '.' and %77 is 'w'. Letter case counts,
// "/../index.html" is not folded to the index page, and the malformed "%zz" is a plain miss.
INSTANTIATE_TEST_SUITE_P(
    Paths, Serving,
    ::testing::Values(ServeCase{"/", "/index.html", "text/html"}, ServeCase{"", "/index.html", "text/html"},
                      ServeCase{"/index.html", "/index.html", "text/html"},
                      ServeCase{"/index.html/", "/index.html", "text/html"},
                      ServeCase{"/wallpaper.html", "/wallpaper.html", "text/html"},
                      ServeCase{"/wallpaper%2Ehtml", "/wallpaper.html", "text/html"},
                      ServeCase{"/%77allpaper.js", "/wallpaper.js", "text/javascript"},
                      ServeCase{"/wallpaper.js", "/wallpaper.js", "text/javascript"},
                      ServeCase{"/control.css", "/control.css", "text/css"},
                      ServeCase{"//control.js", "/control.js", "text/javascript"},
                      ServeCase{"/Index.html", nullptr, nullptr}, ServeCase{"/index.HTML", nullptr, nullptr},
                      ServeCase{"/index.html//", "/index.html", "text/html"},
                      ServeCase{"/../index.html", nullptr, nullptr},
                      ServeCase{"/missing.js", nullptr, nullptr}, ServeCase{"/%zz", nullptr, nullptr}));

TEST(Serving, HtmlPolicyAddsTheBootstrapHashesToScriptSrc) {
  std::string hashes;
  // Each hash brings its own leading space, so the list can follow 'self' directly in script-src.
  for (std::string_view hash : table.bootstrap_hashes()) hashes += " " + std::string(hash);
  const std::string expected = "default-src 'self'; script-src 'self'" + hashes +
                               "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src ipc: " +
                               std::string(config::ipc_origin) +
                               " 'self'; object-src 'none'; frame-src 'none'; base-uri 'none'";
  for (const char* page : {"/", "/wallpaper.html"}) {
    SCOPED_TRACE(page);
    const Response response = serve(page);
    ASSERT_EQ(response.headers.size(), 1u);
    // Compares the whole header text, so the order of directives and hashes counts as well as
    // their content.
    EXPECT_EQ(response.headers[0].second, expected);
  }
}

}  // namespace
}  // namespace korvane::assets
