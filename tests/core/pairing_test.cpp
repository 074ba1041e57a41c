/*
 * Checks the way from a desktop link to the pairing request that the control page reads. A table
 * of links goes through parse_link, which must give back a request, nothing for a wake link, or
 * the message of the first broken rule. PendingPairingSlot is then tested by itself: it holds one
 * request at most, reading leaves it in place, and clearing needs the id it holds. The last test
 * joins both through receive_link, where an accepted link also runs a callback and a refused one
 * changes nothing.
 */
#include "pairing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace korvane;
using namespace korvane::connection;

namespace {

const std::string kId = "6f1c2a4e-8b3d-4f5a-9c7e-2d1b0a9f8e7d";
// Exactly 43 characters long. The claim cases below cut or add single characters, so another
// length here would turn the accepted links into refused ones.
const std::string kToken = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q";
// Built from kId while the program starts, so it has to stay below it: objects in one source file
// are initialised from top to bottom.
const std::string kConnect = "korvane-desktop://connect/" + kId;
const std::string kWake = "korvane-desktop://wake/" + kId + "?v=1";

// Escapes every byte, even those that need no escape, so 'a' (0x61) becomes %61. The byte is read
// as unsigned, which keeps both halves within the 16 digits.
std::string percent_encoded(const std::string& text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) out += {'%', digits[c >> 4], digits[c & 15]};
  return out;
}

// A connect link padded with empty query pieces to exactly `size` bytes.
std::string connect_link_of_size(std::size_t size) {
  // The plain link is 116 bytes long, so a size of 256 puts 140 extra '&' before the claim. They
  // yield empty pieces that do not count as pairs, so the length alone decides. A size below 116
  // would wrap round to a huge count.
  std::string link = kConnect + "?v=1&claim=" + kToken;
  link.insert(link.find("&claim"), size - link.size(), '&');
  return link;
}

// A wake link is accepted too but carries no request, so an empty refusal together with an empty
// pairing means a wake link.
struct LinkCase {
  std::string name;
  std::string link;
  std::string refusal;                  // empty: accepted
  std::optional<PendingPairing> pairing;  // for an accepted connect link
};

LinkCase accepted(std::string name, std::string link, std::string id = kId, std::string token = kToken) {
  return {std::move(name), std::move(link), "", PendingPairing{std::move(id), std::move(token)}};
}
LinkCase wakes(std::string name, std::string link) { return {std::move(name), std::move(link), "", std::nullopt}; }
LinkCase refused(std::string name, std::string link, std::string message) {
  return {std::move(name), std::move(link), std::move(message), std::nullopt};
}

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, ParseToTheirRequestOrTheFirstFailingRule) {
  const LinkCase& c = GetParam();
  auto result = parse_link(c.link);
  if (!c.refusal.empty()) {
    ASSERT_FALSE(result.ok()) << c.link;
    EXPECT_EQ(result.error(), c.refusal) << c.link;
    return;
  }
  ASSERT_TRUE(result.ok()) << c.link << ": " << result.error();
  EXPECT_EQ(result.value(), c.pairing) << c.link;
}

const std::string kTooLong = "连接链接过长。";
const std::string kNotALink = "连接链接不正确。";
const std::string kMissingId = "缺少连接 ID。";
const std::string kUnsupported = "不支持的连接链接。";
const std::string kUpdate = "请更新 Korvane 客户端。";
const std::string kMissingClaim = "缺少连接凭据。";
const std::string kBadClaim = "连接凭据不正确。";
const std::string kAction = "不支持的连接操作。";

// The refusals pin down the order of the checks. A path that is just a slash counts as a path, so
// it fails as unsupported and not as a missing id. The pair v=2 after v=1 does not spoil the
// version; it is a second pair that is no claim. With v=1 alone there is no second pair to check,
// so a connect link without a claim gets as far as the last rule. The name ends up in the test
// name, so it must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rules, Links,
    ::testing::Values(
        // Both schemes, either order of pairs, the scheme in any case.
        wakes("wake", kWake),
        accepted("connect", kConnect + "?v=1&claim=" + kToken),
        accepted("older_scheme", "vantrel-desktop://connect/" + kId + "?v=1&claim=" + kToken),
        accepted("claim_before_version", kConnect + "?claim=" + kToken + "&v=1"),
        accepted("scheme_in_capitals", "KORVANE-Desktop://connect/" + kId + "?v=1&claim=" + kToken),
        wakes("older_scheme_wake", "VANTREL-DESKTOP://wake/" + kId + "?v=1"),
        // The id is kept as written, in any of the UUID forms.
        accepted("braced_capital_id", "korvane-desktop://connect/{6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D}?v=1&claim=" + kToken,
                 "{6F1C2A4E-8B3D-4F5A-9C7E-2D1B0A9F8E7D}"),
        accepted("urn_id", "korvane-desktop://connect/urn:uuid:" + kId + "?v=1&claim=" + kToken, "urn:uuid:" + kId),
        accepted("plain_digits_id", "korvane-desktop://connect/6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e7d?v=1&claim=" + kToken,
                 "6f1c2a4e8b3d4f5a9c7e2d1b0a9f8e7d"),
        // Query names and values are form-decoded before they are compared.
        accepted("escaped_claim", kConnect + "?v=1&claim=" + percent_encoded(kToken)),
        accepted("escaped_names", kConnect + "?%76=%31&%63laim=" + kToken),
        // Rule 1: length, before anything else.
        accepted("longest_link", connect_link_of_size(256)),
        refused("one_byte_too_long", connect_link_of_size(257), kTooLong),
        // Rule 2: not a URL.
        refused("no_scheme", "connect/" + kId + "?v=1", kNotALink),
        refused("raw_non_ascii", kConnect + "?v=1&claim=" + kToken.substr(1) + "é", kNotALink),
        refused("blank_inside", kConnect + "?v=1&claim=" + kToken.substr(1) + " ", kNotALink),
        refused("empty_user_name", "korvane-desktop://@/" + kId + "?v=1", kNotALink),
        refused("port_without_host", "korvane-desktop://:80/" + kId + "?v=1", kNotALink),
        // Rule 3: no path at all.
        refused("no_id", "korvane-desktop://connect?v=1&claim=" + kToken, kMissingId),
        refused("no_authority_and_a_relative_path", "korvane-desktop:connect/" + kId + "?v=1", kMissingId),
        // Rule 4: scheme, authority extras, fragment, id.
        refused("other_scheme", "https://connect/" + kId + "?v=1&claim=" + kToken, kUnsupported),
        refused("user_name", "korvane-desktop://me@connect/" + kId + "?v=1&claim=" + kToken, kUnsupported),
        refused("password", "korvane-desktop://:secret@connect/" + kId + "?v=1&claim=" + kToken, kUnsupported),
        refused("port", "korvane-desktop://connect:8080/" + kId + "?v=1&claim=" + kToken, kUnsupported),
        refused("fragment", kConnect + "?v=1&claim=" + kToken + "#top", kUnsupported),
        refused("empty_fragment", kWake + "#", kUnsupported),
        refused("trailing_slash", kConnect + "/?v=1&claim=" + kToken, kUnsupported),
        refused("slash_without_id", "korvane-desktop://wake/?v=1", kUnsupported),
        refused("escaped_id", "korvane-desktop://connect/" + percent_encoded(kId) + "?v=1&claim=" + kToken,
                kUnsupported),
        refused("not_a_uuid", "korvane-desktop://connect/6f1c2a4e-8b3d-4f5a-9c7e?v=1&claim=" + kToken, kUnsupported),
        refused("id_with_more_path", "korvane-desktop://connect/x/../" + kId + "?v=1&claim=" + kToken, kUnsupported),
        // Rule 5: exactly one "v" = "1".
        refused("no_query", kConnect, kUpdate),
        refused("newer_version", kConnect + "?v=2&claim=" + kToken, kUpdate),
        refused("version_twice", kConnect + "?v=1&v=1&claim=" + kToken, kUpdate),
        refused("wake_version_twice", kWake + "&v=1", kUpdate),
        // Rule 7: the claim.
        refused("second_pair_not_claim", kConnect + "?v=1&token=" + kToken, kMissingClaim),
        refused("other_version_as_second_pair", kConnect + "?v=1&v=2", kMissingClaim),
        refused("claim_one_short", kConnect + "?v=1&claim=" + kToken.substr(1), kBadClaim),
        refused("claim_one_long", kConnect + "?v=1&claim=" + kToken + "A", kBadClaim),
        refused("claim_plus_is_a_space", kConnect + "?v=1&claim=+" + kToken.substr(1), kBadClaim),
        refused("claim_dot", kConnect + "?v=1&claim=." + kToken.substr(1), kBadClaim),
        refused("claim_of_43_bytes_not_ascii", kConnect + "?v=1&claim=" + kToken.substr(2) + "%C3%A9", kBadClaim),
        // Rule 8: host part and pair count must fit.
        refused("host_in_capitals", "korvane-desktop://Connect/" + kId + "?v=1&claim=" + kToken, kAction),
        refused("wake_in_capitals", "korvane-desktop://WAKE/" + kId + "?v=1", kAction),
        refused("other_host", "korvane-desktop://pair/" + kId + "?v=1", kAction),
        refused("empty_host", "korvane-desktop:///" + kId + "?v=1", kAction),
        refused("no_host", "korvane-desktop:/" + kId + "?v=1", kAction),
        refused("no_host_connect", "vantrel-desktop:/" + kId + "?v=1&claim=" + kToken, kAction),
        refused("connect_without_claim", kConnect + "?v=1", kAction),
        refused("third_pair", kConnect + "?v=1&claim=" + kToken + "&x=1", kAction),
        refused("claim_twice", kConnect + "?v=1&claim=" + kToken + "&claim=" + kToken, kAction),
        refused("wake_with_claim", kWake + "&claim=" + kToken, kAction)),
    [](const auto& info) { return info.param.name; });

// Puts the digits of n at the end of both fields without changing their lengths, 36 and 43, so the
// result still passes as a link's id and claim. For 7 the id ends in 8e77 and the token is 42
// times T and then 7. The token tells the requests apart; an id alone may not, as 1 and 71 both
// give the ending 8e71.
PendingPairing pairing(int n) {
  std::string digits = std::to_string(n);
  return {kId.substr(0, kId.size() - digits.size()) + digits, std::string(43 - digits.size(), 'T') + digits};
}

TEST(PendingPairingSlot, HoldsTheNewestUntilClearedWithItsExactId) {
  PendingPairingSlot slot;
  EXPECT_EQ(slot.current(), std::nullopt);
  slot.clear(kId);  // nothing held: nothing happens
  EXPECT_EQ(slot.current(), std::nullopt);

  slot.replace(pairing(1));
  slot.replace(pairing(2));
  EXPECT_EQ(slot.current(), pairing(2));
  EXPECT_EQ(slot.current(), pairing(2)) << "reading leaves the request held";

  slot.clear(pairing(1).id);
  EXPECT_EQ(slot.current(), pairing(2)) << "an older request's id keeps the newer one";
  std::string upper = pairing(2).id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  slot.clear(upper);
  slot.clear(" " + pairing(2).id);
  EXPECT_EQ(slot.current(), pairing(2)) << "ids compare byte for byte";

  slot.clear(pairing(2).id);
  EXPECT_EQ(slot.current(), std::nullopt);
}

// The dumped text is compared, so the null for an empty slot and the order of the keys are fixed
// along with their names.
TEST(PendingPairingSlot, ControlPageReadsObjectOrNull) {
  PendingPairingSlot slot;
  EXPECT_EQ(to_json(slot.current()).dump(), "null");
  slot.replace({kId, kToken});
  EXPECT_EQ(to_json(slot.current()).dump(), R"({"id":")" + kId + R"(","claimToken":")" + kToken + R"("})");
}

// Links arrive on the UI thread while the page's commands read and clear;
// every read must see one whole request, never one link's id with another's
// token.
TEST(PendingPairingSlot, ConcurrentUseSeesWholeRequests) {
  PendingPairingSlot slot;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  // The two writers use numbers from 0 and from 100000, so they never write the same request. The
  // number is copied into the thread, because the loop variable moves on while the thread runs.
  for (int writer = 0; writer < 2; ++writer)
    threads.emplace_back([&, writer] {
      for (int i = 0; i < 20000; ++i) slot.replace(pairing(writer * 100000 + i));
    });
  threads.emplace_back([&] {
    // Clears aim at the first writer's ids and succeed just when such a request is held at that
    // moment, so readers may meet an empty slot too.
    for (int i = 0; i < 20000; ++i) slot.clear(pairing(i).id);
  });
  for (int reader = 0; reader < 2; ++reader)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        auto held = slot.current();
        if (!held) continue;
        // The token's digits name the request it was written with.
        const int n = std::stoi(held->claim_token.substr(held->claim_token.find_first_not_of('T')));
        if (*held != pairing(n)) ++torn;
      }
    });
  // The threads use the slot and the counter by reference, so they must end before both go out of
  // scope.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(torn.load(), 0);
}

struct Received {
  PendingPairingSlot slot;
  int shown = 0;
  void take(const std::string& link) {
    // The test reads the count right after this call, so receive_link has to run the callback
    // before it returns.
    receive_link(slot, link, [this] { ++shown; });
  }
};

TEST(ReceiveLink, ConnectReplacesWakeOnlyShowsRefusedDoesNothing) {
  Received host;
  host.take(kConnect + "?v=1&claim=" + kToken);
  EXPECT_EQ(host.shown, 1);
  EXPECT_EQ(host.slot.current(), (PendingPairing{kId, kToken}));

  host.take(kWake);
  EXPECT_EQ(host.shown, 2);
  EXPECT_EQ(host.slot.current(), (PendingPairing{kId, kToken})) << "a wake link keeps the held request";

  host.take(kConnect + "?v=2&claim=" + kToken);
  // Id and claim are good here and just the capital in the host is wrong, so a slot filled before
  // the last rule would show up as request 7.
  host.take("korvane-desktop://Connect/" + pairing(7).id + "?v=1&claim=" + pairing(7).claim_token);
  EXPECT_EQ(host.shown, 2) << "a refused link brings nothing forward";
  EXPECT_EQ(host.slot.current(), (PendingPairing{kId, kToken}));

  host.take("vantrel-desktop://connect/" + pairing(7).id + "?v=1&claim=" + pairing(7).claim_token);
  EXPECT_EQ(host.shown, 3);
  EXPECT_EQ(host.slot.current(), pairing(7)) << "a newer link wins before the page has read the first";
}

}  // namespace
