/*
 * Converts the gateway records to and from JSON through the to_json and from_json functions that
 * the JSON library finds by argument type. Writing starts from a fresh object and adds members in
 * a fixed order. Reading goes through the typed getters, which leave the default in place for a
 * missing or null member and throw through fail for a wrong one. Each from_json fills a local
 * record and moves it out at the end, so a throw leaves the caller's record unchanged.
 */
#include "agentadmin/records.h"

namespace velmora::agentadmin {
namespace {

using J = base::OrderedJson;

// other_error derives from the library's own exception type, so one catch of J::exception covers
// these failures and the library's.
[[noreturn]] void fail(const J& j, const std::string& what) { throw J::other_error::create(501, what, &j); }

// Empty bytes are written as null, not left out, and member reads null as missing, so they come
// back empty.
void putBytes(J& j, const char* key, const base::Bytes& b) {
  if (b.empty()) {
    j[key] = nullptr;
  } else {
    j[key] = base::Base64(b);
  }
}

// The pointer refers into j and is good only while j lives unchanged.
const J* member(const J& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

void getString(const J& j, const char* key, std::string& out) {
  if (const J* v = member(j, key)) {
    if (!v->is_string()) fail(*v, std::string(key) + ": not a string");
    out = v->get<std::string>();
  }
}

void getBool(const J& j, const char* key, bool& out) {
  if (const J* v = member(j, key)) {
    if (!v->is_boolean()) fail(*v, std::string(key) + ": not a boolean");
    out = v->get<bool>();
  }
}

void getInt(const J& j, const char* key, int64_t& out) {
  if (const J* v = member(j, key)) {
    // Non-negative numbers are parsed as unsigned, so those above INT64_MAX need their own test:
    // 9223372036854775807 passes, and one more would turn negative in the conversion below. A
    // number written as 5.0 is a float and is refused.
    if (!v->is_number_integer() || (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))) {
      fail(*v, std::string(key) + ": not an int64");
    }
    out = v->get<int64_t>();
  }
}

void getBytes(const J& j, const char* key, base::Bytes& out) {
  if (const J* v = member(j, key)) {
    if (!v->is_string()) fail(*v, std::string(key) + ": not a base64 string");
    // An empty string is accepted and gives empty bytes.
    auto b = base::FromBase64(v->get_ref<const std::string&>());
    if (!b.ok()) fail(*v, std::string(key) + ": invalid base64");
    out = std::move(b).value();
  }
}

// Without this check an array or a number would read as a record of defaults, because find on a
// non-object finds nothing.
void requireObject(const J& j, const char* what) {
  if (!j.is_object()) fail(j, std::string(what) + ": not a JSON object");
}

}  // namespace

void to_json(J& j, const Request& r) {
  j = J::object();
  j["op"] = r.Op;
  j["agent"] = r.Agent;
  if (!r.Invite.empty()) j["invite"] = r.Invite;
  if (r.ReadOnly) j["read_only"] = true;
  // Left out when empty, unlike the byte strings below, which are written as null.
  if (!r.Pass.empty()) j["pass"] = base::Base64(r.Pass);
  j["time"] = r.Time;
  putBytes(j, "nonce", r.Nonce);
  putBytes(j, "sign_key", r.SignKey);
  putBytes(j, "dh_key", r.DHKey);
  putBytes(j, "dh_sig", r.DHSig);
  putBytes(j, "sig", r.Sig);
}

void from_json(const J& j, Request& r) {
  requireObject(j, "request");
  Request out;
  getString(j, "op", out.Op);
  getString(j, "agent", out.Agent);
  getString(j, "invite", out.Invite);
  getBool(j, "read_only", out.ReadOnly);
  getBytes(j, "pass", out.Pass);
  getInt(j, "time", out.Time);
  getBytes(j, "nonce", out.Nonce);
  getBytes(j, "sign_key", out.SignKey);
  getBytes(j, "dh_key", out.DHKey);
  getBytes(j, "dh_sig", out.DHSig);
  getBytes(j, "sig", out.Sig);
  r = std::move(out);
}

void to_json(J& j, const Agent& a) {
  j = J::object();
  j["name"] = a.Name;
  j["linked"] = a.Linked;
  j["connected"] = a.Connected;
  // Left out at the default, which is also what reading a missing member gives.
  if (a.ReadOnly) j["read_only"] = true;
  if (a.Created != 0) j["created"] = a.Created;
  if (a.Locked) j["locked"] = true;
  if (a.LastUsed != 0) j["last_used"] = a.LastUsed;
}

void from_json(const J& j, Agent& a) {
  requireObject(j, "agent");
  Agent out;
  getString(j, "name", out.Name);
  getBool(j, "linked", out.Linked);
  getBool(j, "connected", out.Connected);
  getBool(j, "read_only", out.ReadOnly);
  getInt(j, "created", out.Created);
  getBool(j, "locked", out.Locked);
  getInt(j, "last_used", out.LastUsed);
  a = std::move(out);
}

void to_json(J& j, const Reply& r) {
  j = J::object();
  if (!r.Error.empty()) j["error"] = r.Error;
  if (!r.Code.empty()) j["code"] = r.Code;
  if (!r.Agents.empty()) {
    J list = J::array();
    // push_back turns the agent into JSON through its own to_json.
    for (const Agent& a : r.Agents) list.push_back(a);
    j["agents"] = std::move(list);
  }
  if (!r.Sealed.empty()) j["sealed"] = base::Base64(r.Sealed);
  if (!r.From.empty()) j["from"] = base::Base64(r.From);
}

void from_json(const J& j, Reply& r) {
  requireObject(j, "reply");
  Reply out;
  getString(j, "error", out.Error);
  getString(j, "code", out.Code);
  if (const J* list = member(j, "agents")) {
    if (!list->is_array()) fail(*list, "agents: not a list");
    // One bad element refuses the whole reply. A null element is bad too, since an agent must be
    // an object.
    for (const J& a : *list) out.Agents.push_back(a.get<Agent>());
  }
  getBytes(j, "sealed", out.Sealed);
  getBytes(j, "from", out.From);
  r = std::move(out);
}

}  // namespace velmora::agentadmin
