// Connecting: the route loop, one attempt with its Hello and Challenge, and the login with the
// steps after it.
#include "base/format.h"
#include "client/client.h"
#include "client/edges.h"

namespace velmora::client {

base::Result<base::Bytes> Client::connect() {
  std::vector<route> rs = routes(nowMs());
  base::Error last = ErrNotConnected;
  for (size_t i = 0; i < rs.size(); ++i) {
    auto nonce = connectVia(rs[i].edge, rs[i].addr, i + 1 < rs.size());
    if (nonce.ok()) return nonce;
    last = nonce.error();
    if (last.Is(ErrOwnerErased)) break;
  }
  return last;
}

void Client::installLink(const std::shared_ptr<link>& l, const route& r) {
  std::shared_ptr<link> old;
  {
    std::lock_guard lock(lmu);
    // Until its own Challenge comes, the new link speaks with what the server announced on the
    // one it replaces: a send judged meanwhile must not take send-once for gone and re-seal a
    // message that the server may already hold under its first id.
    if (link_) {
      l->features = link_->features;
      l->dedup = link_->dedup;
      l->version = link_->version;
    }
    old = std::exchange(link_, l);
    route_ = r;
    readers_.add();
  }
  if (old) old->close();
}

base::Result<base::Bytes> Client::connectVia(const std::string& edge, const std::string& addr, bool more) {
  std::string server, pin;
  bool insecure;
  {
    std::lock_guard lock(mu);
    server = st_->Server;
    pin = st_->Pin;
    insecure = st_->Insecure;
  }
  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<tlsConn> nc,
                           dialRoute(server, addr, pin, insecure, std::chrono::milliseconds(dialTimeoutMs_.load())));
  auto l = std::make_shared<link>(std::move(nc));
  installLink(l, route{edge, addr});
  std::thread([this, l] {
    reader(l);
    readers_.done();
  }).detach();

  uint64_t caps = proto::CapsAlways;
  if (ReceivesLinks.load()) caps |= proto::CapFileLinks;
  if (IsPhone.load()) caps |= proto::CapPhone;
  if (isDB_) caps |= proto::CapMutations;
  auto reply = startOn(l, proto::TypeHello, proto::Hello{.Client = proto::HelloClient(ClientName), .Caps = caps});
  base::Result<proto::Frame> f = reply.ok() ? finish(*reply) : base::Result<proto::Frame>(reply.error());
  if (!f.ok()) {
    l->close();
    return f.error();
  }
  proto::Challenge ch;
  if (!ch.Unmarshal(f->Payload).ok() || ch.Nonce.size() != proto::kNonceSize) {
    l->close();
    return errBadChallenge;
  }
  {
    std::lock_guard lock(lmu);
    l->features = ch.Features;
    l->dedup = std::chrono::seconds(ch.DedupWindowSecs());
    l->version = ch.Version;
    if (!ch.Wipe.empty()) wipe_ = ch.Wipe;
  }
  if (!ch.Wipe.empty() && obeyWipe(ch.Wipe)) {
    Close();
    return ErrOwnerErased;
  }
  if (more && edge.empty() && ch.Has(proto::FeatureEdges)) {
    if (base::Status st = probe(); !st.ok()) {
      l->close();
      directFroze(nowMs());
      return st.error();
    }
    directWorks();
  }
  return ch.Nonce;
}

base::Status Client::Connect() {
  VELMORA_ASSIGN_OR_RETURN(base::Bytes nonce, connect());
  std::shared_ptr<link> l = cur();
  uint64_t device;
  {
    std::lock_guard lock(mu);
    device = st_->DeviceID;
  }
  proto::Login login{.DeviceID = device, .Sig = id_.Sign(proto::AuthMessage(nonce))};
  auto fail = [&](const base::Error& e) -> base::Status {
    Close();
    return e;
  };
  auto logged = startOn(l, proto::TypeLogin, login);
  base::Result<proto::Frame> r = logged.ok() ? finish(*logged) : base::Result<proto::Frame>(logged.error());
  if (!r.ok()) return fail(r.error());
  l->loggedIn = true;
  if (serverFeatures() & proto::FeatureEdges) {
    bool agent;
    {
      std::lock_guard lock(mu);
      agent = st_->Role == proto::RoleAgent;
    }
    if (!agent) refreshEdges();
  }
  if (auto r = Rooms(); !r.ok()) return fail(r.error());
  if (auto r = request(proto::TypeSync, proto::Empty{}); !r.ok()) return fail(r.error());
  {
    std::lock_guard lock(mu);
    // The sync has brought every direct the server kept: a key still missing will not come.
    failWaitingLocked();
    persistLocked();
  }
  if (pingInterval() > std::chrono::seconds(30)) {
    if (base::Status st = keepalive(); !st.ok() && !st.error().Is(ErrNoBackground)) return fail(st.error());
  }
  others_.add();
  std::thread([this, l] {
    pinger(l);
    others_.done();
  }).detach();
  // An invited device proves its invite once it shares a room with the inviting device.
  spawn([this] { (void)sendFamilyProof(); });
  return base::Status::Ok();
}

}  // namespace velmora::client
