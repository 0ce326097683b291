// The test server's agent gateway for cloud agents: POST "/agent-admin" on the server's own port
// (ALPN "http/1.1"), with signed JSON requests checked as the real gateway checks them (the
// device's signature over the transcript, its key signature, the time within 5 minutes, a nonce
// used once), the five operations over the model, tokens sealed from device 0 to device 0 to the
// request's "dh_key", and switches for the ways a server or its proxy answers instead.
#pragma once

#include <vector>

#include "agentadmin/records.h"
#include "server/gateway_model.h"
#include "server/server.h"

namespace velmora::testserver {

// Installs the gateway; the server does so at start.
void InstallAgentGateway(Server& s);

void SetGatewayFault(Server& s, GatewayFault f);
// Every request from now on is refused with this code and text (an empty code ends it).
void RefuseGateway(Server& s, std::string code, std::string text, int http = 200, std::string reason = "");
// As after the gateway's restart: every agent is locked until a request brings its key back.
void RestartGateway(Server& s);
// The requests that reached the gateway so far.
std::vector<agentadmin::Request> GatewayRequests(Server& s);
// The connection token the gateway holds for the agent ("" when none).
std::string GatewayToken(Server& s, const std::string& agent);

}  // namespace velmora::testserver
