// The fetch against loopback servers with a throw-away certificate authority.
#include "net/fetch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "net/guarded_transfer.h"
#include "net/local_servers.h"

namespace morvek {
namespace {

using namespace std::chrono_literals;

// Sent with each transfer and looked for again in the servers' request log.
constexpr std::string_view user_agent = "morvek-test-agent";

// Tests of a suite share one set of servers through a static pointer. TransferTest inherits the
// suite hooks, so googletest runs them again for that suite and it gets servers of its own.
// Because the request log is shared within a suite, tests use distinct paths such as /plain-local
// and /plain-other when they ask whether something was requested.
class FetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    servers_ = new LocalServers();
    // Without servers the environment stays untouched, and the fatal assertion in SetUp() then
    // fails each test before its body runs. With servers, the variables name the authority to
    // trust and keep loopback addresses away from a proxy.
    if (!servers_->running()) return;
    ::setenv("SSL_CERT_FILE", servers_->ca_file().c_str(), 1);
    ::setenv("no_proxy", "127.0.0.1,127.0.0.2,localhost", 1);
  }
  static void TearDownTestSuite() {
    delete servers_;
    servers_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(servers_->running()) << "the local test servers did not start"; }

  static const LocalServers& servers() { return *servers_; }

  // The repository lives on the test servers: its site on localhost, its raw files on
  // 127.0.0.1.
  static RepositoryConfig repository() {
    RepositoryConfig config;
    config.owner = "vostrelin";
    config.name = "morvek";
    config.web_url = servers().https_url("/vostrelin/morvek", "localhost");
    config.raw_base_url = servers().https_url("/vostrelin/morvek/");
    return config;
  }

  // Defaults to HTTPS only and a limit of 1 << 20, or 1,048,576 bytes, so a test passes just the
  // arguments it is about.
  static Result<std::string> fetch(const std::string& url, std::uint64_t max_bytes = 1 << 20,
                                   UrlPolicy policy = UrlPolicy::HttpsOnly) {
    return fetch_remote_bytes(url, user_agent, max_bytes, policy, repository());
  }

  // Gives a path with a leading slash, so a test can put the repository's path in front and make
  // the redirecting address itself lie inside the repository.
  static std::string redirect_to(const std::string& target) { return "/redirect?to=" + encoded(target); }

  static std::string encoded(const std::string& target) {
    std::string encoded;
    // The bytes are read as unsigned because isalnum() is undefined for negative values other than
    // EOF, and a negative value would print as more than two hex digits.
    for (const unsigned char c : target) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        encoded += static_cast<char>(c);
      } else {
        // Exactly large enough: a percent sign, two digits and the terminating null.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        encoded += hex;
      }
    }
    return encoded;
  }

 private:
  static LocalServers* servers_;
};

LocalServers* FetchTest::servers_ = nullptr;

// The number in the path is the count of redirects still to come. From /chain/5 the fifth hop
// reaches /chain/0 and its body. From /chain/6 the fifth hop reaches /chain/1, and the sixth, to
// /chain/0, is refused without being sent. The suffixes five and six keep the two runs apart in
// the log.
TEST_F(FetchTest, FollowsFiveRedirectsAndRefusesTheSixth) {
  EXPECT_EQ(fetch(servers().https_url("/chain/5/five")).value(), "arrived");
  EXPECT_TRUE(servers().was_requested("/chain/0/five"));

  EXPECT_EQ(fetch(servers().https_url("/chain/6/six")).error(), "重定向次数过多");
  EXPECT_TRUE(servers().was_requested("/chain/1/six"));
  EXPECT_FALSE(servers().was_requested("/chain/0/six"));
}

// The relative name replaces the last path segment of the redirecting address, so redirect becomes
// doc.md in the same folder. The server answers with the path it was asked for.
TEST_F(FetchTest, ResolvesARelativeLocationAgainstTheAddressThatAnswered) {
  EXPECT_EQ(fetch(servers().https_url("/vostrelin/morvek/redirect?to=doc.md")).value(),
            "/vostrelin/morvek/doc.md");
}

TEST_F(FetchTest, RefusesAPlainHttpHopBeforeRequestingIt) {
  const std::string target = servers().http_url("/plain-under-https-only");
  EXPECT_EQ(fetch(servers().https_url(redirect_to(target))).error(), "远程内容重定向到不安全地址");
  EXPECT_FALSE(servers().was_requested("/plain-under-https-only"));
  // A scheme other than HTTP gets the same refusal and the same text.
  EXPECT_EQ(fetch(servers().https_url(redirect_to("file:///etc/passwd"))).error(), "远程内容重定向到不安全地址");
}

TEST_F(FetchTest, FollowsPlainHttpOnlyToLoopbackNamesUnderLocalHttp) {
  // The start is HTTPS in all three parts of this test, so the policy is tried on the hop alone.
  const std::string local = servers().http_url("/plain-local");
  EXPECT_EQ(fetch(servers().https_url(redirect_to(local)), 1 << 20, UrlPolicy::HttpsOrLocalHttp).value(),
            "/plain-local");
  const std::string named = servers().http_url("/plain-named", "localhost");
  EXPECT_EQ(fetch(servers().https_url(redirect_to(named)), 1 << 20, UrlPolicy::HttpsOrLocalHttp).value(),
            "/plain-named");

  // 127.0.0.2 is served too, so only the policy keeps this hop from being requested.
  const std::string other = servers().http_url("/plain-other", "127.0.0.2");
  EXPECT_EQ(fetch(servers().https_url(redirect_to(other)), 1 << 20, UrlPolicy::HttpsOrLocalHttp).error(),
            "远程内容重定向到不安全地址");
  EXPECT_FALSE(servers().was_requested("/plain-other"));
}

// The first hop goes from the raw file host to the site host, and both count as the repository.
// The second stays on the same host but moves to a neighbouring path, which is enough to refuse
// it. An address outside the repository at the start gets a different text from one reached by
// redirect.
TEST_F(FetchTest, KeepsRepositoryDocumentsInsideTheRepository) {
  const std::string inside = servers().https_url("/vostrelin/morvek/doc.md", "localhost");
  EXPECT_EQ(fetch(servers().https_url("/vostrelin/morvek" + redirect_to(inside)), 1 << 20,
                  UrlPolicy::RepositoryDocument)
                .value(),
            "/vostrelin/morvek/doc.md");

  const std::string outside = servers().https_url("/vostrelin/other/doc.md");
  EXPECT_EQ(fetch(servers().https_url("/vostrelin/morvek" + redirect_to(outside)), 1 << 20,
                  UrlPolicy::RepositoryDocument)
                .error(),
            "远程内容重定向到不安全地址");
  EXPECT_FALSE(servers().was_requested("/vostrelin/other/doc.md"));

  EXPECT_EQ(fetch(servers().https_url("/vostrelin/other/first.md"), 1 << 20, UrlPolicy::RepositoryDocument)
                .error(),
            "远程内容地址不安全");
  EXPECT_FALSE(servers().was_requested("/vostrelin/other/first.md"));
}

TEST_F(FetchTest, RefusesTheFirstAddressBeforeAnyRequest) {
  const auto unparsed = fetch("example/registry.json");
  ASSERT_FALSE(unparsed);
  // Compared with the parser's own error, so the test fixes that the text is passed on unchanged
  // and not how it is worded.
  EXPECT_EQ(unparsed.error(), parse_url("example/registry.json").error());

  EXPECT_EQ(fetch(servers().http_url("/plain-first")).error(), "远程内容地址不安全");
  EXPECT_FALSE(servers().was_requested("/plain-first"));
}

TEST_F(FetchTest, ReportsAStatusOutsideTwoHundreds) {
  EXPECT_EQ(fetch(servers().https_url("/status/404")).error(), "GitHub 返回 HTTP 404");
  EXPECT_EQ(fetch(servers().https_url("/status/500")).error(), "GitHub 返回 HTTP 500");
  // A redirect status without a Location is a final answer.
  EXPECT_EQ(fetch(servers().https_url("/status/302")).error(), "GitHub 返回 HTTP 302");
  // An empty body with a 2xx status is a success, not an error.
  EXPECT_EQ(fetch(servers().https_url("/status/204")).value(), "");
}

// The limit is inclusive. The fixed bodies declare their length, while the chunked ones do not, so
// their size is known only by counting what arrives. The 100,000-byte rows exceed one TLS record
// of at most 16,384 bytes, so the count has to add up over several. A limit of 0 still admits an
// empty body.
TEST_F(FetchTest, AcceptsABodyOfExactlyTheLimitAndRefusesOneByteMore) {
  struct Case {
    const char* path;
    std::uint64_t max_bytes;
    bool accepted;
  };
  const Case cases[] = {
      {"/fixed/1000", 1000, true},         {"/fixed/1001", 1000, false},
      {"/chunked/1000", 1000, true},       {"/chunked/1001", 1000, false},
      {"/chunked/100000", 100000, true},   {"/chunked/100001", 100000, false},
      {"/fixed/0", 0, true},               {"/chunked/1", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto body = fetch(servers().https_url(c.path), c.max_bytes);
    if (c.accepted) {
      ASSERT_TRUE(body) << body.error();
      // Works because each accepted row has a body exactly as long as its limit.
      EXPECT_EQ(body->size(), c.max_bytes);
    } else {
      EXPECT_EQ(body.error(), "远程内容超过大小限制");
    }
  }
}

TEST_F(FetchTest, SendsTheCallersUserAgentAndNoOtherHeaderOfItsOwn) {
  // The server replies with the names of the headers it received, so one more, such as
  // accept-encoding or cookie, would change this body.
  EXPECT_EQ(fetch(servers().https_url("/headers")).value(), "accept,host,user-agent");
  // A log line ends with the path and the user agent, so matching both ties the agent to this
  // request.
  bool seen = false;
  for (const auto& line : servers().requests())
    seen = seen || line.ends_with(" /headers " + std::string(user_agent));
  EXPECT_TRUE(seen);
}

TEST_F(FetchTest, FailsWithTheClientsTextWhenTheCertificateIsNotTrusted) {
  // Any other authority will do; the system's does not know the test servers' one.
  const std::filesystem::path other_authority = "/etc/ssl/certs/ca-certificates.crt";
  if (!std::filesystem::exists(other_authority)) GTEST_SKIP() << "no system certificate bundle";
  ::setenv("SSL_CERT_FILE", other_authority.c_str(), 1);
  // The authority is swapped for this one fetch, which works only if the variable is read again
  // for each transfer. It is put back before the assertions, since a fatal one would return early
  // and leave the following tests with the wrong authority.
  const auto body = fetch(servers().https_url("/untrusted"));
  ::setenv("SSL_CERT_FILE", servers().ca_file().c_str(), 1);
  ASSERT_FALSE(body);
  EXPECT_NE(body.error().find("certificate"), std::string::npos) << body.error();
  // The handshake fails first, so no HTTP request reaches the server.
  EXPECT_FALSE(servers().was_requested("/untrusted"));
}

// The loop underneath, with deadlines short enough for a test.
class TransferTest : public FetchTest {
 protected:
  // Short texts of its own, "refused hop" and "too large", let a test tell which check stopped the
  // transfer.
  static TransferRequest request(std::chrono::milliseconds timeout, std::uint64_t max_bytes = 1 << 20) {
    return TransferRequest{
        .user_agent = std::string(user_agent),
        .total_timeout = timeout,
        .redirect_policy = make_redirect_policy(UrlPolicy::HttpsOnly, "refused hop", repository()),
        .max_body_bytes = max_bytes,
        .too_large_message = "too large",
    };
  }
};

TEST_F(TransferTest, EndsAStalledServerAtTheDeadline) {
  const auto started = std::chrono::steady_clock::now();
  const auto result =
      run_guarded_transfer(parse_url(servers().https_url("/stall")).value(), request(800ms), {});
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TransferError::Kind::transport);
  // The lower bound shows that the deadline ended the transfer and not an early connection error;
  // it allows 100 ms of timer slack. The upper bound is wide so that a slow machine does not fail
  // the test.
  EXPECT_GE(elapsed, 700ms);
  EXPECT_LT(elapsed, 5s);
}

TEST_F(TransferTest, CountsOneDeadlineAcrossAllHops) {
  // Each hop alone fits in the deadline; together they do not.
  const std::string second = servers().https_url("/slow?delay=0.7");
  // The two delays add up to 1.4 s against a deadline of 1.2 s. If the clock restarted at each
  // hop, 0.7 s would fit twice and the transfer would succeed. The second address is encoded so
  // that its own delay parameter stays inside to.
  const std::string first = servers().https_url("/slow?delay=0.7&to=" + encoded(second));
  const auto result = run_guarded_transfer(parse_url(first).value(), request(1200ms), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, TransferError::Kind::transport);
}

// The declared 5000 bytes are one more than the limit of 4999, so the head alone decides and
// neither body hook may run.
TEST_F(TransferTest, TestsTheDeclaredLengthBeforeReadingAnyOfTheBody) {
  int chunks = 0;
  bool body_started = false;
  TransferHooks hooks;
  hooks.on_body_start = [&](const ResponseHead&) { body_started = true; };
  hooks.on_chunk = [&](std::string_view) -> Status {
    ++chunks;
    return {};
  };
  const auto result =
      run_guarded_transfer(parse_url(servers().https_url("/fixed/5000")).value(), request(5s, 4999), hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "too large");
  EXPECT_FALSE(body_started);
  EXPECT_EQ(chunks, 0);
}

// The hook stores the head it is given, which must end up as the answer of the redirect's target:
// status 200, 12 declared bytes and the target's address, not the one first asked for.
TEST_F(TransferTest, HandsTheFinalHeadToTheCaller) {
  std::optional<ResponseHead> seen;
  TransferHooks hooks;
  hooks.on_head = [&](const ResponseHead& head) -> Status {
    seen = head;
    return {};
  };
  const std::string target = servers().https_url("/fixed/12");
  const auto result =
      run_guarded_transfer(parse_url(servers().https_url(redirect_to(target))).value(), request(5s), hooks);
  ASSERT_TRUE(result) << result.error().message;
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->status, 200);
  EXPECT_EQ(seen->final_url, target);
  EXPECT_EQ(seen->content_length, 12u);
  EXPECT_EQ(result->final_url, target);

  // An error returned by the hook ends the transfer. It comes back with the kind refused, not
  // transport, and with the hook's message unchanged.
  hooks.on_head = [](const ResponseHead&) -> Status { return fail("caller refused"); };
  const auto refused = run_guarded_transfer(parse_url(target).value(), request(5s), hooks);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TransferError::Kind::refused);
  EXPECT_EQ(refused.error().message, "caller refused");
}

TEST_F(TransferTest, ReportsAChunkedBodyWithoutDeclaredLength) {
  // Starts with a value so that the empty optional seen at the end must have been put there by the
  // hook.
  std::optional<std::uint64_t> declared = 1;
  std::uint64_t received = 0;
  TransferHooks hooks;
  hooks.on_head = [&](const ResponseHead& head) -> Status {
    declared = head.content_length;
    return {};
  };
  hooks.on_chunk = [&](std::string_view chunk) -> Status {
    received += chunk.size();
    return {};
  };
  ASSERT_TRUE(run_guarded_transfer(parse_url(servers().https_url("/chunked/40000")).value(), request(5s), hooks));
  EXPECT_EQ(declared, std::nullopt);
  EXPECT_EQ(received, 40000u);
}

// The loop applies its redirect policy to the starting address too, so a caller that skips its own
// check is still refused before a request is sent.
TEST_F(TransferTest, RefusesAFirstAddressOutsideItsOwnPolicy) {
  const auto result = run_guarded_transfer(parse_url(servers().http_url("/plain-loop")).value(), request(5s), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "refused hop");
  EXPECT_FALSE(servers().was_requested("/plain-loop"));
}

}  // namespace
}  // namespace morvek
