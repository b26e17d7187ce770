// The multicast DNS message reader on crafted packets: compression, loops, pointers past the
// end, cut-off data and large messages never hang, crash or read outside the packet.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_replay.h"
#include "platform/dns_sd.h"

namespace mk {
// Declared outside the unnamed namespace so that it keeps external linkage; declared inside, the
// name would mean a separate function local to this test.
int fuzz_dns_message(const std::uint8_t* data, std::size_t size);
namespace {

using Bytes = std::vector<unsigned char>;

// Network byte order, high byte first: 8777 is 0x2249 and goes out as 0x22, 0x49. Bits above the
// low 16 are dropped.
void put16(Bytes& b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v));
}
// Writes each label as a length byte and its text, then the zero byte that ends the name. Labels
// must stay under 64 bytes, because a length byte with its top two bits set reads as a compression
// pointer.
void put_name(Bytes& b, std::initializer_list<std::string> labels) {
  for (const auto& l : labels) {
    b.push_back(static_cast<unsigned char>(l.size()));
    b.insert(b.end(), l.begin(), l.end());
  }
  b.push_back(0);
}
// Builds the fixed 12 bytes that start a message, with only the answer count variable, so the
// first record's name always sits at offset 12. The hand-written pointers in the tests rely on
// that.
Bytes header(unsigned answers) {
  Bytes b{0, 0, 0x84, 0};
  put16(b, 0);
  put16(b, answers);
  put16(b, 0);
  put16(b, 0);
  return b;
}
// Appends the 10 bytes that follow a record's name. The caller writes the name before and exactly
// `length` bytes of data after, or the next record is read from the wrong place.
void record_head(Bytes& b, unsigned type, unsigned ttl, unsigned length) {
  put16(b, type);
  put16(b, 0x8001);  // IN with the cache-flush bit
  put16(b, ttl >> 16);
  put16(b, ttl & 0xFFFF);
  put16(b, length);
}

// A PTR to "Anna Phone", its SRV and TXT by compression pointers, and an A record.
Bytes announcement() {
  Bytes b = header(4);
  const std::size_t type_at = b.size();
  put_name(b, {"_mavikord-field", "_tcp", "local"});
  // The length field lies 8 bytes into the record head, after type, class and TTL. It is written
  // as 0 and its low byte patched once the data is in place: 1 + 10 + 2 = 13 for the instance
  // name.
  const std::size_t ptr_rdata_len_at = b.size() + 8;
  record_head(b, 12, 4500, 0);
  const std::size_t inst_at = b.size();
  b.push_back(10);
  for (char c : std::string("Anna Phone")) b.push_back(static_cast<unsigned char>(c));
  b.push_back(static_cast<unsigned char>(0xC0 | (type_at >> 8)));
  b.push_back(static_cast<unsigned char>(type_at));
  b[ptr_rdata_len_at + 1] = static_cast<unsigned char>(b.size() - inst_at);
  auto ptr_to = [&](std::size_t at) {
    b.push_back(static_cast<unsigned char>(0xC0 | (at >> 8)));
    b.push_back(static_cast<unsigned char>(at));
  };
  // The target of this pointer itself ends in a pointer to the service type, so reading the SRV
  // record's name takes two jumps.
  ptr_to(inst_at);
  // Built apart from the packet so its size is known for the record head: 6 bytes of priority,
  // weight and port plus 12 of name give 18.
  Bytes target;
  put_name(target, {"anna", "local"});
  record_head(b, 33, 120, static_cast<unsigned>(6 + target.size()));
  put16(b, 0);
  put16(b, 0);
  put16(b, 8777);
  const std::size_t target_at = b.size();
  b.insert(b.end(), target.begin(), target.end());
  ptr_to(inst_at);
  std::string txt = "id=0123456789abcdef";
  // 19 bytes of text, 2 for its length byte and the empty string, 4 for "a=b" with its length
  // byte: 25.
  record_head(b, 16, 4500, static_cast<unsigned>(txt.size() + 2 + 4));
  b.push_back(static_cast<unsigned char>(txt.size()));
  b.insert(b.end(), txt.begin(), txt.end());
  b.push_back(0);  // an empty string
  b.push_back(3);
  for (char c : std::string("a=b")) b.push_back(static_cast<unsigned char>(c));
  ptr_to(target_at);
  record_head(b, 1, 120, 4);
  for (unsigned char c : {192, 168, 1, 5}) b.push_back(c);
  return b;
}

TEST(DnsMessage, ReadsCompressedAnnouncements) {
  Bytes b = announcement();
  auto records = read_dns_message(b.data(), b.size());
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 4u);
  EXPECT_EQ((*records)[0].name, "_mavikord-field._tcp.local.");
  EXPECT_EQ((*records)[0].klass, 1u) << "the cache-flush bit is masked";
  // The space inside the label comes back as the decimal escape \032, and names end in a dot.
  EXPECT_EQ((*records)[0].rdata_name, "Anna\\032Phone._mavikord-field._tcp.local.");
  EXPECT_EQ((*records)[1].name, "Anna\\032Phone._mavikord-field._tcp.local.");
  EXPECT_EQ((*records)[1].port, 8777);
  EXPECT_EQ((*records)[1].rdata_name, "anna.local.");
  EXPECT_EQ((*records)[2].texts, (std::vector<std::string>{"id=0123456789abcdef", "", "a=b"}));
  EXPECT_EQ((*records)[3].name, "anna.local.");
  EXPECT_EQ((*records)[3].address, (std::vector<unsigned char>{192, 168, 1, 5}));
}

TEST(DnsMessage, BadPacketsAreRefusedNotFollowed) {
  // A name that points at itself, and two that point at each other.
  Bytes loop = header(1);
  // Offset 12 is where this pointer itself stands. The record after it is complete, so the loop is
  // what has to be refused.
  loop.push_back(0xC0);
  loop.push_back(12);
  record_head(loop, 1, 1, 4);
  for (int i = 0; i < 4; ++i) loop.push_back(1);
  EXPECT_FALSE(read_dns_message(loop.data(), loop.size()));
  Bytes pair = header(1);
  // The pointer at 12 leads to 14 and the one at 14 back to 12.
  pair.insert(pair.end(), {0xC0, 14, 0xC0, 12});
  EXPECT_FALSE(read_dns_message(pair.data(), pair.size()));
  // A pointer past the end; a label running off the end; a record longer than the packet.
  Bytes past = header(1);
  past.insert(past.end(), {0xC0, 0xFF});
  EXPECT_FALSE(read_dns_message(past.data(), past.size()));
  Bytes label = header(1);
  label.insert(label.end(), {40, 'a', 'b'});
  EXPECT_FALSE(read_dns_message(label.data(), label.size()));
  Bytes a = announcement();
  // The header promises four answers and the last one ends on the packet's final byte, so every
  // shorter prefix, the empty one included, lacks something.
  for (std::size_t cut = 0; cut < a.size(); ++cut) EXPECT_FALSE(read_dns_message(a.data(), cut)) << cut;
  // An A record of the wrong length.
  Bytes wrong = header(1);
  put_name(wrong, {"x", "local"});
  record_head(wrong, 1, 1, 3);
  wrong.insert(wrong.end(), {1, 2, 3});
  EXPECT_FALSE(read_dns_message(wrong.data(), wrong.size()));
}

TEST(DnsMessage, ManyServicesReadQuickly) {
  Bytes b = header(500);
  const std::size_t type_at = b.size();
  put_name(b, {"_mavikord-field", "_tcp", "local"});
  for (int i = 0; i < 500; ++i) {
    // The first record spells out the service type; the other 499 point back to it.
    if (i) {
      b.push_back(0xC0 | static_cast<unsigned char>(type_at >> 8));
      b.push_back(static_cast<unsigned char>(type_at));
    }
    std::string label = "phone-" + std::to_string(i);
    record_head(b, 12, 120, static_cast<unsigned>(label.size() + 3));
    b.push_back(static_cast<unsigned char>(label.size()));
    b.insert(b.end(), label.begin(), label.end());
    b.push_back(0xC0 | static_cast<unsigned char>(type_at >> 8));
    b.push_back(static_cast<unsigned char>(type_at));
  }
  auto start = std::chrono::steady_clock::now();
  auto records = read_dns_message(b.data(), b.size());
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 500u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(DnsMessage, FuzzEntrySurvivesMutations) {
  Bytes a = announcement();
  auto seeds = test::fuzz_corpus("dns");
  // Counted before the announcement is added, so the corpus itself must supply three seeds.
  EXPECT_GE(seeds.size(), 3u);
  seeds.emplace_back(a.begin(), a.end());
  test::run_mutations(seeds, fuzz_dns_message, 3000);
}

}  // namespace
}  // namespace mk
