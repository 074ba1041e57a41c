/*
 * Checks the sample that korvane::defaults::snapshot builds for a locale against the source files
 * it is made from. The locale tests settle which language is chosen, and the comparison test
 * replaces the translated texts in the English sample until it must equal the Chinese one. The
 * picture is read as raw bytes and encoded again here, then compared with the data URL in the
 * sample. At the end the sample goes through the native snapshot check as text and must come back
 * unchanged.
 */
#include "defaults.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "json.h"
#include "model.h"
#include "support/paths.h"

using korvane::json::Json;

namespace {

// Relative to the path that source_path resolves; the final slash lets a file name be appended
// directly.
const std::string kSampleDir = "pages/shared/sample/";

// A file that cannot be opened reads as empty text, which is no JSON document, so the expectation
// reports it with its name. The test then goes on with null.
Json read_json(const std::string& relative) {
  std::ifstream in(korvane::testing::source_path(relative), std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto parsed = korvane::json::parse_strict(text);
  EXPECT_TRUE(parsed.ok()) << relative << ": " << parsed.error();
  return parsed.ok() ? parsed.value() : Json();
}

// Binary mode keeps the bytes as they are on Windows too. A missing file gives an empty string,
// which shows later as a wrong length.
std::string read_bytes(const std::string& relative) {
  std::ifstream in(korvane::testing::source_path(relative), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Independent of the build's encoder, so a fault there shows here.
std::string base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Adding to i instead of subtracting from the size keeps inputs shorter than two bytes from
  // wrapping around.
  for (; i + 2 < bytes.size(); i += 3) {
    // Plain char may be signed; without the casts a byte of 0x80 or more would become negative and
    // spoil the bits above it.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int shift : {18, 12, 6, 0}) out += alphabet[(v >> shift) & 63];
  }
  // One byte left gives two characters and two padding signs: M is 010011 01, filled up to 010000,
  // so TQ==.
  if (i + 1 == bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out = out + alphabet[v >> 18] + alphabet[(v >> 12) & 63] + "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left give three characters and one padding sign: Ma becomes TWE=.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out = out + alphabet[v >> 18] + alphabet[(v >> 12) & 63] + alphabet[(v >> 6) & 63] + "=";
  }
  return out;
}

struct LocaleCase {
  const char* locale;
  bool english;
};

class SampleLocale : public ::testing::TestWithParam<LocaleCase> {};

// The locale is compared whole and with its case, so EN, en-US and an empty text all get the
// Chinese sample. The subtitle is the same in both.
TEST_P(SampleLocale, OnlyExactEnSelectsTheEnglishTexts) {
  const Json sample = korvane::defaults::snapshot(GetParam().locale);
  const Json& appearance = sample["config"]["appearance"];
  const Json& first = sample["config"]["schedule"]["items"][0];
  if (GetParam().english) {
    EXPECT_EQ(appearance["title"], "A well-planned day");
    EXPECT_EQ(appearance["sideQuote"], "Time to focus.\nRoom to breathe.");
    EXPECT_EQ(first["title"], "Morning plan\nChoose today's priorities");
  } else {
    EXPECT_EQ(appearance["title"], "有序的一天");
    EXPECT_EQ(appearance["sideQuote"], "专注有时，\n留白有度。");
    EXPECT_EQ(first["title"], "晨间计划\n梳理今天的三件要事");
  }
  EXPECT_EQ(appearance["subtitle"], "A little focus. A little breathing room.");
}

INSTANTIATE_TEST_SUITE_P(Locales, SampleLocale,
                         ::testing::Values(LocaleCase{"en", true}, LocaleCase{"zh-CN", false},
                                           LocaleCase{"", false}, LocaleCase{"EN", false},
                                           LocaleCase{"en-US", false}));

TEST(Sample, LanguagesDifferOnlyInTheTranslatedTexts) {
  const Json chinese = korvane::defaults::snapshot("zh-CN");
  Json english = korvane::defaults::snapshot("en");
  // This value is const, and the library's [] on a const object requires the key to exist, so the
  // file needs a text for each item id in the sample.
  const Json copy = read_json(kSampleDir + "english-copy.json");

  Json& items = english["config"]["schedule"]["items"];
  ASSERT_EQ(items.size(), 10u);
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string id = items[i]["id"];
    EXPECT_EQ(items[i]["title"], copy["tasks"][id]);
    EXPECT_NE(items[i]["title"], chinese["config"]["schedule"]["items"][i]["title"]);
    // Once checked, the translation is overwritten with the Chinese title, so that the final
    // comparison finds only differences outside the translated texts.
    items[i]["title"] = chinese["config"]["schedule"]["items"][i]["title"];
  }
  english["config"]["appearance"]["title"] = chinese["config"]["appearance"]["title"];
  english["config"]["appearance"]["sideQuote"] = chinese["config"]["appearance"]["sideQuote"];
  EXPECT_EQ(english, chinese);
}

TEST(Sample, CarriesTheCommittedPictureAsItsOnlyAsset) {
  const Json record = read_json(kSampleDir + "background.json");
  // The file name comes from the record, so a renamed picture needs a change there and not here.
  const std::string picture = read_bytes(kSampleDir + record["picture"].get<std::string>());
  for (const char* locale : {"zh-CN", "en"}) {
    SCOPED_TRACE(locale);
    const Json sample = korvane::defaults::snapshot(locale);
    EXPECT_EQ(sample["appVersion"], "0.2.14");
    const Json& style = sample["config"]["appearance"]["background"];
    EXPECT_EQ(style["kind"], "image");
    ASSERT_EQ(sample["assets"].size(), 1u);
    const Json& asset = sample["assets"][0];
    EXPECT_EQ(style["assetId"], asset["id"]);
    EXPECT_EQ(asset["id"], "korvane-bg-paper-morning-v1");
    EXPECT_EQ(asset["mime"], "image/webp");
    EXPECT_EQ(asset["width"], 1672);
    EXPECT_EQ(asset["height"], 941);
    EXPECT_EQ(asset["byteLength"], picture.size());
    const std::string url = asset["dataUrl"];
    // The recorded length covers the whole URL: 23 characters of prefix and four for each started
    // group of three bytes.
    EXPECT_EQ(url.size(), record["dataUrlLength"].get<std::size_t>());
    EXPECT_EQ(url, "data:image/webp;base64," + base64(picture));
  }
}

TEST(Sample, PassesTheNativeCheckAsStoredInEitherLanguage) {
  for (const char* locale : {"zh-CN", "en"}) {
    SCOPED_TRACE(locale);
    const Json sample = korvane::defaults::snapshot(locale);
    // The check takes text, so the sample is written out first and its numbers must survive that
    // round trip.
    auto checked = korvane::model::validate_native_snapshot(korvane::json::dump_compact(sample));
    ASSERT_TRUE(checked.ok()) << checked.error();
    // Equality shows that the check neither drops nor rewrites a member of the sample.
    EXPECT_EQ(checked.value(), sample);
  }
}

}  // namespace
