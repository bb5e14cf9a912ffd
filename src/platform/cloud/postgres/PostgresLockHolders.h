#pragma once

#include <string>

namespace tallowmere::cloud {

class PostgresConnection;

// The sessions and prepared transactions that hold a lock on a table of a
// schema in the connection's database, as an operator reads them: process
// ID, role, application and state of a session, the name of a prepared
// transaction. What a role chose (an application name, a transaction's
// name) comes quoted, without control characters.
//
// So do the sessions that queue a request for a lock on a table of the
// server's catalog, which every session that reads that table waits
// behind, and those the request waits for.
class PostgresLockHolders {
public:
    // One holder a line; nothing when none holds a lock now.
    static std::string describe(PostgresConnection& connection, const std::string& schema);
    // The queues on the catalog of the named database, and on the catalog
    // every database shares, read from any database of the server: in the
    // named one, a new session waits behind such a request itself.
    static std::string describeCatalogQueues(PostgresConnection& connection, const std::string& database);
};

}  // namespace tallowmere::cloud
