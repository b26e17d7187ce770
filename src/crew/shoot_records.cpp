/*
 * Converts the crew records between JSON text and structs. Reading goes from the text through the
 * strict reader to the read_value overload for the record's type, which resets its output, refuses
 * anything but an object and passes on a table tying keys to fields. Writing builds an ordered
 * object, whose assignment order becomes the key order in the file, and pretty_record_text turns
 * that into text. A field must stand in both the reader's table and the writer, or it is lost
 * between a load and the next save.
 */
#include "crew/shoot_records.h"

namespace mk {

using strict::Check;
using strict::Value;

namespace {

// The records are objects in every file the phones and the page write; the array form the
// strict reader offers other records would let a list of values pass as a member's state.
Check object_only(Value v, std::string_view name) {
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, std::string("struct ") + std::string(name));
  return {};
}

// A map of the state: any keys, a key given twice keeps its last value.
template <class T>
Check read_map(Value v, std::map<std::string, T>& out) {
  if (v->kind != strict::Kind::object) return strict::invalid_type(v, "a map");
  // The map ends up with this document's keys alone. A value that is refused ends the read at
  // once, leaving the earlier entries in `out`, so a caller must not use it after a failure.
  out.clear();
  for (std::size_t k = 0; k < v->keys.size(); ++k) {
    T value{};
    // T picks the overload: a number for `seq`, text for the other maps.
    if (auto r = read_value(v.child(v->items[k]), value); !r) return r;
    // Overwriting is what lets the last duplicate win: {"a":1,"a":2} leaves a = 2, where a plain
    // insert would keep 1.
    out.insert_or_assign(v->keys[k], std::move(value));
  }
  return {};
}

template <class T>
Result<T> read_document(std::string_view text) {
  return strict::from_text<T>(text);
}

}  // namespace

Check read_value(Value v, ShootJson& s) {
  // Clears what a reused record held and puts the struct's own starting values, such as level
  // "open", in place before any key is read.
  s = ShootJson{};
  if (auto r = object_only(v, "ShootJson"); !r) return r;
  return strict::read_record(
      v, "ShootJson",
      {strict::required("v", s.v), strict::required("shootId", s.shootId), strict::required("name", s.name),
       strict::defaulted("from", s.from), strict::defaulted("to", s.to), strict::defaulted("timeZone", s.timeZone),
       strict::defaulted("productionKey", s.productionKey), strict::defaulted("level", s.level),
       strict::defaulted("keyVersion", s.keyVersion)});
}

Check read_value(Value v, Device& d) {
  d = Device{};
  if (auto r = object_only(v, "Device"); !r) return r;
  return strict::read_record(
      v, "Device",
      {strict::required("deviceId", d.deviceId), strict::required("deviceKey", d.deviceKey),
       strict::required("device", d.device), strict::required("platform", d.platform), strict::required("app", d.app),
       strict::required("firstSeen", d.firstSeen), strict::required("lastSeen", d.lastSeen),
       strict::defaulted("blocked", d.blocked), strict::defaulted("pending", d.pending)});
}

Check read_value(Value v, MemberState& m) {
  m = MemberState{};
  if (auto r = object_only(v, "MemberState"); !r) return r;
  return strict::read_record(
      v, "MemberState",
      {strict::required("memberId", m.memberId), strict::defaulted("name", m.name),
       strict::defaulted("devices", m.devices), strict::defaulted("seq", m.seq, read_map<std::uint64_t>),
       strict::defaulted("received", m.received, read_map<std::string>),
       strict::defaulted("owner", m.owner, read_map<std::string>), strict::optional("lastSync", m.lastSync),
       strict::optional("lastDay", m.lastDay), strict::defaulted("sha256", m.sha256, read_map<std::string>),
       strict::defaulted("gone", m.gone, read_map<std::string>)});
}

Result<ShootJson> read_shoot_json(std::string_view text) { return read_document<ShootJson>(text); }
Result<MemberState> read_member_state(std::string_view text) { return read_document<MemberState>(text); }
Result<Device> read_device_record(std::string_view text) { return read_document<Device>(text); }

// nlohmann finds this by argument-dependent lookup, and its void return leaves an exception as the
// only way to refuse.
void from_json(const nlohmann::json& j, ShootJson& out) { strict::from_json_or_throw(j, out); }

nlohmann::ordered_json to_ordered_json(const ShootJson& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["v"] = s.v;
  j["shootId"] = s.shootId;
  j["name"] = s.name;
  j["from"] = s.from;
  j["to"] = s.to;
  j["timeZone"] = s.timeZone;
  j["productionKey"] = s.productionKey;
  // Written as the text that was read, not as locked or open, so a level this code doesn't know
  // survives a save.
  j["level"] = s.level;
  j["keyVersion"] = s.keyVersion;
  return j;
}

nlohmann::ordered_json to_ordered_json(const Device& d) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["deviceId"] = d.deviceId;
  j["deviceKey"] = d.deviceKey;
  j["device"] = d.device;
  j["platform"] = d.platform;
  j["app"] = d.app;
  j["firstSeen"] = d.firstSeen;
  j["lastSeen"] = d.lastSeen;
  j["blocked"] = d.blocked;
  if (d.pending) j["pending"] = true;
  return j;
}

nlohmann::ordered_json to_ordered_json(const MemberState& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["memberId"] = m.memberId;
  j["name"] = m.name;
  // Starts as an array so a member without devices is written as [] and not null.
  nlohmann::ordered_json devices = nlohmann::ordered_json::array();
  for (const Device& d : m.devices) devices.push_back(to_ordered_json(d));
  j["devices"] = std::move(devices);
  // Serves both number and text maps. An empty map gives {}, since read_map refuses null, and
  // std::map's sorted keys make equal states give equal text.
  auto map = [](const auto& from) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const auto& [k, v] : from) o[k] = v;
    return o;
  };
  j["seq"] = map(m.seq);
  j["received"] = map(m.received);
  j["owner"] = map(m.owner);
  // An unset time keeps its key with null. Both branches are wrapped because ?: needs one common
  // type.
  j["lastSync"] = m.lastSync ? nlohmann::ordered_json(*m.lastSync) : nlohmann::ordered_json(nullptr);
  j["lastDay"] = m.lastDay ? nlohmann::ordered_json(*m.lastDay) : nlohmann::ordered_json(nullptr);
  j["sha256"] = map(m.sha256);
  j["gone"] = map(m.gone);
  return j;
}

std::string pretty_record_text(const nlohmann::ordered_json& record) {
  // Texts that came through the strict reader are UTF-8; a stray byte from elsewhere is
  // replaced rather than failing a save that would otherwise lose the whole state.
  return record.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace mk
