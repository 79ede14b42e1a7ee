/*
 * Writes a JSON value as canonical text, either kept as a string or fed to a hash. value walks the
 * tree recursively and hands objects to object_without, which comes back to value for each member.
 * Everything passes through the buffer out_, except large pieces that go straight to the hash; in
 * hashing mode the buffer is emptied whenever it grows past the chunk size. finish must come last,
 * since the hash lacks the buffered tail until then.
 */
#include "security/canonical_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "security/sha256.h"

namespace morvek {
namespace {

// How much text is gathered before it is handed to the hash.
constexpr std::size_t hash_chunk_bytes = 64 * 1024;

// The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be negative
// there and be taken for control characters.
bool needs_escape(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
}

}  // namespace

void CanonicalWriter::flush_if_large() {
  if (hash_ && out_.size() >= hash_chunk_bytes) {
    hash_->update(out_);
    out_.clear();
  }
}

void CanonicalWriter::raw(std::string_view text) {
  // A large piece skips the buffer and its copy. The pending text must go to the hash first, or
  // the bytes would be digested out of order.
  if (hash_ && text.size() >= hash_chunk_bytes) {
    hash_->update(out_);
    out_.clear();
    hash_->update(text);
    return;
  }
  out_.append(text);
  flush_if_large();
}

void CanonicalWriter::string(std::string_view text) {
  constexpr std::string_view hex = "0123456789abcdef";
  out_ += '"';
  // Start of the stretch not yet written. Plain characters are copied as whole stretches: for a"b
  // the writes are a, then the escaped quote, then b.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!needs_escape(c)) continue;
    raw(text.substr(run, i - run));
    switch (c) {
      case '"': out_ += "\\\""; break;
      case '\\': out_ += "\\\\"; break;
      case '\b': out_ += "\\b"; break;
      case '\t': out_ += "\\t"; break;
      case '\n': out_ += "\\n"; break;
      case '\f': out_ += "\\f"; break;
      case '\r': out_ += "\\r"; break;
      default:
        out_ += "\\u00";
        out_ += hex[static_cast<unsigned char>(c) >> 4];
        out_ += hex[static_cast<unsigned char>(c) & 0x0F];
    }
    run = i + 1;
  }
  raw(text.substr(run));
  out_ += '"';
}

void CanonicalWriter::number(double value) {
  if (!std::isfinite(value)) {
    // JSON text cannot hold these; a value built in memory might.
    out_ += "null";
    return;
  }
  // Negative zero is not less than zero, so the sign test below would lose its minus; signbit sees
  // it.
  if (value == 0) {
    out_ += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  if (value < 0) out_ += '-';
  // Scientific form gives the shortest digits that read back as the same double, and the
  // exponent of the first digit, from which either written form is built.
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                    std::chars_format::scientific);
  const std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  // 1234.5 is printed as "1.2345e+03", which gives the digits "12345", exponent 3 and count 5.
  const std::size_t e_at = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e_at))
    if (c != '.') digits += c;
  const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
  const int count = static_cast<int>(digits.size());

  // Plain notation covers exponents -5 to 15: 1e-5 is written 0.00001 and 1e-6 stays 1e-6; 1e15 is
  // written out in full, 1e16 becomes 1e+16.
  if (exponent >= -5 && exponent <= 15) {
    if (exponent < 0) {
      out_ += "0.";
      // 0.05 has the digit "5" and exponent -2, so one zero goes between the point and the digit.
      out_.append(static_cast<std::size_t>(-exponent - 1), '0');
      out_ += digits;
    } else if (count <= exponent + 1) {
      out_ += digits;
      // 1200 has digits "12" and exponent 3, so two zeros are added. The ".0" keeps a double
      // distinct from an integer, which is written without it.
      out_.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out_ += ".0";
    } else {
      // 1234.5 has exponent 3, so four digits go before the point and the rest after it.
      out_.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out_ += '.';
      out_.append(digits, static_cast<std::size_t>(exponent + 1));
    }
    return;
  }
  out_ += digits[0];
  if (count > 1) {
    out_ += '.';
    out_.append(digits, 1);
  }
  out_ += exponent < 0 ? "e-" : "e+";
  // Unlike the printed form, the exponent has no leading zero: 2.5e-07 becomes 2.5e-7.
  out_ += std::to_string(std::abs(exponent));
}

void CanonicalWriter::value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out_ += "null";
      break;
    case Json::value_t::boolean:
      out_ += value.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer:
      out_ += std::to_string(value.get<std::int64_t>());
      break;
    case Json::value_t::number_unsigned:
      out_ += std::to_string(value.get<std::uint64_t>());
      break;
    case Json::value_t::number_float:
      number(value.get<double>());
      break;
    case Json::value_t::string:
      string(value.get_ref<const Json::string_t&>());
      break;
    case Json::value_t::array: {
      out_ += '[';
      bool first = true;
      for (const Json& element : value) {
        if (!first) out_ += ',';
        first = false;
        // The parameter hides the method of the same name, hence this->.
        this->value(element);
      }
      out_ += ']';
      break;
    }
    case Json::value_t::object:
      // An empty name skips nothing. object_without flushes by itself, so the flush at the end is
      // not needed.
      object_without(value, {});
      return;
    default:
      // Binary values and the parser's internal "discarded" marker never come from JSON text.
      out_ += "null";
  }
  // Scalars and punctuation are appended without raw, so a long array of small elements relies on
  // this to keep the buffer small.
  flush_if_large();
}

void CanonicalWriter::object_without(const Json& object, std::string_view skipped) {
  // The library keeps members in a std::map over std::string, whose comparison is unsigned
  // byte order: the canonical order already.
  out_ += '{';
  bool first = true;
  for (const auto& [key, member] : object.get_ref<const Json::object_t&>()) {
    // Applies to this object only; a nested member with the same name is written, because value
    // passes on no name to skip.
    if (!skipped.empty() && key == skipped) continue;
    if (!first) out_ += ',';
    first = false;
    string(key);
    out_ += ':';
    value(member);
  }
  out_ += '}';
  flush_if_large();
}

std::string CanonicalWriter::finish() {
  if (hash_) {
    // Only feeds the hash; taking the digest from it is left to its owner.
    hash_->update(out_);
    out_.clear();
  }
  return std::move(out_);
}

std::string canonical_json(const Json& value) {
  CanonicalWriter writer;
  writer.value(value);
  return writer.finish();
}

std::string canonical_json_without(const Json& object, std::string_view skipped) {
  // object_without needs an object, as get_ref throws for another type; other values have no
  // members to drop and are written whole.
  if (!object.is_object()) return canonical_json(object);
  CanonicalWriter writer;
  writer.object_without(object, skipped);
  return writer.finish();
}

}  // namespace morvek
