#pragma once

#include <string>

namespace tallowmere::cloud {

class PostgresConnection;

// The sessions and prepared transactions that hold a lock on a table of a
// schema in the connection's database, as an operator reads them: process
// ID, role, application and state of a session, the name of a prepared
// transaction. What a role chose (an application name, a transaction's
// name) comes quoted, without control characters.
class PostgresLockHolders {
public:
    // One holder a line; nothing when none holds a lock now.
    static std::string describe(PostgresConnection& connection, const std::string& schema);
};

}  // namespace tallowmere::cloud
