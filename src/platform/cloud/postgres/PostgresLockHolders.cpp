#include "platform/cloud/postgres/PostgresLockHolders.h"

#include "platform/cloud/postgres/PostgresConnection.h"

namespace tallowmere::cloud {
namespace {

// A prepared transaction's locks have no process; its transaction ID,
// locked under the same virtual transaction, names it.
constexpr const char* holdersQuery = R"SQL(
SELECT regexp_replace(CASE WHEN p.gid IS NOT NULL
         THEN format('a prepared transaction %L of role %s (ROLLBACK PREPARED %L ends it)', p.gid, p.owner, p.gid)
         ELSE format('process %s of role %s, application %L, %s (pg_terminate_backend(%s) ends it)', l.pid,
                     coalesce(a.usename::text, 'unknown'), coalesce(a.application_name, ''),
                     coalesce(a.state, 'state not shown to this role'), l.pid) END,
       '[[:cntrl:]]', '?', 'g')
FROM pg_catalog.pg_locks l
LEFT JOIN pg_catalog.pg_stat_activity a ON a.pid = l.pid
LEFT JOIN pg_catalog.pg_locks x ON l.pid IS NULL AND x.pid IS NULL AND x.locktype = 'transactionid'
  AND x.virtualtransaction = l.virtualtransaction
LEFT JOIN pg_catalog.pg_prepared_xacts p ON p.transaction = x.transactionid
WHERE l.granted AND l.locktype = 'relation' AND l.pid IS DISTINCT FROM pg_catalog.pg_backend_pid()
  AND l.database = (SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname = pg_catalog.current_database())
  AND l.relation IN (SELECT c.oid FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
                     WHERE n.nspname = $1)
GROUP BY 1 ORDER BY 1
)SQL";

}  // namespace

std::string PostgresLockHolders::describe(PostgresConnection& connection, const std::string& schema) {
    const auto rows = connection.execute(holdersQuery, {schema});
    std::string lines;
    for (int row = 0; row < rows.rows(); ++row) lines += rows.text(row, 0) + "\n";
    return lines;
}

}  // namespace tallowmere::cloud
