// The one translation of a sealed service request's outcome into the user's words, shared by the
// chat bot's and the support service's calls: the service missing, not answering, a freshness
// failure, or any other failure of the request; and an answer that does not decode.
#pragma once

#include <string>

#include "base/error.h"

namespace velmora::desktop {

struct serviceTexts {
  const base::Error& noService;  // the client's error for a server without the service
  std::string notRunning, notAnswering, unclear;
};

const serviceTexts& botTexts();
const serviceTexts& supportTexts();

// The failure of an admin request in Russian.
base::Error explainService(const base::Error& err, const serviceTexts& t);

}  // namespace velmora::desktop
