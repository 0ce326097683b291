// Searching the local, encrypted history from the page: the request as the page sends it, and the
// hits with the cut mark and the search index's progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "client/repo.h"
#include "desktop/line_views.h"

namespace velmora::desktop {

struct SearchRequest {
  uint64_t Room = 0;
  std::string Text;
  std::string From;
  int64_t Since = 0;
  int64_t Until = 0;
  std::string Kind;
  int64_t Limit = 0;
  // Reads the page's JSON object; a key of the wrong type is an error.
  static base::Result<SearchRequest> FromJson(const base::Json& j);
};

struct SearchHit {
  uint64_t Room = 0;
  LineView Line;
  base::OrderedJson ToJson() const;
};

struct SearchResults {
  std::vector<SearchHit> Hits;
  bool Cut = false;
  client::IndexProgress Index;
  base::OrderedJson ToJson() const;
};

base::OrderedJson IndexProgressJson(const client::IndexProgress& p);

// The request's checks, in order, and its normal form: a bare author name and a limit of 1 to 500.
base::Result<SearchRequest> normalSearch(SearchRequest q);

}  // namespace velmora::desktop
