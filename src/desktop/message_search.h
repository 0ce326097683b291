// Searching the local, encrypted history from the page: the request as the page sends it, and the
// hits with the cut mark and the search index's progress.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "store/repo.h"
#include "desktop/line_views.h"

namespace velmora::desktop {

// The page's search request is the store's query, as the page sends it.
using SearchRequest = store::SearchQuery;
// Reads the page's JSON object; a key of the wrong type is an error.
base::Result<SearchRequest> ParseSearchRequest(const base::Json& j);

struct SearchHit {
  uint64_t Room = 0;
  LineView Line;
  base::OrderedJson ToJson() const;
};

struct SearchResults {
  std::vector<SearchHit> Hits;
  bool Cut = false;
  store::IndexProgress Index;
  base::OrderedJson ToJson() const;
};

base::OrderedJson IndexProgressJson(const store::IndexProgress& p);

// The request's checks, in order, and its normal form: a bare author name and a limit of 1 to 500.
base::Result<SearchRequest> normalSearch(SearchRequest q);

}  // namespace velmora::desktop
