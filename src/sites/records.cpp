/*
 * Turns site records into JSON and back. Both inputs end in the same Reader: file text becomes
 * nodes through json::parse, a command argument through to_node, and record() then walks a table
 * of fields that write into the struct. The first fault stops the reading and is returned in place
 * of the record, so a half-read record never gets out. The serializers spell the same keys a
 * second time, so a key has to change on both sides or saved files no longer load as before.
 */
#include "sites/records.hpp"

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>

#include "build_settings.hpp"

namespace qv::sites {
namespace {

using json::Node;

// Reads records from a parsed node. Faults name the key, record or value concerned; when the
// node came from the file they also carry the place.
class Reader {
 public:
  explicit Reader(bool with_places) : places_(with_places) {}

  // The place is the node's end unless at_end is false; only the duplicate-field fault points at
  // the beginning.
  Error fault(const Node& at_node, std::string message, bool at_end = true) const {
    if (places_) message += json::at(at_end ? at_node.end : at_node.begin);
    return err(std::move(message));
  }

  Result<std::string> text(const Node& n) const {
    if (n.is_string()) return n.text;
    return fault(n, "invalid type: " + n.describe() + ", expected a string");
  }
  Result<bool> boolean(const Node& n) const {
    if (n.is_bool()) return n.boolean;
    return fault(n, "invalid type: " + n.describe() + ", expected a boolean");
  }
  Result<double> floating(const Node& n) const {
    if (n.is_number()) {
      // A huge integer literal reads as infinity, which would be written back as null.
      double v = n.as_double();
      if (std::isfinite(v)) return v;
      return fault(n, "number out of range");
    }
    return fault(n, "invalid type: " + n.describe() + ", expected f64");
  }
  Result<std::uint64_t> unsigned_int(const Node& n, std::uint64_t max, const char* type_name) const {
    // A number that is not an integer literal falls through to the type fault, while an integer
    // that does not fit is a value fault: 70000 with a max of 65535 gives "invalid value".
    if (n.is_number() && n.is_integer_literal()) {
      auto v = n.as_u64();
      if (v && *v <= max) return *v;
      return fault(n, "invalid value: " + n.describe() + ", expected " + type_name);
    }
    return fault(n, "invalid type: " + n.describe() + ", expected " + type_name);
  }
  Result<std::optional<std::uint64_t>> opt_u64(const Node& n) const {
    // Null gives an empty optional. A missing key gives the same, because record() then never
    // calls the reader and the field keeps its default.
    if (n.is_null()) return std::optional<std::uint64_t>{};
    auto v = unsigned_int(n, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!v) return v.take_error();
    return std::optional<std::uint64_t>(*v);
  }
  Result<std::optional<std::uint16_t>> opt_u16(const Node& n) const {
    if (n.is_null()) return std::optional<std::uint16_t>{};
    auto v = unsigned_int(n, 65535, "u16");
    if (!v) return v.take_error();
    // The cast loses nothing: unsigned_int has already refused anything above 65535.
    return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*v));
  }
  Result<std::optional<std::string>> opt_text(const Node& n) const {
    if (n.is_null()) return std::optional<std::string>{};
    auto v = text(n);
    if (!v) return v.take_error();
    return std::optional<std::string>(std::move(*v));
  }

  // One row of a record's table. read both checks the value and stores it; required counts in the
  // object form only.
  struct Field {
    const char* key;
    bool required;
    std::function<Status(const Node&)> read;
  };

  // Object form or array form of one record, fields in declaration order.
  Status record(const Node& n, const char* record_name, std::vector<Field> fields) const {
    if (n.is_object()) {
      std::vector<bool> seen(fields.size(), false);
      for (const auto& [key, value] : n.members) {
        // A key that matches no row runs off the end of this loop and is ignored, so a file with
        // extra keys still loads.
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (key != fields[i].key) continue;
          if (seen[i]) return fault(value, std::string("duplicate field `") + fields[i].key + "`", false);
          seen[i] = true;
          // Values are read in the order of the input, so a bad value is reported before any
          // missing field.
          if (auto st = fields[i].read(value); !st) return st;
          break;
        }
      }
      // Runs after all members, since keys may come in any order. The first gap in table order is
      // the one reported; optional fields that were not seen keep their defaults.
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!seen[i] && fields[i].required) return fault(n, std::string("missing field `") + fields[i].key + "`");
      }
      return {};
    }
    if (n.is_array()) {
      // The array form has no keys, so optional fields need a place too, with null for "none". A
      // history point may be [5, true, null, null], but [5, true] fails with "invalid length 2",
      // since the table has 4 rows.
      if (n.items.size() < fields.size()) {
        return fault(n, "invalid length " + std::to_string(n.items.size()) + ", expected struct " + record_name +
                            " with " + std::to_string(fields.size()) + " elements");
      }
      if (n.items.size() > fields.size()) {
        return fault(n, "invalid length " + std::to_string(n.items.size()) + ", expected fewer elements in array");
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (auto st = fields[i].read(n.items[i]); !st) return st;
      }
      return {};
    }
    return fault(n, "invalid type: " + n.describe() + ", expected struct " + record_name);
  }

  // Binds a typed reader to the member it fills. The slot is held by reference, so the struct must
  // outlive the returned function; here both stay within one record() call. Callers spell out T
  // because it cannot be deduced from a lambda passed as a std::function.
  template <class T>
  static std::function<Status(const Node&)> into(T& slot, std::function<Result<T>(const Node&)> read) {
    return [&slot, read = std::move(read)](const Node& n) -> Status {
      auto v = read(n);
      if (!v) return v.take_error();
      slot = std::move(*v);
      return {};
    };
  }

  Result<MonitorHistoryPoint> history_point(const Node& n) const {
    MonitorHistoryPoint p;
    // Row order is part of the format: in the array form the position alone picks the field. The
    // same holds for the other tables below.
    auto st = record(n, "MonitorHistoryPoint",
                     {{"checked_at", true, into<std::uint64_t>(p.checked_at, [this](const Node& v) {
                         return unsigned_int(v, std::numeric_limits<std::uint64_t>::max(), "u64");
                       })},
                      {"ok", true, into<bool>(p.ok, [this](const Node& v) { return boolean(v); })},
                      {"latency_ms", false,
                       into<std::optional<std::uint64_t>>(p.latency_ms, [this](const Node& v) { return opt_u64(v); })},
                      {"status_code", false,
                       into<std::optional<std::uint16_t>>(p.status_code, [this](const Node& v) { return opt_u16(v); })}});
    if (!st) return st.take_error();
    return p;
  }

  // The item reader is a member pointer, so sites and history points share this loop. One bad
  // element fails the whole list; an empty array is a valid empty list.
  template <class T>
  Result<std::vector<T>> list(const Node& n, Result<T> (Reader::*item)(const Node&) const) const {
    if (!n.is_array()) return fault(n, "invalid type: " + n.describe() + ", expected a sequence");
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const Node& element : n.items) {
      auto v = (this->*item)(element);
      if (!v) return v.take_error();
      out.push_back(std::move(*v));
    }
    return out;
  }

  Result<MonitorSite> site(const Node& n) const {
    MonitorSite s;
    auto st = record(
        n, "MonitorSite",
        {{"id", true, into<std::string>(s.id, [this](const Node& v) { return text(v); })},
         {"name", true, into<std::string>(s.name, [this](const Node& v) { return text(v); })},
         {"url", true, into<std::string>(s.url, [this](const Node& v) { return text(v); })},
         {"is_up", true, into<bool>(s.is_up, [this](const Node& v) { return boolean(v); })},
         {"uptime_ratio", true, into<double>(s.uptime_ratio, [this](const Node& v) { return floating(v); })},
         {"last_checked_at", false,
          into<std::optional<std::uint64_t>>(s.last_checked_at, [this](const Node& v) { return opt_u64(v); })},
         {"last_latency_ms", false,
          into<std::optional<std::uint64_t>>(s.last_latency_ms, [this](const Node& v) { return opt_u64(v); })},
         {"status_code", false,
          into<std::optional<std::uint16_t>>(s.status_code, [this](const Node& v) { return opt_u16(v); })},
         {"history", true, into<std::vector<MonitorHistoryPoint>>(s.history, [this](const Node& v) {
            // A fault in a single point fails its site, and through list() the whole store.
            return list<MonitorHistoryPoint>(v, &Reader::history_point);
          })}});
    if (!st) return st.take_error();
    return s;
  }

  Result<MonitorStore> store(const Node& n) const {
    MonitorStore s;
    auto st = record(n, "MonitorStore", {{"sites", true, into<std::vector<MonitorSite>>(s.sites, [this](const Node& v) {
                                            return list<MonitorSite>(v, &Reader::site);
                                          })}});
    if (!st) return st.take_error();
    return s;
  }

  Result<MonitorSiteInput> site_input(const Node& n) const {
    MonitorSiteInput in;
    // An id that is missing or null stays empty, and upsert_monitor_site then generates one, as it
    // does for a blank id.
    auto st = record(n, "MonitorSiteInput",
                     {{"id", false, into<std::optional<std::string>>(in.id, [this](const Node& v) { return opt_text(v); })},
                      {"name", true, into<std::string>(in.name, [this](const Node& v) { return text(v); })},
                      {"url", true, into<std::string>(in.url, [this](const Node& v) { return text(v); })}});
    if (!st) return st.take_error();
    return in;
  }

 private:
  bool places_;
};

// A parsed argument value as a node, so the argument and the file share one reader.
Node to_node(const json::Json& v) {
  Node n;
  switch (v.type()) {
    case json::Json::value_t::null: n.kind = Node::Kind::Null; break;
    case json::Json::value_t::boolean:
      n.kind = Node::Kind::Boolean;
      n.boolean = v.get<bool>();
      break;
    case json::Json::value_t::number_integer:
    case json::Json::value_t::number_unsigned:
    case json::Json::value_t::number_float:
      n.kind = Node::Kind::Number;
      // Numbers are kept as text, the form in which Node is examined, so 5.0 stays "5.0" and does
      // not turn into an integer.
      n.text = v.dump();
      break;
    case json::Json::value_t::string:
      n.kind = Node::Kind::String;
      n.text = v.get<std::string>();
      break;
    case json::Json::value_t::array:
      n.kind = Node::Kind::Array;
      for (const auto& item : v) n.items.push_back(to_node(item));
      break;
    case json::Json::value_t::object:
      n.kind = Node::Kind::Object;
      for (const auto& [k, item] : v.items()) n.members.emplace_back(k, to_node(item));
      break;
    // Kinds that have no node form become null, which record() refuses as a whole value and text()
    // refuses for a required field.
    default: n.kind = Node::Kind::Null; break;
  }
  return n;
}

std::uint64_t seconds_since_epoch(std::chrono::system_clock::time_point t) {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the cast would wrap to a huge time: -5
  // would become 2^64 - 5. Such times become 0.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace

std::uint64_t unix_seconds_now() { return seconds_since_epoch(std::chrono::system_clock::now()); }

Result<MonitorStore> deserialize_monitor_store(std::string_view text) {
  auto node = json::parse(text);
  if (!node) return node.take_error();
  // Reader copies strings out of the nodes, so the store does not depend on the tree, which ends
  // with this function.
  return Reader(true).store(*node);
}
Result<MonitorSiteInput> deserialize_site_input(const json::Json& value) { return Reader(false).site_input(to_node(value)); }

json::Ordered serialize_history_point(const MonitorHistoryPoint& p) {
  json::Ordered o = json::Ordered::object();
  o["checked_at"] = p.checked_at;
  o["ok"] = p.ok;
  // An empty optional is written as null and its key is kept; opt_u64 and opt_u16 read that back
  // as empty.
  o["latency_ms"] = json::or_null(p.latency_ms);
  o["status_code"] = json::or_null(p.status_code);
  return o;
}

json::Ordered serialize_monitor_site(const MonitorSite& s) {
  json::Ordered o = json::Ordered::object();
  o["id"] = s.id;
  o["name"] = s.name;
  o["url"] = s.url;
  o["is_up"] = s.is_up;
  // Has to be finite: a null here would be refused by floating() at the next load, and the field
  // is required.
  o["uptime_ratio"] = s.uptime_ratio;
  o["last_checked_at"] = json::or_null(s.last_checked_at);
  o["last_latency_ms"] = json::or_null(s.last_latency_ms);
  o["status_code"] = json::or_null(s.status_code);
  json::Ordered history = json::Ordered::array();
  for (const auto& p : s.history) history.push_back(serialize_history_point(p));
  o["history"] = std::move(history);
  return o;
}

json::Ordered serialize_monitor_store(const MonitorStore& store) {
  json::Ordered o = json::Ordered::object();
  // The file and the command replies share this array, so a change to a site's form alters both.
  o["sites"] = monitor_sites_to_json(store.sites);
  return o;
}

std::string monitor_store_file_text(const MonitorStore& store) {
  return json::dump_pretty(serialize_monitor_store(store)) + "\n";
}

json::Ordered monitor_sites_to_json(const std::vector<MonitorSite>& sites) {
  json::Ordered arr = json::Ordered::array();
  // Keeps the order it is given. Replies are sorted by name before they get here, while a save
  // writes the store's own order.
  for (const auto& s : sites) arr.push_back(serialize_monitor_site(s));
  return arr;
}

// The starting list, which read_or_seed saves when there is no file. Its figures are fixed samples
// and are not derived from each other: the second site has 7 good points out of 8, which would be
// 87.5, yet its ratio is 97.18.
MonitorStore seeded_monitor_store() {
  const std::string base = build::kDefaultBaseUrl;
  auto make = [](std::string id, std::string name, std::string url, double ratio, std::uint64_t latency,
                 const std::vector<std::optional<std::uint64_t>>& latencies) {
    MonitorSite s;
    s.id = std::move(id);
    s.name = std::move(name);
    s.url = std::move(url);
    s.is_up = true;
    s.uptime_ratio = ratio;
    s.last_checked_at = unix_seconds_now();
    s.last_latency_ms = latency;
    s.status_code = 200;
    for (const auto& l : latencies) {
      MonitorHistoryPoint p;
      // Each point gets the time of seeding; the history is not spread back over the past.
      p.checked_at = unix_seconds_now();
      p.ok = l.has_value();
      p.latency_ms = l;
      // A missing latency stands for a failed check: the nullopt in the second site's list becomes
      // ok = false, no latency and status 503.
      p.status_code = l ? 200 : 503;
      s.history.push_back(p);
    }
    return s;
  };
  MonitorStore store;
  store.sites.push_back(make("site-api", "API 网关", base, 99.42, 182, {200, 221, 210, 240, 195, 188, 205, 212}));
  store.sites.push_back(
      make("site-billing", "计费服务", base + "/topup", 97.18, 316, {288, 302, std::nullopt, 340, 330, 298, 310, 289}));
  return store;
}

}  // namespace qv::sites
