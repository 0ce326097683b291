// The engine's records: an offer this device serves and a download it fetches (both kept in the
// links table as JSON), and the event that tells the page about a change of either.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/json.h"
#include "base/result.h"
#include "store/file_link.h"

namespace velmora::xfer {

enum offerState : int {
  offerServing = 1,
  offerStopped = 2,
  offerExpired = 3,
  offerBroken = 4,
};

enum getState : int {
  getWanted = 1,
  getPaused = 2,
  getWaiting = 3,
  getDone = 4,
  getFailed = 5,
  getCancelled = 6,
};

// One device that claimed a session of an offer.
struct Served {
  std::string User;     // the getting device's owner login
  uint64_t Done = 0;    // bytes sent to it as last recorded
  int64_t Finished = 0;  // Unix ms when it confirmed the whole file; 0 until then
  bool operator==(const Served&) const = default;
};

// A local file this device serves to the members of one room.
struct Offer {
  std::string ID;  // 32 lower-case hex characters
  uint64_t Room = 0;
  uint64_t Line = 0;
  std::string Src;
  std::string Name;
  std::string Mime;
  int64_t Size = 0;
  int64_t Mtime = 0;
  base::Bytes Hash;
  base::Bytes Key;
  int64_t Created = 0;
  int64_t Expires = 0;
  int State = 0;
  std::map<std::string, xfer::Served> Served;  // by device id in decimal
  bool operator==(const Offer&) const = default;
};

// A file this device fetches from the device that offered it.
struct Get {
  std::string ID;  // the card's offer id in hex
  uint64_t Room = 0;
  uint64_t Line = 0;
  uint64_t Seeder = 0;
  store::FileLink Link;  // without its thumbnail
  std::string Dest;
  std::string Part;
  uint64_t Next = 0;  // checkpoint: leading chunks written, flushed and hashed
  base::Bytes Sha;    // the hash state after them (108 bytes), or empty
  int State = 0;
  std::string Error;
  std::string Final;
  int64_t Updated = 0;
  bool operator==(const Get&) const = default;
};

struct Peer {
  std::string User;
  uint64_t Done = 0;
  uint64_t Bps = 0;
  std::string Path;  // "direct" or "server"
  bool Finished = false;
  bool operator==(const Peer&) const = default;
};

// One visible change of an offer or a download (the page's "filelink" event).
struct Event {
  std::string Offer;
  uint64_t Room = 0;
  uint64_t Line = 0;
  std::string Role;   // "seed" or "get"
  std::string State;  // see offerStateText and the download's states
  uint64_t Done = 0;
  uint64_t Total = 0;
  uint64_t Bps = 0;
  std::string Path;
  bool Slow = false;
  std::vector<xfer::Peer> Peers;
  std::string Error;
  std::string Final;
  int64_t Retry = 0;
  bool operator==(const Event&) const = default;
};

// "serving", "stopped", "expired"; any other state "broken".
const char* offerStateText(int state);

// The stored and shown JSON forms, keys in the order of the fields, empty optional keys left out,
// byte strings in standard base64 with padding.
base::OrderedJson OfferJson(const Offer& o);
base::OrderedJson GetJson(const Get& g);
base::OrderedJson PeerJson(const Peer& p);
base::OrderedJson EventJson(const Event& e);
// Reads a stored row; a value of the wrong kind is an error.
base::Status OfferFromJson(const base::Json& j, Offer& o);
base::Status GetFromJson(const base::Json& j, Get& g);

}  // namespace velmora::xfer
