// Registration of a new device by invitation, on a temporary client that writes nothing.
#include "base/clock.h"
#include "client/client.h"

namespace velmora::client {

// Makes the device's identity, proves it by signing the nonce that connect returns, and fills the
// account record from the reply. Nothing is saved here: the identity lives only in the returned
// record, so the caller must store it.
base::Result<store::State> RegisterVia(const std::string& server, const std::string& pin, bool insecure,
                                        const std::string& invite, const std::string& username,
                                        const std::string& deviceName, const std::vector<base::Bytes>& ownerKeys,
                                        const std::vector<store::Edge>& edges) {
  VELMORA_ASSIGN_OR_RETURN(e2e::Identity id, e2e::NewIdentity());
  store::State rec;
  rec.Server = server;
  rec.Pin = pin;
  rec.Insecure = insecure;
  rec.Identity = id.Bytes();
  rec.Joined = base::SystemClock().NowMs();
  rec.Edges = edges;

  VELMORA_ASSIGN_OR_RETURN(std::unique_ptr<Client> tmp,
                           Client::New(rec, [](const store::State&) { return base::Status::Ok(); }));
  // Both branches below replace this value; it is there because a Result needs one to start with.
  base::Result<proto::Frame> reply = base::Error::New("client: registration did not start");
  if (auto nonce = tmp->connect(); !nonce.ok()) {
    reply = nonce.error();
  } else {
    proto::Register req{.Invite = invite,
                        .Username = username,
                        .DeviceName = deviceName,
                        .SignKey = id.SignPub(),
                        .DHKey = id.DHPub(),
                        .DHSig = id.DHSig(),
                        .Sig = id.Sign(proto::AuthMessage(*nonce))};
    reply = tmp->request(proto::TypeRegister, req);
  }
  // Runs after success and failure alike, before the reply is looked at, so that no return below
  // leaves the connection open.
  tmp->Close();
  tmp->Wait();
  if (!reply.ok()) return reply.error();
  proto::AuthOK ok;
  VELMORA_TRY(ok.Unmarshal(reply->Payload));
  rec.UserID = ok.UserID;
  rec.DeviceID = ok.DeviceID;
  rec.Username = ok.Username;
  rec.Role = ok.Role;
  // Owner keys given by the caller win over those in the reply, which are pinned only when the
  // caller gave none.
  rec.PinnedOwnerKeys = ownerKeys.empty() ? ok.OwnerKeys : ownerKeys;
  return rec;
}

}  // namespace velmora::client
