#pragma once

// The processed history of the stored connection record. The host records
// every delivery it applies in the record's `processed` list, so that a
// delivery cannot be applied twice while it is valid; the control page saves
// the same record, and its copy may lag behind the host's.

#include <cstdint>
#include <vector>

#include "json.h"

namespace korvane::transaction {

// The record's live processed deliveries at `now`, in stored order.
std::vector<json::Json> history(const json::Json& record, std::uint64_t now);

// Gives `new_record` the host's history: for the same connection (equal
// `connection.id`) its `processed` becomes the stored record's live entries
// followed by its own live entries the stored list lacks. A record of another
// connection, or one that is no object, keeps what the page sent.
void merge_history(json::Json& new_record, const json::Json& stored_record, std::uint64_t now);

}  // namespace korvane::transaction
