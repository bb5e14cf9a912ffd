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

// An exclusive lock asked for on a catalog table (its OID below the first
// of the objects a database's users make) waits behind every read in
// progress, and every read asked for later waits behind it. The sessions
// it waits for come after it, a prepared transaction as process 0. The
// catalog's OIDs are the same in every database.
constexpr const char* catalogQueuesQuery = R"SQL(
WITH asked AS (
  SELECT w.pid, w.relation::pg_catalog.regclass::text AS catalog FROM pg_catalog.pg_locks w
  WHERE NOT w.granted AND w.locktype = 'relation' AND w.mode = 'AccessExclusiveLock' AND w.relation < 16384
    AND w.pid IS DISTINCT FROM pg_catalog.pg_backend_pid()
    AND w.database IN (0, (SELECT d.oid FROM pg_catalog.pg_database d WHERE d.datname = $1))),
named AS (
  SELECT 0 AS rank, s.pid, s.catalog, format('asks for an exclusive lock on the catalog table %s, which every session'
         ' reading it waits behind (pg_cancel_backend(%s) takes the request back, pg_terminate_backend(%s) ends the'
         ' session)', s.catalog, s.pid, s.pid) AS what FROM asked s
  UNION
  SELECT 1, b.pid, s.catalog, format('comes before that request on %s (pg_terminate_backend(%s) ends it)', s.catalog,
         b.pid) FROM asked s CROSS JOIN LATERAL unnest(pg_catalog.pg_blocking_pids(s.pid)) b(pid) WHERE b.pid <> 0
  UNION
  SELECT 1, 0, s.catalog, format('a prepared transaction comes before that request on %s (pg_prepared_xacts names it,'
         ' ROLLBACK PREPARED ends it)', s.catalog)
  FROM asked s WHERE 0 = ANY(pg_catalog.pg_blocking_pids(s.pid)))
SELECT regexp_replace(CASE WHEN n.pid = 0 THEN n.what
         ELSE format('process %s of role %s, application %L, %s, %s', n.pid, coalesce(a.usename::text, 'unknown'),
                     coalesce(a.application_name, ''), coalesce(a.state, 'state not shown to this role'), n.what) END,
       '[[:cntrl:]]', '?', 'g')
FROM named n LEFT JOIN pg_catalog.pg_stat_activity a ON a.pid = n.pid
ORDER BY n.catalog, n.rank, n.pid
)SQL";

std::string lines(const PostgresResult& rows) {
    std::string text;
    for (int row = 0; row < rows.rows(); ++row) text += rows.text(row, 0) + "\n";
    return text;
}

}  // namespace

std::string PostgresLockHolders::describe(PostgresConnection& connection, const std::string& schema) {
    return lines(connection.execute(holdersQuery, {schema})) +
           describeCatalogQueues(connection, connection.execute("SELECT pg_catalog.current_database()").text(0, 0));
}

std::string PostgresLockHolders::describeCatalogQueues(PostgresConnection& connection, const std::string& database) {
    return lines(connection.execute(catalogQueuesQuery, {database}));
}

}  // namespace tallowmere::cloud
