// The server's relay of file-link sessions: its terms, a session's open, its frames and close,
// and the pushes of the other end.
#include "client/client.h"

namespace velmora::client {

namespace {

// Gives 0 when the error carries no proto::Error, as when the request failed on this side.
uint64_t codeOf(const base::Error& e) {
  auto* pe = e.As<proto::Error>();
  return pe ? pe->Code : 0;
}

}  // namespace

void Client::SetLinkRelay(std::shared_ptr<LinkRelay> r) {
  std::lock_guard lock(relay_.mu);
  relay_.relay = std::move(r);
}

// Role 3 never has file links, whatever the server offers. The role is read under mu, which is
// released before the features are asked for.
bool Client::HasFileLinks() {
  bool agent;
  {
    std::lock_guard lock(mu);
    agent = st_->Role == 3;
  }
  return !agent && (serverFeatures() & proto::FeatureFileLinks) != 0;
}

// Without file links this succeeds with a default LinkInfo, while LinkOpen fails with ErrLinksOff;
// success alone does not tell that links are on.
base::Result<proto::LinkInfo> Client::LinkInfo() {
  if (!HasFileLinks()) return proto::LinkInfo{};
  proto::LinkInfo info;
  proto::AnyUnmarshaler out(info);
  VELMORA_TRY(callRecord(proto::TypeLinkInfo, nullptr, &out));
  return info;
}

base::Result<proto::LinkInfo> Client::LinkOpen(uint64_t room, uint64_t peer, base::BytesView session) {
  if (!HasFileLinks()) return ErrLinksOff;
  proto::LinkOpen req{.Room = room, .Peer = peer, .Session = base::Bytes(session.begin(), session.end())};
  auto r = request(proto::TypeLinkOpen, req);
  if (!r.ok()) {
    // The server can still refuse after the feature check, so two of its codes become errors of
    // this client; the others are passed on unchanged.
    uint64_t code = codeOf(r.error());
    if (code == proto::CodeForbidden) return ErrLinksOff;
    if (code == proto::CodeNotFound) return ErrDeviceOffline;
    return r.error();
  }
  proto::LinkInfo info;
  VELMORA_TRY(info.Unmarshal(r->Payload));
  return info;
}

// Returns once the frame is written, without waiting for the reply, so several frames can be in
// flight. The request stays in the link's pending table until Wait() finishes it. The LinkCall
// holds a plain pointer to this client, which must outlive it.
base::Result<LinkCall> Client::LinkSend(base::BytesView session, base::BytesView body) {
  proto::LinkData d{.Session = base::Bytes(session.begin(), session.end()), .Body = base::Bytes(body.begin(), body.end())};
  VELMORA_ASSIGN_OR_RETURN(call c, start(proto::TypeLinkData, d));
  return LinkCall{this, std::move(c)};
}

LinkCall::answer LinkCall::Wait() const {
  auto r = c->finish(pending);
  if (!r.ok()) return {.err = r.error()};
  if (r->Type != proto::TypeLinkWait) return {};
  proto::LinkWait w;
  if (auto st = w.Unmarshal(r->Payload); !st.ok()) return {.err = st.error()};
  // The wait is at least 1 ms: a RetryMs of 0 becomes 1 and 250 stays 250, so a reply that asks
  // for a pause never yields a zero wait.
  return {.wait = std::max(std::chrono::milliseconds(1), std::chrono::milliseconds(w.RetryMs)), .rate = w.Kbps};
}

base::Status Client::LinkClose(base::BytesView session, uint64_t code) {
  proto::LinkClose req{.Session = base::Bytes(session.begin(), session.end()), .Code = code};
  VELMORA_TRY(request(proto::TypeLinkClose, req));
  return base::Status::Ok();
}

void Client::handleLinkPush(const proto::Frame& f) {
  std::shared_ptr<LinkRelay> r;
  {
    std::lock_guard lock(relay_.mu);
    // The copy keeps the relay alive through the callback even if SetLinkRelay replaces it
    // meanwhile, and the callbacks run without relay_.mu held.
    r = relay_.relay;
  }
  if (!r) return;
  switch (f.Type) {
    case proto::TypeLinkOpen: {
      proto::LinkOpen o;
      // A push that does not parse is dropped without an answer; an open must also name a session
      // of exactly 16 bytes.
      if (!o.Unmarshal(f.Payload).ok() || o.Session.size() != 16) return;
      r->LinkOpened(o);
      return;
    }
    case proto::TypeLinkData: {
      proto::LinkData d;
      if (!d.Unmarshal(f.Payload).ok()) return;
      r->LinkData(d.Session, d.Body);
      return;
    }
    case proto::TypeLinkClose: {
      proto::LinkClose c;
      if (!c.Unmarshal(f.Payload).ok()) return;
      r->LinkClosed(c.Session, c.Code);
      return;
    }
    default:
      return;
  }
}

}  // namespace velmora::client
