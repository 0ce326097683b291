// What the session tests share: a test server with a per-test certificate, and a registered
// account record to build clients from.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/client.h"
#include "server/server.h"
#include "support/certificates.h"

namespace velmora::client {

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { startServer({}); }

  void startServer(testserver::Options opts) {
    auto cert = testsupport::MakeSelfSigned(testsupport::LoopbackOptions());
    ASSERT_TRUE(cert.ok()) << cert.error().Text();
    cert_ = *cert;
    opts.Cert = cert_;
    srv_.reset();
    auto s = testserver::Server::Start(std::move(opts));
    ASSERT_TRUE(s.ok()) << s.error().Text();
    srv_ = std::move(s).value();
  }

  // Registers a new account (login `name`) and returns its record.
  store::State registered(const std::string& name = "alice") {
    auto st = RegisterVia(srv_->Address(), cert_.PinBase64(), true, srv_->AddInvite(), name, "laptop", {}, {});
    EXPECT_TRUE(st.ok()) << st.error().Text();
    return st.ok() ? *st : store::State{};
  }

  // A client for `st` with short time limits.
  std::unique_ptr<Client> client(const store::State& st, std::chrono::milliseconds request = std::chrono::seconds(5)) {
    auto c = Client::New(st, [](const store::State&) { return base::Status::Ok(); });
    EXPECT_TRUE(c.ok()) << c.error().Text();
    Timeouts t;
    t.Request = request;
    t.Dial = std::chrono::seconds(5);
    t.Push211 = std::chrono::milliseconds(200);
    (*c)->SetTimeouts(t);
    return std::move(c).value();
  }

  // Takes events until one of `kind` arrives (real time, bounded).
  static bool waitEvent(Client& c, EventKind kind, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      auto ev = c.Events.TakeFor(std::chrono::milliseconds(20));
      if (ev && ev->Kind == kind) return true;
    }
    return false;
  }

  testsupport::Certificate cert_;
  std::unique_ptr<testserver::Server> srv_;
};

}  // namespace velmora::client
