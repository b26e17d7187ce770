// The tokenizer against the reference implementation on generated tokenizer files.
#include "sense/tokenizer.h"

#include <gtest/gtest.h>

#include "sense_fixtures.h"

namespace mk::sense {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> texts() {
  std::string hundred;
  // The remainder is zero for 34 of the 100 words, so "zebra's" comes first and then again after
  // every two of "photo".
  for (int i = 0; i < 100; ++i) hundred += (i % 3 ? "photo " : "zebra's ");
  return {"a photo",
          "A PHOTO of Café",
          "  blank   runs\t\tand\nlines  ",
          "cafe\u0301 nai\u0308ve",
          "it's the dog's bone, they're here",
          "2026 and 12345",
          "a \xF0\x9F\x90\x98 and \xF0\x9F\xA6\x93",
          "\xE6\x9D\xB1\xE4\xBA\xAC\xE3\x81\xAE\xE5\x86\x99\xE7\x9C\x9F",
          "",
          "<|endoftext|> inside <|startoftext|>text",
          hundred};
}

TEST(Tokenizer, IdsEqualTheReference) {
  std::string why;
  const fs::path dir = test::sense_models(&why);
  if (dir.empty()) GTEST_SKIP() << why;
  for (const char* file : {"clip/clip-tokenizer.json", "fallback-tokenizer.json"}) {
    auto tok = Tokenizer::from_file(dir / file);
    ASSERT_TRUE(tok) << tok.error();
    const auto expected = test::oracle_ids(dir / file, texts(), &why);
    // The list of texts is never empty, so an empty outer list means the reference gave nothing;
    // an empty text would still have an entry of its own.
    if (expected.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(expected.size(), texts().size());
    for (size_t i = 0; i < expected.size(); ++i) {
      auto ids = tok->encode(texts()[i]);
      ASSERT_TRUE(ids) << ids.error();
      EXPECT_EQ(*ids, expected[i]) << file << ": \"" << texts()[i] << "\"";
    }
  }
}

TEST(Tokenizer, UnknownComponentsAndBadFilesFailNamingWhat) {
  // Left without its outer braces, so that a case can put one unsupported component beside a valid
  // BPE model and the error can only be about that component.
  const std::string model = R"("model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2},"merges":["a b"]})";
  struct Case {
    std::string json, error;
  };
  for (const Case& c : {
           Case{"{" + model + R"(,"pre_tokenizer":{"type":"Metaspace"}})", "the pre-tokenizer Metaspace isn't supported"},
           Case{"{" + model + R"(,"normalizer":{"type":"BertNormalizer"}})", "the normalizer BertNormalizer isn't supported"},
           Case{"{" + model + R"(,"post_processor":{"type":"Fancy"}})", "the post-processor Fancy isn't supported"},
           Case{R"({"model":{"type":"WordPiece","vocab":{}}})", "the model WordPiece isn't supported"},
           Case{R"({"model":{"type":"BPE","vocab":{"a":0},"merges":["a c"]}})", "the merge \"a c\" names a token the vocabulary lacks"},
           Case{"not json", "it isn't a JSON tokenizer description"},
       }) {
    auto t = Tokenizer::from_json(c.json);
    ASSERT_FALSE(t) << c.json;
    EXPECT_EQ(t.error(), c.error);
  }
  // Here the merge is a two-element array instead of the string "a b" used above; both spellings
  // must load.
  auto pairs = Tokenizer::from_json(R"({"model":{"type":"BPE","vocab":{"a":0,"b":1,"ab":2},"merges":[["a","b"]]},
      "truncation":{"max_length":3},"padding":{"strategy":{"Fixed":5},"pad_id":9}})");
  ASSERT_TRUE(pairs) << pairs.error();
  // Merging turns the text into ab, b, a, ab, which is 2 1 0 2; truncation keeps the first three
  // ids and padding adds the id 9 until there are five.
  EXPECT_EQ(*pairs->encode("abbaab"), (std::vector<std::uint32_t>{2, 1, 0, 9, 9}));
  // The model declares no unknown token, so a single character outside the vocabulary fails the
  // whole text instead of being dropped.
  EXPECT_EQ(pairs->encode("abc").error(),
            "the text holds c, which the vocabulary lacks and no unknown token stands for");
  EXPECT_EQ(pairs->token_to_id("ab"), 2u);
  EXPECT_FALSE(pairs->token_to_id("zz"));
}

}  // namespace
}  // namespace mk::sense
