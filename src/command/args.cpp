/*
 * Turns the JSON payload of a call into the typed values a command body reads. For each entry of
 * the row's list, the decoder looks up the key, picks a reader by argument kind and stores the
 * result under that key. Readers return a bare reason, and the decoder adds the key and command
 * name around it. Decoding stops at the first failure, so no partly filled set of arguments gets
 * out.
 */
#include "command/args.hpp"

#include <limits>

namespace qv::command {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
         std::string(reason);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string mismatch_text(const Json& found, std::string_view expected) {
  return "invalid type: " + json::describe(found) + ", expected " + std::string(expected);
}

Result<std::string> read_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return err(mismatch_text(v, "a string"));
}

Result<std::int64_t> read_i64(const Json& v) {
  if (v.is_number_integer()) {
    // The integer test is also true for unsigned storage, where a value may exceed the signed
    // range. Without this check 9223372036854775808, one above the maximum, would turn negative in
    // the conversion.
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return err("invalid value: integer `" + std::to_string(u) + "`, expected i64");
      }
      return static_cast<std::int64_t>(u);
    }
    return v.get<std::int64_t>();
  }
  return err(mismatch_text(v, "i64"));
}

Result<std::uint64_t> read_u64(const Json& v) {
  // A non-negative integer may be held as signed or unsigned, and both are accepted. So 5 passes
  // in either form, while -1 and 5.0 are refused.
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return err(mismatch_text(v, "u64"));
  return v.get<std::uint64_t>();
}

Result<double> read_number(const Json& v) {
  // Integers pass as well, so 3 is read as 3.0.
  if (v.is_number()) return v.get<double>();
  return err(mismatch_text(v, "f64"));
}

Result<bool> read_boolean(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return err(mismatch_text(v, "a boolean"));
}

Result<Json> read_object(const Json& v) {
  if (v.is_object()) return v;
  return err(mismatch_text(v, "a map"));
}

namespace {

// Lifts each reader's own result type into the common variant; an error passes through with its
// text unchanged.
template <class T>
Result<Args::Value> as_value(Result<T> r) {
  if (!r) return r.take_error();
  return Args::Value(std::move(*r));
}

Result<Args::Value> read_value(const ArgSpec& spec, const Json& v) {
  switch (spec.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      return as_value(read_text(v));
    case ArgKind::I64:
    case ArgKind::OptI64:
      return as_value(read_i64(v));
    case ArgKind::Number:
      return as_value(read_number(v));
    case ArgKind::Boolean:
      return as_value(read_boolean(v));
    case ArgKind::Record:
      // A Record entry must carry a reader, because the pointer is called directly.
      return as_value(spec.record(v));
  }
  return err("unsupported argument kind");
}

}  // namespace

Result<Args> decode_args(const CommandRow& row, const Payload& payload) {
  std::vector<Args::Entry> values;
  values.reserve(row.args.size());
  for (const ArgSpec& spec : row.args) {
    // Tested inside the loop, so a command that takes no arguments still accepts a bytes payload.
    if (std::holds_alternative<Bytes>(payload)) {
      return err(invalid_args_text(spec.key, row.name,
                                   "command " + std::string(row.name) + " expected a value for key " +
                                       std::string(spec.key) + " but the IPC call used a bytes payload"));
    }
    const Json& obj = std::get<Json>(payload);
    const bool optional = spec.kind == ArgKind::OptText || spec.kind == ArgKind::OptI64;
    // JSON that is not an object has no keys, so every argument counts as absent: optional ones
    // stay empty and the first required one fails.
    auto it = obj.is_object() ? obj.find(std::string(spec.key)) : obj.end();
    // Null equals absence only for optional kinds. For a required Text, null goes on to the reader
    // and is reported as a wrong type, not as a missing key.
    if (it == obj.end() || (optional && it->is_null())) {
      if (optional) {
        // The empty entry must be stored, since looking up a key with no entry throws.
        values.emplace_back(spec.key, std::monostate{});
        continue;
      }
      return err(invalid_args_text(spec.key, row.name, missing_key_text(row.name, spec.key)));
    }
    auto v = read_value(spec, *it);
    if (!v) return err(invalid_args_text(spec.key, row.name, v.error()));
    values.emplace_back(spec.key, std::move(*v));
  }
  return Args(std::move(values));
}

}  // namespace qv::command
