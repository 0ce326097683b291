// The update source over the session's TLS settings and its current route.
#include "client/update_source.h"

#include "client/client.h"
#include "client/tls.h"
#include "update/http_client.h"

namespace velmora::client {

// Fails before any client is built if TLSConfig rejects the account's settings. The URL is made
// from st.Server whichever route is dialled.
base::Result<std::shared_ptr<update::Source>> updateSourceVia(const store::State& st, const std::string& edgeAddr) {
  VELMORA_ASSIGN_OR_RETURN(base::TLSSettings tls, TLSConfig(st.Server, st.Pin, st.Insecure));
  std::shared_ptr<update::HttpClient> http = update::HTTPClient(&tls);
  if (!edgeAddr.empty() && edgeAddr != st.Server) update::DialThrough(*http, edgeAddr);
  return update::NewSource("https://" + st.Server + "/updates/", std::move(http));
}

base::Result<std::shared_ptr<update::Source>> UpdateSource(const store::State& st) { return updateSourceVia(st, ""); }

base::Result<std::shared_ptr<update::Source>> Client::UpdateSource() {
  std::string addr;
  {
    // lmu is released before mu is taken, so the two are never held together here and no lock
    // order arises.
    std::lock_guard lock(lmu);
    addr = route_.addr;
  }
  // Only the three fields updateSourceVia reads are copied, so the source is built without holding
  // mu.
  store::State st;
  {
    std::lock_guard lock(mu);
    st.Server = st_->Server;
    st.Pin = st_->Pin;
    st.Insecure = st_->Insecure;
  }
  return updateSourceVia(st, addr);
}

}  // namespace velmora::client
