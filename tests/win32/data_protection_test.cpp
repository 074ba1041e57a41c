// The user's data protection (DPAPI) for real, under wine, and the state file
// sealed with it.

#include <gtest/gtest.h>

#include <string>

#include "platform/data_protection.h"
#include "storage.h"
#include "support/scratch_folder.h"

using namespace korvane;
using json::Json;
using korvane::testing::read_file;
using korvane::testing::ScratchFolder;
using korvane::testing::write_file;
namespace fs = std::filesystem;

namespace {

// Runs the system's data protection first on its own and then underneath the storage layer. The
// first two tests go through dpapi(), sealing bytes, opening them again and offering bytes that
// must be refused. The last test starts from a plain state file, reads it, writes it back and
// reads it once more, so one record passes through both stored forms and must come out equal each
// time.
platform::DataProtection& dpapi() {
  platform::DataProtection* facility = platform::user_data_protection();
  if (facility == nullptr) ADD_FAILURE() << "Windows has a data-protection facility";
  return *facility;
}

TEST(UserDataProtection, SealsAndOpensAgain) {
  // Covers the empty string, a short JSON string and 70000 bytes, which is more than a 16-bit
  // length can count.
  for (const std::string& plain : {std::string(), std::string("\"token\""), std::string(70000, '\x01')}) {
    SCOPED_TRACE(plain.size());
    auto sealed = dpapi().protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error();
    // An empty string is found at position 0 of any text, so this search would fail for the empty
    // case.
    if (!plain.empty()) {
      EXPECT_EQ(sealed.value().find(plain), std::string::npos);
    }
    auto opened = dpapi().unprotect(sealed.value());
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened.value(), plain);
  }
}

TEST(UserDataProtection, RefusesBytesItDidNotSeal) {
  auto sealed = dpapi().protect("secret");
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  std::string tampered = sealed.value();
  // XOR with a nonzero value is certain to change the byte, so the tampered copy differs from the
  // sealed one in exactly one place.
  tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x5A);
  for (const std::string& bytes : {std::string("not sealed at all"), tampered}) {
    auto opened = dpapi().unprotect(bytes);
    EXPECT_FALSE(opened.ok());
    EXPECT_FALSE(opened.error().empty());
  }
}

constexpr const char* kSnapshot =
    R"({"format":"vantrel.backup","schemaVersion":1,"config":{"schemaVersion":1,"schedule":{"repeat":"daily",)"
    R"("timeZoneMode":"system","items":[]},"appearance":{"background":{"kind":"gradient"}}},"assets":[]})";
constexpr const char* kConnection =
    R"({"keys":{"deviceId":"0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c","token":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q",)"
    R"("encryptionPrivate":{"kty":"RSA","d":"rsa-secret"},"signingPrivate":{"kty":"EC","d":"ec-secret"}},)"
    R"("connection":null,"lastRevision":-1,"lastDigest":"","lastId":"","lastReceipt":""})";

TEST(UserDataProtection, StateFileKeepsTheSecretsSealedAndReadsPlainOnesToo) {
  ScratchFolder folder;
  const fs::path file = folder / "state-v1.json";
  // Built by hand rather than with write_saved, because that would seal the connection and leave
  // no plain record to read.
  write_file(file, std::string(R"({"schemaVersion":1,"snapshot":)") + kSnapshot +
                       R"(,"paused":false,"disabled":[],"connection":)" + kConnection + "}");

  // A record stored in plain is read as it is ...
  auto plain = storage::read_saved(file);
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ(plain.value().connection, Json::parse(kConnection));

  // ... and the next write seals it with the real facility.
  ASSERT_TRUE(storage::write_saved(file, plain.value()).ok());
  // Looks at the raw file text, since read_saved would hand the secrets back opened.
  const std::string text = read_file(file);
  for (const char* secret : {"rsa-secret", "ec-secret", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  // The device id stays readable, so sealing covers the secret fields and not the whole connection
  // record.
  EXPECT_NE(text.find("0b6e3c1a-2f4d-4e8b-a9c7-5d3e1f2a4b6c"), std::string::npos);

  auto sealed = storage::read_saved(file);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed.value().connection, Json::parse(kConnection));
}

}  // namespace
