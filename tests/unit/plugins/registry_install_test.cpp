// Installing from the registry against loopback servers: the download with its progress,
// limits, redirects and deadline, the digest and identity checks, and a store left as it was
// by every failure.
#include "plugins/registry_install.h"

#include <gtest/gtest.h>

#include <functional>

#include "registry_fixture.h"
#include "security/base64.h"
#include "security/sha256.h"

namespace morvek {
namespace {

using namespace std::chrono_literals;
using test::registry_entry;
using test::signed_registry;

// Well formed as a SHA-256, so an entry carrying it passes as valid; for tests that fail before
// the digest matters or expect it not to match.
const std::string any_digest(64, 'a');

// Adds a recorder for the download progress and helpers that build entries, redirect chains and
// expected failures on top of the shared registry fixture.
class RegistryInstallTest : public test::RegistryTest {
 protected:
  Result<Json> install(const std::string& id, std::string_view channel = "stable", PackageDownloadLimits limits = {}) {
    // Cleared first, so progress describes the latest install alone.
    progress.clear();
    return install_plugin_from_registry(state, store.manager, id, channel, source,
                                        [this](const PackageDownloadProgress& step) { progress.push_back(step); },
                                        limits);
  }

  // Publishes a stable registry of one entry and installs it; the store must stay as it was.
  std::string failed_install(const Json& entry, PackageDownloadLimits limits = {}) {
    // Replaces whatever stable registry the test published before, so a later install in the same
    // test needs its own publish.
    publish("stable", signed_registry(Json::array({entry}), store.key));
    const auto installed = install(entry["id"].get<std::string>(), "stable", limits);
    // These checks look at the whole store, so expected failures have to come before the first
    // successful install of a test.
    EXPECT_TRUE(store.names_in().empty()) << entry.dump();
    EXPECT_FALSE(std::filesystem::exists(store.manager.state_file)) << entry.dump();
    return installed ? std::string("installed") : installed.error();
  }

  // The default digest suits addresses whose download is refused before the digest is compared.
  Json entry_at(const std::string& url, const std::string& sha256 = any_digest) {
    return registry_entry("demo", "1.0.0", url, sha256);
  }

  // A chain of `hops` redirects through the servers' /redirect route that ends at `target`.
  std::string redirected(std::string target, int hops) {
    // Built from the inside out: each round wraps the previous address, encoded as a whole, in one
    // more redirect. With two hops the outer address leads to /redirect?to= with the target, and
    // that one leads to the target.
    for (int i = 0; i < hops; ++i) target = servers().https_url("/redirect?to=" + encoded(target));
    return target;
  }

  // Percent-encodes what is not an unreserved character, so a slash becomes %2F. Nested addresses
  // need this, or the inner query would mix with the outer one.
  static std::string encoded(const std::string& text) {
    std::string out;
    // Read as unsigned char, because std::isalnum is undefined for negative values and the format
    // expects a value of two hexadecimal digits.
    for (const unsigned char c : text) {
      if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
        out += static_cast<char>(c);
      } else {
        // Room for the percent sign, two digits and the terminating zero.
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        out += hex;
      }
    }
    return out;
  }

  // Filled by the callback that install passes on, in the order the steps were reported.
  std::vector<PackageDownloadProgress> progress;
};

TEST_F(RegistryInstallTest, InstallsTheListedPackageWithProgress) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  // The registry may write its digest in upper case.
  std::string upper = entry["sha256"];
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return std::toupper(c); });
  // The digest is compared without regard to case, but the entry is recorded as written: the
  // upper-case text is expected in the install record below.
  entry["sha256"] = upper;
  // A member that registry_entry does not set, to show that the record keeps the entry whole.
  entry["homepage"] = "https://example.com/demo";
  publish("stable", signed_registry(Json::array({entry}), store.key));

  const auto view = install("demo");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)["currentVersion"], "1.0.0");
  EXPECT_EQ((*view)["channel"], "stable");
  EXPECT_EQ((*view)["enabled"], true);

  Json recorded = entry;
  // The channel is the one member the install adds to the entry it records.
  recorded["channel"] = "stable";
  const Json record = Json::parse(test::read_text(store.version_dir("demo", "1.0.0") / ".morvek-install.json"));
  EXPECT_EQ(record["source"], Json({{"registryEntry", recorded}}));

  const std::uint64_t size = package_text.size();
  // At least the opening report with zero bytes and the closing one with the full size.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front().received_bytes, 0u);
  EXPECT_EQ(progress.back().received_bytes, size);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].total_bytes, size);
    if (i > 0) {
      // Strictly increasing, so no step is reported twice, not even the last one.
      EXPECT_GT(progress[i].received_bytes, progress[i - 1].received_bytes);
    }
  }
}

TEST_F(RegistryInstallTest, AnUnannouncedLengthReportsTotalZero) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  const std::string url = entry["packageUrl"];
  // Keeps the file name and swaps the route: the seven characters of /files/ are replaced, so
  // /files/a becomes /chunked-file/a and the same package arrives without a stated length.
  entry["packageUrl"] = servers().https_url(url.substr(url.find("/files/")).replace(0, 7, "/chunked-file/"));
  publish("stable", signed_registry(Json::array({entry}), store.key));
  const auto view = install("demo");
  ASSERT_TRUE(view.has_value()) << view.error();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.back().received_bytes, package_text.size());
  // Zero stands for an unknown total; the received count still reaches the real size, as checked
  // above.
  for (const auto& step : progress) EXPECT_EQ(step.total_bytes, 0u);
}

TEST_F(RegistryInstallTest, TheChannelDecidesWhichRegistryIsRead) {
  // An exact match on experimental selects that channel. Another case, an unknown name or no name
  // falls back to stable instead of failing.
  for (const auto& [requested, channel] : std::vector<std::pair<std::optional<std::string>, std::string_view>>{
           {"experimental", "experimental"},
           {"Experimental", "stable"},
           {"beta", "stable"},
           {std::nullopt, "stable"}})
    EXPECT_EQ(registry_install_channel(requested), channel) << requested.value_or("(none)");

  std::string package_text;
  Json entry;
  package_with_entry("trial", "0.1.0", package_text, entry);
  publish("experimental", signed_registry(Json::array({entry}), store.key));
  publish("stable", signed_registry(Json::array(), store.key));
  // The stable registry is published but empty, so this shows that a plugin listed in the other
  // channel is not looked for there.
  EXPECT_EQ(install("trial").error(), "插件注册表中没有 trial");
  const auto view = install("trial", "experimental");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)["channel"], "experimental");
}

TEST_F(RegistryInstallTest, TheRegistryIsAlwaysReadAfreshAndThenCached) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  publish("stable", signed_registry(Json::array(), store.key));
  // Puts the empty registry into the cache; an install that trusted the cache would not find demo.
  ASSERT_TRUE(fetch("stable").has_value());
  EXPECT_EQ(registry_requests("stable"), 1u);

  publish("stable", signed_registry(Json::array({entry}), store.key));
  ASSERT_TRUE(install("demo").has_value());
  // The second request is the install's own, made although a cached copy existed.
  EXPECT_EQ(registry_requests("stable"), 2u);
  // Answered from what the install stored: the entry is there and the count stays at 2.
  const auto cached = fetch("stable");
  EXPECT_EQ(registry_requests("stable"), 2u);
  EXPECT_EQ((*cached)["plugins"].size(), 1u);
}

TEST_F(RegistryInstallTest, RegistryAndEntryFailures) {
  // Nothing is published yet, so the registry itself answers 404 and its error is passed on.
  EXPECT_EQ(install("demo").error(), "GitHub 返回 HTTP 404");
  publish("stable", signed_registry(Json::array({entry_at(servers().https_url("/files/x"))}), store.key));
  EXPECT_EQ(install("absent").error(), "插件注册表中没有 absent");
  // Plugin ids are compared by exact case.
  EXPECT_EQ(install("DEMO").error(), "插件注册表中没有 DEMO");
  EXPECT_TRUE(store.names_in().empty());
}

TEST_F(RegistryInstallTest, ThePackageMustBeTheOneTheEntryNames) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  Json wrong_digest = entry;
  // The digest of the same text with one more space: well formed, yet wrong for the served bytes.
  wrong_digest["sha256"] = sha256_hex(package_text + " ");
  EXPECT_EQ(failed_install(wrong_digest), "插件下载文件的 SHA-256 与注册表不一致");

  // Signed and matching its digest, but of another version than the entry lists.
  std::string other_text;
  Json other;
  package_with_entry("demo", "1.0.1", other_text, other);
  // The package says 1.0.1 while the entry now says 1.0.0. The digest still matches, so the
  // comparison of identities has to catch it.
  other["version"] = "1.0.0";
  EXPECT_EQ(failed_install(other), "插件包身份与注册表不一致");
}

TEST_F(RegistryInstallTest, APackageRefusedAfterItsDownloadBeganInstallsNothing) {
  // Each text is served whole under the digest the entry lists, so only the package's own
  // checks, some of them made while it arrived, can refuse it; with the old texts.
  test::TestKey stranger;
  // Takes a valid package, applies one change and serializes it, so that a case differs from an
  // installable package in a single respect.
  const auto served = [this](std::function<void(Json&)> change) {
    Json package = store.package("demo", "1.0.0");
    change(package);
    return package.dump();
  };
  const struct {
    const char* name;
    std::string text;
    std::string error;
  } cases[] = {
      {"a content not Base64", served([this](Json& p) {
         // Base64 without its padding; the full form would be Zg==. Resealing afterwards makes the
         // seal agree with the bad content, so the encoding is the sole fault.
         p["files"]["README.md"] = "Zg";
         test::reseal(p, store.key);
       }),
       "插件文件内容不是 Base64：README.md"},
      {"a content changed after sealing", served([](Json& p) { p["files"]["README.md"] = encode_base64("x"); }),
       "插件完整性校验失败"},
      {"signed by another key under the trusted id", served([&](Json& p) { test::resign(p, stranger); }),
       "插件签名校验失败，文件可能已被篡改"},
      {"a version the entry does not list", served([this](Json& p) {
         // Resealed as well, so the package is valid in itself and just does not match the 1.0.0
         // of the entry.
         p["manifest"]["version"] = "1.0.1";
         test::reseal(p, store.key);
       }),
       "插件包身份与注册表不一致"},
  };
  for (const auto& c : cases) {
    // The position in the array gives each case its own file name, since the loop variable refers
    // to the array element itself.
    const std::string url = serve_package(std::string("refused-") + std::to_string(&c - cases), c.text);
    EXPECT_EQ(failed_install(entry_at(url, sha256_hex(c.text))), c.error) << c.name;
  }

  // A body that ends early: the client's own text, and the stream's reader is stopped.
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  const std::string url = entry["packageUrl"];
  // The route swap used for chunked downloads, here to one that breaks off before the end.
  entry["packageUrl"] = servers().https_url(url.substr(url.find("/files/")).replace(0, 7, "/cut-file/"));
  const std::string cut = failed_install(entry);
  // The text comes from the HTTP client, so the test asks for a failure with some message and does
  // not pin the words.
  EXPECT_NE(cut, "installed");
  EXPECT_FALSE(cut.empty());
}

TEST_F(RegistryInstallTest, APackageWrittenLooselyInstallsAlike) {
  const Json package = store.package("demo", "1.0.0");
  // Indented by two spaces, so the bytes differ from the compact form the other tests serve, while
  // the JSON value is the same. The digest is taken over this text.
  const std::string text = package.dump(2);
  publish("stable", signed_registry(Json::array({entry_at(serve_package("loose", text), sha256_hex(text))}), store.key));
  const auto view = install("demo");
  ASSERT_TRUE(view.has_value()) << view.error();
  // The installed file has the same content as from a compact package, so layout in the package
  // text does not reach the files.
  EXPECT_EQ(test::read_text(store.version_dir("demo", "1.0.0") / "README.md"), test::default_files()["README.md"]);
}

TEST_F(RegistryInstallTest, RedirectsAreCountedAndHeldToTheAddressPolicy) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  const std::string direct = entry["packageUrl"];

  Json six = entry;
  // Six redirects are one too many; the chain of five at the end of the test is still followed.
  six["packageUrl"] = redirected(direct, 6);
  EXPECT_EQ(failed_install(six), "重定向次数过多");

  const std::string plain_path = direct.substr(direct.find("/files/"));
  Json to_plain = entry;
  // The first address is https and the redirect leads to plain http, so the policy has to be
  // applied to the target as well as to the listed address.
  to_plain["packageUrl"] = redirected(servers().http_url(plain_path), 1);
  EXPECT_EQ(failed_install(to_plain), "插件下载重定向到不安全地址");

  // With local http allowed, another loopback address is still refused, and never asked.
  env.set("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP", "1");
  Json to_other = entry;
  to_other["packageUrl"] = redirected(servers().http_url(plain_path, "127.0.0.2"), 1);
  EXPECT_EQ(failed_install(to_other), "插件下载重定向到不安全地址");
  // The error alone would not show whether the address was contacted first, so the servers'
  // request log is checked too.
  for (const auto& line : servers().requests()) EXPECT_FALSE(line.starts_with("http 127.0.0.2")) << line;

  Json five = entry;
  five["packageUrl"] = redirected(direct, 5);
  // Left to the end because it installs, after which the empty-store checks in failed_install
  // would fail.
  publish("stable", signed_registry(Json::array({five}), store.key));
  const auto view = install("demo");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)["currentVersion"], "1.0.0");
}

TEST_F(RegistryInstallTest, PlainHttpOnLoopbackWithTheSwitch) {
  std::string package_text;
  Json entry;
  package_with_entry("demo", "1.0.0", package_text, entry);
  const std::string direct = entry["packageUrl"];
  // The package address moves to plain http by taking the path from the https one and putting it
  // on the http server.
  entry["packageUrl"] = servers().http_url(direct.substr(direct.find("/files/")));
  env.set("MORVEK_PLUGIN_ALLOW_LOCAL_HTTP", "");
  const std::string path = publish("stable", signed_registry(Json::array({entry}), store.key));
  // The registry is read over plain http too. SetUp had pointed this variable at the https address
  // of the same path.
  env.set("MORVEK_PLUGIN_REGISTRY_URL", servers().http_url(path));
  const auto view = install("demo");
  ASSERT_TRUE(view.has_value()) << view.error();
  EXPECT_EQ((*view)["currentVersion"], "1.0.0");
}

TEST_F(RegistryInstallTest, SizeLimits) {
  // 134217729 is 128 times 1024 times 1024 plus one, a single byte over the default limit.
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/declare/134217729"))), "插件下载超过大小限制");
  // No progress means the stated length was enough to refuse it, before a part of the body was
  // counted.
  EXPECT_TRUE(progress.empty());

  // A body without a length is cut off as it passes the limit.
  const PackageDownloadLimits one_mib{.timeout = 30s, .max_bytes = 1'048'576};
  // The body is 1048577 bytes long, one more than the limit, and without a stated length this
  // shows only while reading.
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/chunked/1048577")), one_mib), "插件下载超过大小限制");
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.back().received_bytes, one_mib.max_bytes);
  // The last report lies above 983040 and at most at 1048576: reading went on until close to the
  // limit, and the part that crossed it was not reported.
  EXPECT_GT(progress.back().received_bytes, one_mib.max_bytes - 65536);

  // At a small limit: a body of exactly the limit is taken (and then fails its digest).
  const PackageDownloadLimits small{.timeout = 30s, .max_bytes = 1000};
  // The digest error proves that 1000 bytes got past the size check, since the digest is compared
  // after the download. With 1001 bytes the next call is stopped by the size.
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/chunked/1000")), small),
            "插件下载文件的 SHA-256 与注册表不一致");
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/chunked/1001")), small), "插件下载超过大小限制");
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/fixed/1001")), small), "插件下载超过大小限制");
}

TEST_F(RegistryInstallTest, StatusAndStalledServers) {
  EXPECT_EQ(failed_install(entry_at(servers().https_url("/status/404"))), "插件下载失败 HTTP 404");
  // An error status ends the download before the first progress report, so the page does not show
  // a bar for it.
  EXPECT_TRUE(progress.empty());

  const PackageDownloadLimits short_deadline{.timeout = 1s, .max_bytes = max_package_bytes};
  const auto started = std::chrono::steady_clock::now();
  const std::string no_answer = failed_install(entry_at(servers().https_url("/stall")), short_deadline);
  // Part of the client's message; a search is used because the rest of the wording is not fixed
  // here.
  EXPECT_NE(no_answer.find("timed out"), std::string::npos) << no_answer;
  EXPECT_TRUE(progress.empty());

  // The server answers and then stops within the body, so the deadline has to cover the transfer
  // and not just the wait for a response.
  const std::string stalled_body = failed_install(entry_at(servers().https_url("/stall-body/1000")), short_deadline);
  EXPECT_NE(stalled_body.find("timed out"), std::string::npos) << stalled_body;
  ASSERT_FALSE(progress.empty());
  // The bytes that did arrive were reported against the stated 1000 before the stall.
  EXPECT_EQ(progress.back().received_bytes, 16u);
  EXPECT_EQ(progress.back().total_bytes, 1000u);
  // Covers both stalled downloads, each with a one-second deadline; the wide margin allows for
  // slow machines while still catching a deadline that is ignored.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

}  // namespace
}  // namespace morvek
