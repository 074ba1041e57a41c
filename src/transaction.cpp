/*
 * Joins the processed deliveries of two connection records, stored entries first, so that saving a
 * lagging copy does not lose them.
 */
#include "transaction.h"

#include <algorithm>

#include "connection.h"

namespace korvane::transaction {

using json::Json;
using json::member;

std::vector<Json> history(const Json& record, std::uint64_t now) { return connection::live_deliveries(record, now); }

void merge_history(Json& new_record, const Json& stored_record, std::uint64_t now) {
  // Only an object can carry a history; anything else is stored as sent.
  if (!new_record.is_object()) return;
  if (!json::same_value(connection::connection_id(new_record), connection::connection_id(stored_record))) return;
  std::vector<Json> merged = history(stored_record, now);
  for (Json& entry : history(new_record, now)) {
    // The search covers entries already added from the new record too, so an id repeated there is
    // added once.
    const bool known = std::any_of(merged.begin(), merged.end(), [&](const Json& kept) {
      return json::same_value(member(kept, "id"), member(entry, "id"));
    });
    if (!known) merged.push_back(std::move(entry));
  }
  // Replaces the whole list, which also drops entries that are no longer live.
  new_record["processed"] = Json(std::move(merged));
}

}  // namespace korvane::transaction
