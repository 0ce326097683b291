/*
 * Builds a client over an opened account, whose state saves and wipe go back to that account
 * through a plain pointer.
 */
#include "client/new_account.h"

namespace velmora::client {

base::Result<std::unique_ptr<Client>> NewAccount(store::Account& acc) {
  store::Account* a = &acc;
  auto c = Client::NewWithRepo(acc.SharedState(), [a](const store::State& st) { return a->Save(st); }, acc.SharedRepo());
  if (!c.ok()) return c.error();
  (*c)->OnWipe = [a] { a->Erase().IgnoreError(); };
  return c;
}

}  // namespace velmora::client
