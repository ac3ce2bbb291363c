// In-process checks of the readers of outside input.
#include "devserver/Server/Auth.h"
#include "devserver/Server/Clock.h"
#include "devserver/Server/Faults.h"
#include "devserver/Server/Http.h"
#include "devserver/Server/Options.h"
#include "devserver/Server/Router.h"
#include "devserver/Support/Crypto.h"
#include "devserver/Support/Multipart.h"

#include <gtest/gtest.h>

namespace ob::devserver {
namespace {

TEST(DevServerParsers, MultipartReadsPartsAndRefusesBrokenShapes) {
  const std::string b = "Boundary-1234";
  const std::string good = "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nabc/def\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"blob\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                           "\r\n--not-the-boundary\r\nbytes\r\n--" + b + "--\r\n";
  auto parts = parseMultipart(b, good);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->at("key"), "abc/def");
  EXPECT_EQ(parts->at("file"), "\r\n--not-the-boundary\r\nbytes") << "content that merely looks like a delimiter stays";

  for (const std::string& broken : {std::string(), std::string("garbage"), good.substr(0, good.size() - 12),
                                    "--" + b + "\r\nContent-Disposition: form-data\r\n\r\nx\r\n--" + b + "--",
                                    "--" + b + "\r\nContent-Disposition: form-data; name=\"x\r\n\r\nx\r\n--" + b + "--",
                                    "--" + b + "\r\nno header end", "--" + b + "xx"}) {
    EXPECT_FALSE(parseMultipart(b, broken)) << broken;
  }
  EXPECT_FALSE(parseMultipart("", good));
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=Boundary-1234"), b);
  EXPECT_EQ(multipartBoundary("Multipart/Form-Data; boundary=\"Boundary-1234\"; charset=x"), b);
  EXPECT_EQ(multipartBoundary("application/json"), "");
  EXPECT_EQ(multipartBoundary("multipart/form-data; boundary=\"open"), "");
}

TEST(DevServerParsers, AccessTokenTimesAreWholeSeconds) {
  const std::string key = "k";
  auto token = [&](const std::string& claims) {
    const std::string input = base64UrlEncode(R"({"alg":"HS256"})") + "." + base64UrlEncode(claims);
    return input + "." + base64UrlEncode(hmacSha256Raw(key, input));
  };
  const std::string base = R"({"type":"token","sub":"u","sid":"s","jti":"j",)";
  auto claims = verifyAccessToken(key, token(base + R"("exp":2000,"iat":7})"), std::optional<int64_t>(1000));
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->exp, 2000);
  EXPECT_EQ(claims->iat, 7);
  EXPECT_FALSE(verifyAccessToken(key, token(base + R"("exp":2000})"), std::optional<int64_t>(2000))) << "expired";
  EXPECT_TRUE(verifyAccessToken(key, token(base + R"("exp":2000})"), std::nullopt));
  EXPECT_FALSE(verifyAccessToken("other", token(base + R"("exp":2000})"), std::nullopt));
  // A time outside the integer range (or with a fraction) is refused rather than cast.
  for (const char* times : {R"("exp":1e300})", R"("exp":2000.5})", R"("exp":2000,"iat":-1e300})", R"("exp":2000,"iat":"1"})"})
    EXPECT_FALSE(verifyAccessToken(key, token(base + times), std::nullopt)) << times;
}

TEST(DevServerParsers, GlobsPathsAndTimes) {
  EXPECT_TRUE(globMatch("/desktop/v1/*", "/desktop/v1/manifest/draft"));
  EXPECT_TRUE(globMatch("*/draft", "/desktop/v1/manifest/draft"));
  EXPECT_TRUE(globMatch("/a?c", "/abc"));
  EXPECT_FALSE(globMatch("/a?c", "/ac"));
  EXPECT_FALSE(globMatch("/desktop/v1/health", "/desktop/v1/health2"));
  EXPECT_TRUE(globMatch("***", ""));

  EXPECT_EQ(Router::normalisePath("//desktop//v1///health/"), "/desktop/v1/health");
  EXPECT_EQ(Router::normalisePath(""), "/");
  EXPECT_EQ(Router::normalisePath("///"), "/");

  int64_t ms = 0;
  ASSERT_TRUE(parseIsoMillis("2025-03-04T05:06:07.890Z", ms));
  EXPECT_EQ(isoMillis(ms), "2025-03-04T05:06:07.890Z");
  ASSERT_TRUE(parseIsoMillis("2025-03-04T05:06:07Z", ms));
  EXPECT_EQ(isoMillis(ms), "2025-03-04T05:06:07.000Z");
  ASSERT_TRUE(parseIsoMillis("2025-03-04T05:06:07.5+00:00", ms));
  EXPECT_EQ(isoMillis(ms), "2025-03-04T05:06:07.500Z");
  ASSERT_TRUE(parseIsoMillis("2025-03-04T05:06:07", ms));
  // "2025-03-04T053-04:0" once reached a NaN-to-integer cast inside the date reader.
  for (const char* bad : {"", "yesterday", "2025-03-04", "2025-03-04T05:06:07.890+02:00", "2025-13-04T05:06:07Z",
                          "2025-03-04T053-04:0", "2025-03-04T05:06:07.Z", "2025-03-04T05:06:07.1234567890Z",
                          "2025-03-04T05:06:07ZZ"}) {
    EXPECT_FALSE(parseIsoMillis(bad, ms)) << bad;
  }
}

TEST(DevServerParsers, Base64UrlNestingAndAddresses) {
  std::string out;
  EXPECT_EQ(base64UrlEncode("\xfb\xff"), "-_8");
  ASSERT_TRUE(base64UrlDecode("-_8", out));
  EXPECT_EQ(out, "\xfb\xff");
  EXPECT_FALSE(base64UrlDecode("a+b", out));
  EXPECT_FALSE(base64UrlDecode("abcde", out)) << "a lone trailing character";
  EXPECT_TRUE(jsonNestingWithin(R"({"a":[{"b":"[[[[[[[[[["}]})", 3));
  EXPECT_FALSE(jsonNestingWithin("[[[[", 3));
  EXPECT_TRUE(jsonNestingWithin(R"(["\"[[[[["])", 1));
  for (const char* ok : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) EXPECT_TRUE(isLoopbackAddress(ok)) << ok;
  for (const char* no : {"0.0.0.0", "192.168.1.2", "::", "example.test", ""}) EXPECT_FALSE(isLoopbackAddress(no)) << no;
}

TEST(DevServerParsers, FieldReadersTellMissingFromWrongType) {
  const json body = json::parse(R"({"n": "7", "i": 7, "t": "abc", "z": null})");
  auto codeOf = [](auto&& f) {
    try {
      f();
    } catch (const ApiError& e) {
      return e.code();
    }
    return std::string("none");
  };
  EXPECT_EQ(codeOf([&] { requireInteger(body, "n"); }), "INVALID_INPUT");
  EXPECT_EQ(codeOf([&] { requireInteger(body, "missing"); }), "FIELD_REQUIRED");
  EXPECT_EQ(codeOf([&] { requireText(body, "z"); }), "FIELD_REQUIRED");
  EXPECT_EQ(codeOf([&] { requireText(body, "i"); }), "INVALID_INPUT");
  EXPECT_EQ(codeOf([&] { requireText(body, "t", 2); }), "T_TOO_LONG");
  EXPECT_EQ(requireInteger(body, "i"), 7);
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(parseFormBody("a=1&b=x+y%21&a=2&c")["b"], "x y!");
  EXPECT_EQ(parseFormBody("a=1&a=2")["a"], "1");
}

}  // namespace
}  // namespace ob::devserver
