#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/cloud/Error.h"

namespace tallowmere::cloud {

// The tables, row-level security and pushes of the PostgreSQL backing,
// in the schema "tallowmere" of the operator's database. Installing is
// idempotent; it runs as the role that is to own the tables. Roles cannot
// name the tables: they read and write through the functions of the schema
// "tallowmere_api", which run as that owner with a search path no session
// can change.
//
// The operator makes one login role per account, a member of
// tallowmere_user:
//   CREATE ROLE alice LOGIN PASSWORD '...' IN ROLE tallowmere_user;
// one for the service outside the program that sets "verified":
//   CREATE ROLE verifier LOGIN PASSWORD '...' IN ROLE tallowmere_user, tallowmere_verifier;
// and one for the service that writes the public articles:
//   CREATE ROLE mirror LOGIN PASSWORD '...' IN ROLE tallowmere_user, tallowmere_publisher;
class PostgresSchema {
public:
    static constexpr int version = 6;
    static constexpr const char* installCommand = "tallowmere --cloud-install-schema \"<connection string>\"";
    // The public record type every account counts in, each in a row of its own.
    static constexpr const char* sharedRecordType = "feed_stats";
    // What one role may hold, so that it cannot slow the others' saves nor
    // fill the disk: subscriptions per database (the program keeps at most
    // two), the size of one, and the pushes kept for it (the newest).
    // Records and stored files are no larger than RecordChecks allows.
    static constexpr std::size_t maximumSubscriptions = 32;
    static constexpr std::size_t maximumSubscriptionBytes = 1024 * 1024;
    static constexpr std::size_t maximumPushes = 1000;
    // What every save of a matching record reads of a subscription: its
    // notification texts (title and alert keys, sound, category), its
    // lists of keys (desired keys, title and alert arguments), and each
    // field value filled into a text, in characters.
    static constexpr std::size_t maximumNotificationTextBytes = 1024;
    static constexpr std::size_t maximumNotificationKeys = 64;
    static constexpr std::size_t maximumFilledCharacters = 4096;
    // The category names of one statistics record, in bytes of the JSON
    // list a reader reads, and in count: a record that holds this much is
    // still counted on, its new names left out.
    static constexpr std::size_t maximumCategoryBytes = 64 * 1024;
    static constexpr std::size_t maximumCategoryNames = 1024;
    // The values of a subscription's "in" predicate.
    static constexpr std::size_t maximumPredicateValues = 10000;
    // One push, as its payload prints; a larger one comes without its fields.
    static constexpr std::size_t maximumPushBytes = 16 * 1024;
    // The device a push names, which rides on every push of a save: the
    // program's own are 32 characters.
    static constexpr std::size_t maximumDeviceBytes = 64;
    // What a GUID record's owner is charged besides its text for the
    // verifier's mark on it, the one row another role writes.
    static constexpr std::size_t guidRoom = 64;
    // What one role stores in all (every row of every table it writes, and
    // the pushes its saves wrote that are kept) until the operator sets another total in
    // tallowmere.limits.
    static constexpr std::size_t defaultRoleStorageBytes = 256 * 1024 * 1024;

    // The install takes every table's lock at its start, and waits for it
    // no longer than installLockWait at a time (the saves of every role
    // queue behind its request meanwhile), trying again for installPatience;
    // then it names the sessions that held them and changes nothing.
    static constexpr std::chrono::milliseconds installLockWait{500};
    static constexpr std::chrono::seconds installPatience{5};
    // Once the tables' locks are let go, the install measures every row
    // again this many pages at a time beside the roles' saves, and counts
    // every total afresh. It waits for every answer as long as the server
    // takes: its length grows with what the server holds.
    static constexpr std::int64_t remeasuredPages = 256;

    static const char* script();
    // Nothing when the schema is in place; when the tables stayed in use,
    // an error that names who holds them.
    static std::optional<Error> install(const std::string& connectionString);
};

}  // namespace tallowmere::cloud
