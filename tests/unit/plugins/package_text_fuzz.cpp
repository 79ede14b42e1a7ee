// Reads texts both ways and aborts when the plain way accepts what the exact way does not
// accept alike. Run plainly, it changes a valid package's text (canonical or indented) at
// random for the given number of rounds (bytes flipped, inserted, removed, spans repeated or
// moved, white space added); built with -fsanitize=fuzzer, libFuzzer gives the texts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "package_text_agreement.h"
#include "test_packages.h"

namespace {

struct Fixture {
  morvek::test::TestKey key;
  morvek::Json trust = morvek::test::trust_store_with("test-key", key);
  // The package written canonically, and indented: the plain way reads the second from the
  // signed text it writes over it.
  std::string valid, indented;

  Fixture() {
    auto files = morvek::test::default_files();
    files["data/slash.bin"] = "\xff\xff\xff";
    const morvek::Json package = morvek::test::make_package(morvek::test::test_manifest("demo", "1.0.0"), files, key);
    valid = package.dump();
    indented = package.dump(1);
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

void check(std::string_view text) {
  const std::string differs = morvek::test::package_text_disagreement(text, fixture().trust);
  if (differs.empty()) return;
  std::fprintf(stderr, "disagreement: %s\ntext: %.*s\n", differs.c_str(), static_cast<int>(text.size()), text.data());
  std::abort();
}

std::string mutated(std::string text, std::mt19937& random) {
  static const std::string pieces[] = {"\"", "\\", ",", ":", "{", "}", "[", "]", " ", "\\u0041", "=", "\xff", "-0",
                                       std::string(1, '\0'), "\"files\":{}", "\"formatVersion\":1"};
  const int changes = 1 + static_cast<int>(random() % 3);
  for (int i = 0; i < changes && !text.empty(); ++i) {
    const std::size_t at = random() % text.size();
    switch (random() % 6) {
      case 0: text[at] = static_cast<char>(random()); break;
      case 1: text.insert(at, pieces[random() % std::size(pieces)]); break;
      case 2: text.erase(at, 1 + random() % 8); break;
      case 3: text.insert(at, text.substr(random() % text.size(), 1 + random() % 32)); break;
      case 4: text.insert(at, " \n\t"); break;
      default: {
        const std::size_t from = random() % text.size();
        const std::string span = text.substr(from, 1 + random() % 16);
        text.erase(from, span.size());
        text.insert(std::min(at, text.size()), span);
      }
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef MORVEK_LIBFUZZER
int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
  std::mt19937 random(argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 17u);
  check(fixture().valid);
  check(fixture().indented);
  for (long round = 0; round < rounds; ++round)
    check(mutated(round % 2 ? fixture().indented : fixture().valid, random));
  std::printf("%ld texts read both ways alike\n", rounds);
  return 0;
}
#endif
