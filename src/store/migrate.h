// The move of a format-1 account (history, outbox, drafts and read cursors inside the State) into
// the message database. Every intermediate file has a fixed name and the old state file keeps a
// byte copy until the new layout is proven, so a crash at any step leaves an account that opens.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "store/line.h"
#include "store/state.h"

namespace velmora::store {

class dbRepo;

// A test's stand-in for a crash: the move stops where it is and cleans nothing up.
inline const base::Error errSimulatedCrash = base::Error::New("simulated crash");

// Called after each named step of the move ("importing" once per room inside the import
// transaction, then "imported", "verified", "renamed", "backup", "vault"); an error fails the move
// there. Empty: nothing happens.
inline std::function<base::Status(std::string_view step)> migrationHook;

// One room's history sorted by id (as unsigned), keeping the first of equal ids.
std::vector<Line> sortedHistory(const std::vector<Line>& lines);

// Copies the State's history, outbox, drafts and read cursors into the database in one transaction.
base::Status importState(dbRepo& db, const State& st);
// Proves that the database holds what the State holds; names the first difference.
base::Status verifyImport(dbRepo& db, const State& st);

}  // namespace velmora::store
