/*
 * Installs or upgrades the tallowmere schema. A SQL script, with its :name: placeholders replaced
 * by the program's limits, builds the tables, the triggers that stamp each row, measure it and
 * charge it to its owner's storage total, and the SECURITY DEFINER functions of tallowmere_api
 * that roles call instead of touching tables. install() logs in and runs the whole script as one
 * transaction with a short lock time-out, trying again until it gets its locks or installPatience
 * runs out. It then remeasures every charged table a few pages at a time and recounts each role's
 * total. When locks or the login time out, the returned error names the sessions holding or
 * queuing them, read through PostgresLockHolders.
 */
#include "platform/cloud/postgres/PostgresSchema.h"

#include <thread>
#include <utility>
#include <vector>

#include "platform/cloud/RecordChecks.h"
#include "platform/cloud/postgres/PostgresConnection.h"
#include "platform/cloud/postgres/PostgresLockHolders.h"

namespace tallowmere::cloud {

namespace {

// SQLSTATE of a lock wait that ran past lock_timeout. The script's first statement takes ACCESS
// EXCLUSIVE locks on every tallowmere table in one LOCK TABLE, which waits for every session using
// them. When that wait, or any later one, passes installLockWait, the server raises this code and
// installOnce counts the try as missed. tablesInUse also meets it when its own describing query
// waits too long for a lock.
constexpr const char* lockNotAvailable = "55P03";
// SQLSTATE the server raises when it ends one transaction to break a cycle of lock waits. The
// install keeps its table locks for the rest of the script while later statements take further
// locks, so a cycle with another session can form. When the server picks the install, installOnce
// treats it like a lock time-out: nothing was kept, and the whole script is tried again.
constexpr const char* deadlockDetected = "40P01";

// Version 4. Records keep their fields as JSON of tagged kinds ({"i": 1},
// {"b": true}, {"S": []} ...), so kinds never mix and jsonb equality and
// order compare values of one kind only. The limits are written in as
// :maximum_...: names.
constexpr const char* scriptText = R"SQL(
SET client_min_messages = warning;
SET LOCAL search_path = pg_catalog, pg_temp;
-- Every table's lock first, in one statement: the install waits for the
-- sessions that use the tables here, within its time-out, and not halfway.
DO $$
DECLARE
  tables text;
BEGIN
  SELECT string_agg(format('tallowmere.%I', c.relname), ', ' ORDER BY c.relname) INTO tables
  FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname = 'tallowmere' AND c.relkind IN ('r', 'p');
  IF tables IS NOT NULL THEN EXECUTE 'LOCK TABLE ' || tables || ' IN ACCESS EXCLUSIVE MODE'; END IF;
END $$;
CREATE SCHEMA IF NOT EXISTS tallowmere;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tallowmere_user') THEN
    CREATE ROLE tallowmere_user NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tallowmere_verifier') THEN
    CREATE ROLE tallowmere_verifier NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'tallowmere_publisher') THEN
    CREATE ROLE tallowmere_publisher NOLOGIN;
  END IF;
END $$;
-- User roles cannot name the tables: a name they could resolve would let
-- them ask for a lock (CREATE RULE, CREATE TRIGGER, VACUUM FULL ...) that
-- the server queues before it checks ownership, and every other role's
-- reads and saves would queue behind it. They read and write through the
-- functions of tallowmere_api instead.
REVOKE ALL ON SCHEMA tallowmere FROM PUBLIC, tallowmere_user;

-- Whether the session is the tables' owner's. The owner is written in as
-- the install finds it (installing again after a change of owner writes
-- the new one): a save reads no table of the server's catalog, on which
-- any role can queue a lock request that every reader of it waits behind.
DO $$ BEGIN
  EXECUTE format('CREATE OR REPLACE FUNCTION tallowmere.owner_session() RETURNS boolean LANGUAGE sql STABLE'
                 ' SET search_path = pg_catalog, pg_temp AS %L',
                 format('SELECT pg_has_role(session_user, %s::oid, %L)',
                        (SELECT n.nspowner FROM pg_catalog.pg_namespace n WHERE n.nspname = 'tallowmere'), 'MEMBER'));
END $$;
-- The install measures every row again after its locked part, a few pages
-- at a time beside the roles' saves: its updates of the charges skip the
-- triggers that stamp, push and check a role's write. Only a session of
-- the tables' owner skips them so.
CREATE OR REPLACE FUNCTION tallowmere.remeasuring() RETURNS boolean LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(current_setting('tallowmere.remeasuring', true), '') = 'on' AND tallowmere.owner_session()
$$;
CREATE SCHEMA IF NOT EXISTS tallowmere_api;
REVOKE ALL ON SCHEMA tallowmere_api FROM PUBLIC;
GRANT USAGE ON SCHEMA tallowmere_api TO tallowmere_user;

CREATE TABLE IF NOT EXISTS tallowmere.meta(key text PRIMARY KEY, value integer NOT NULL);

-- The asset keys a record's fields name ({"a": key}).
CREATE OR REPLACE FUNCTION tallowmere.asset_keys(fields jsonb) RETURNS text[] LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(array_agg(value ->> 'a'), '{}')
  FROM jsonb_each(CASE WHEN jsonb_typeof(fields) = 'object' THEN fields ELSE '{}' END)
  WHERE jsonb_typeof(value) = 'object' AND value ? 'a'
$$;

CREATE TABLE IF NOT EXISTS tallowmere.records(
  id bigserial PRIMARY KEY,
  db smallint NOT NULL CHECK (db IN (1, 2)),
  owner text COLLATE "C" NOT NULL DEFAULT current_user,
  name text COLLATE "C" NOT NULL,
  type text COLLATE "C" NOT NULL,
  fields jsonb NOT NULL,
  created timestamptz NOT NULL DEFAULT clock_timestamp(),
  modified timestamptz NOT NULL DEFAULT clock_timestamp(),
  version bigint NOT NULL DEFAULT 1);
ALTER TABLE tallowmere.records ADD COLUMN IF NOT EXISTS assets text[]
  GENERATED ALWAYS AS (tallowmere.asset_keys(fields)) STORED;
-- What the record was charged to its owner's storage when last written.
ALTER TABLE tallowmere.records ADD COLUMN IF NOT EXISTS stored_bytes bigint;
CREATE UNIQUE INDEX IF NOT EXISTS records_public_name ON tallowmere.records(name) WHERE db = 1;
CREATE UNIQUE INDEX IF NOT EXISTS records_private_name ON tallowmere.records(owner, name) WHERE db = 2;
CREATE INDEX IF NOT EXISTS records_type ON tallowmere.records(db, type, owner, name);
-- Queries match single values (a GUID, a feed's address), never a list's
-- items: lists, which may hold a hundred thousand values, are left out of
-- the index, so that a record's index entries cost no more than its text.
-- Written into without a pending list, which would keep its pages.
CREATE OR REPLACE FUNCTION tallowmere.scalar_fields(fields jsonb) RETURNS jsonb LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT coalesce(jsonb_object_agg(f.key, f.value), '{}')
  FROM jsonb_each(CASE WHEN jsonb_typeof(fields) = 'object' THEN fields ELSE '{}' END) f
  WHERE NOT (jsonb_typeof(f.value) = 'object' AND (f.value ? 'S' OR f.value ? 'I'))
$$;
DROP INDEX IF EXISTS tallowmere.records_fields;
CREATE INDEX IF NOT EXISTS records_scalar_fields ON tallowmere.records
  USING gin(tallowmere.scalar_fields(fields) jsonb_path_ops) WITH (fastupdate = off);
CREATE INDEX IF NOT EXISTS records_published ON tallowmere.records(db, type, (fields -> 'published_date'), name);
CREATE INDEX IF NOT EXISTS records_feed ON tallowmere.records(db, type, (fields -> 'feed_url' ->> 's'));
CREATE INDEX IF NOT EXISTS records_assets ON tallowmere.records USING gin(assets);
REVOKE ALL ON tallowmere.records FROM PUBLIC;

-- Keys are the server's own (32 hex digits): a role that could choose one
-- would learn from a refusal which keys other roles hold. Rows of older
-- installs have no owner.
CREATE TABLE IF NOT EXISTS tallowmere.assets(key text PRIMARY KEY, bytes bytea NOT NULL);
ALTER TABLE tallowmere.assets ADD COLUMN IF NOT EXISTS owner text COLLATE "C";

ALTER TABLE tallowmere.assets ALTER COLUMN key SET DEFAULT replace(gen_random_uuid()::text, '-', '');
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'assets_key_form') THEN
    ALTER TABLE tallowmere.assets ADD CONSTRAINT assets_key_form CHECK (key ~ '^[0-9a-f]{32}$') NOT VALID;
  END IF;
END $$;
-- No larger than the program's records: stored files of older installs stay.
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'assets_size') THEN
    ALTER TABLE tallowmere.assets ADD CONSTRAINT assets_size CHECK (octet_length(bytes) <= :maximum_record_bytes:) NOT VALID;
  END IF;
END $$;

-- Who holds a GUID: the role that first wrote it, in its user record or a
-- "guid" record.
CREATE TABLE IF NOT EXISTS tallowmere.guids(
  guid text COLLATE "C" PRIMARY KEY,
  owner text COLLATE "C" NOT NULL DEFAULT current_user);

-- A role's push channel is named after a secret only the role can read.
CREATE TABLE IF NOT EXISTS tallowmere.channels(
  owner text COLLATE "C" PRIMARY KEY DEFAULT current_user,
  secret text NOT NULL DEFAULT md5(gen_random_uuid()::text || gen_random_uuid()::text));

CREATE TABLE IF NOT EXISTS tallowmere.subscriptions(
  db smallint NOT NULL,
  owner text COLLATE "C" NOT NULL DEFAULT current_user,
  id text COLLATE "C" NOT NULL,
  type text COLLATE "C" NOT NULL,
  body jsonb NOT NULL,
  PRIMARY KEY (db, owner, id));
CREATE INDEX IF NOT EXISTS subscriptions_type ON tallowmere.subscriptions(db, type);

CREATE TABLE IF NOT EXISTS tallowmere.pushes(
  id bigserial PRIMARY KEY,
  owner text COLLATE "C" NOT NULL,
  writer text NOT NULL,
  db smallint NOT NULL,
  subscription text NOT NULL,
  payload jsonb NOT NULL);
ALTER TABLE tallowmere.pushes ADD COLUMN IF NOT EXISTS created timestamptz NOT NULL DEFAULT clock_timestamp();
CREATE INDEX IF NOT EXISTS pushes_owner ON tallowmere.pushes(owner, id);
CREATE INDEX IF NOT EXISTS pushes_created ON tallowmere.pushes(created);
-- The role whose save wrote the push: its total carries it.
ALTER TABLE tallowmere.pushes ADD COLUMN IF NOT EXISTS writer_role text COLLATE "C";
CREATE INDEX IF NOT EXISTS pushes_writer_role ON tallowmere.pushes(writer_role);

CREATE SEQUENCE IF NOT EXISTS tallowmere.kv_seq;
CREATE TABLE IF NOT EXISTS tallowmere.kv(
  owner text COLLATE "C" NOT NULL DEFAULT current_user,
  key text NOT NULL,
  value text,
  seq bigint NOT NULL DEFAULT nextval('tallowmere.kv_seq'),
  writer text NOT NULL,
  PRIMARY KEY (owner, key));
CREATE INDEX IF NOT EXISTS kv_seq_index ON tallowmere.kv(owner, seq);

-- A role's own count of a statistics record and the category names it
-- added: only that role writes the row, so no session of another holds it.
-- The record shows what the rows add up to.
CREATE TABLE IF NOT EXISTS tallowmere.counts(
  record bigint NOT NULL,
  owner text COLLATE "C" NOT NULL,
  count bigint NOT NULL DEFAULT 0,
  categories jsonb NOT NULL DEFAULT '[]',
  modified timestamptz NOT NULL DEFAULT clock_timestamp(),
  PRIMARY KEY (record, owner));

-- Every read and write of a role goes through the functions of
-- tallowmere_api, which run as the tables' owner: roles hold no privilege
-- on the tables, so no role locks a table or a row another role's save
-- needs.
DO $$
DECLARE
  t text;
BEGIN
  FOR t IN SELECT c.relname FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
           WHERE n.nspname = 'tallowmere' AND c.relkind IN ('r', 'p', 'v', 'm', 'S') LOOP
    EXECUTE format('REVOKE ALL ON tallowmere.%I FROM PUBLIC, tallowmere_user', t);
  END LOOP;
END $$;
ALTER TABLE tallowmere.records ALTER COLUMN owner DROP DEFAULT;
ALTER TABLE tallowmere.assets ALTER COLUMN owner DROP DEFAULT;
ALTER TABLE tallowmere.guids ALTER COLUMN owner DROP DEFAULT;
ALTER TABLE tallowmere.channels ALTER COLUMN owner DROP DEFAULT;
ALTER TABLE tallowmere.subscriptions ALTER COLUMN owner DROP DEFAULT;
ALTER TABLE tallowmere.kv ALTER COLUMN owner DROP DEFAULT;

-- The role a write is made for: the role that logged in. A session that
-- took on another role (SET ROLE) writes nothing, so that what it reads
-- and what it writes are one role's.
CREATE OR REPLACE FUNCTION tallowmere.caller() RETURNS text LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF current_setting('role') NOT IN ('none', session_user) THEN
    RAISE EXCEPTION 'a session writes as the role it logged in as' USING ERRCODE = '42501';
  END IF;
  RETURN session_user::text;
END $$;

-- Bounds the operator may change, e.g.
--   UPDATE tallowmere.limits SET value = 1073741824 WHERE key = 'role_storage_bytes';
-- Installing again keeps what the operator set.
CREATE TABLE IF NOT EXISTS tallowmere.limits(key text PRIMARY KEY, value bigint NOT NULL);
INSERT INTO tallowmere.limits(key, value) VALUES ('role_storage_bytes', :role_storage_bytes:) ON CONFLICT DO NOTHING;
REVOKE ALL ON tallowmere.limits FROM PUBLIC;

-- What each role stores: its records as stored when written, its stored
-- files and its synced values. Its row is also what its counted writes
-- queue on.
CREATE TABLE IF NOT EXISTS tallowmere.usage(
  owner text COLLATE "C" PRIMARY KEY,
  bytes bigint NOT NULL DEFAULT 0);
REVOKE ALL ON tallowmere.usage FROM PUBLIC;

-- Adds to the role's total, refused past the operator's bound unless the
-- role publishes (the operator's own service). Only the role's own writes
-- reach its row; the pushes its saves wrote, which other roles' saves
-- prune, are added up here instead. The row is updated, not
-- only locked, even for nothing added: a session whose snapshot predates
-- another's committed write then fails (REPEATABLE READ, SERIALIZABLE)
-- instead of counting on what it cannot see, and the sessions of one role
-- count in turn at any isolation level.
CREATE OR REPLACE FUNCTION tallowmere.charge(role text, delta bigint) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  total bigint;
  allowed bigint;
BEGIN
  INSERT INTO tallowmere.usage(owner) VALUES (role) ON CONFLICT DO NOTHING;
  UPDATE tallowmere.usage SET bytes = greatest(bytes + delta, 0) WHERE owner = role RETURNING bytes INTO total;
  IF delta <= 0 THEN RETURN; END IF;
  PERFORM tallowmere.check_total(role, total);
END $$;

-- Refuses a write that adds to a role's total past its bound: its rows
-- as charged and the pushes its saves wrote.
CREATE OR REPLACE FUNCTION tallowmere.check_total(role text, charged bigint) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  total bigint;
  allowed bigint;
BEGIN
  SELECT l.value INTO allowed FROM tallowmere.limits l WHERE l.key = 'role_storage_bytes';
  total := charged + (SELECT coalesce(sum(p.stored_bytes), 0) FROM tallowmere.pushes p WHERE p.writer_role = role);
  IF total > allowed AND NOT coalesce(pg_has_role(to_regrole(quote_ident(role)), 'tallowmere_publisher', 'MEMBER'), false) THEN
    RAISE EXCEPTION 'limit exceeded: a role stores at most % bytes; deleting its records, stored files or synced values'
                    ' frees room', allowed USING ERRCODE = '54000';
  END IF;
END $$;
REVOKE ALL ON FUNCTION tallowmere.charge(text, bigint) FROM PUBLIC;

-- A list of texts, as FieldJson writes one.
CREATE OR REPLACE FUNCTION tallowmere.is_text_list(list jsonb) RETURNS boolean LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF jsonb_typeof(list) IS DISTINCT FROM 'array' THEN RETURN false; END IF;
  RETURN NOT EXISTS (SELECT 1 FROM jsonb_array_elements(list) element WHERE jsonb_typeof(element) <> 'string');
END $$;

-- Every save of a matching record reads these, so their size is bounded
-- whatever room the body leaves: the texts a push is filled from, the
-- lists of keys it names, and the values an "in" predicate names.
CREATE OR REPLACE FUNCTION tallowmere.is_costly_subscription(body jsonb) RETURNS boolean LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  info jsonb := body -> 'info';
  k text;
BEGIN
  IF jsonb_typeof(body -> 'predicate' -> 'values') = 'array'
     AND jsonb_array_length(body -> 'predicate' -> 'values') > :maximum_predicate_values: THEN
    RETURN true;
  END IF;
  IF jsonb_typeof(info) IS DISTINCT FROM 'object' THEN RETURN false; END IF;
  FOREACH k IN ARRAY ARRAY['titleKey', 'alertKey', 'sound', 'category'] LOOP
    IF octet_length(info ->> k) > :maximum_notification_text_bytes: THEN RETURN true; END IF;
  END LOOP;
  FOREACH k IN ARRAY ARRAY['desiredKeys', 'titleArgs', 'alertArgs'] LOOP
    IF jsonb_typeof(info -> k) = 'array' AND jsonb_array_length(info -> k) > :maximum_notification_keys: THEN
      RETURN true;
    END IF;
  END LOOP;
  RETURN false;
END $$;

-- A subscription body as the engine writes it: everything a save's push
-- evaluation reads has the kind it expects, so evaluating it cannot fail.
CREATE OR REPLACE FUNCTION tallowmere.is_subscription(body jsonb) RETURNS boolean LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  p jsonb := body -> 'predicate';
  info jsonb := body -> 'info';
  k text;
BEGIN
  IF jsonb_typeof(body) IS DISTINCT FROM 'object' OR jsonb_typeof(p) IS DISTINCT FROM 'object'
     OR jsonb_typeof(info) IS DISTINCT FROM 'object' OR jsonb_typeof(body -> 'options') IS DISTINCT FROM 'number'
     OR (body ->> 'options') !~ '^[0-9]{1,10}$' THEN
    RETURN false;
  END IF;
  CASE p ->> 'kind'
    WHEN 'all' THEN NULL;
    WHEN 'equals' THEN
      IF jsonb_typeof(p -> 'key') IS DISTINCT FROM 'string' OR jsonb_typeof(p -> 'value') IS DISTINCT FROM 'object' THEN
        RETURN false;
      END IF;
    WHEN 'in' THEN
      IF jsonb_typeof(p -> 'key') IS DISTINCT FROM 'string' OR NOT tallowmere.is_text_list(p -> 'values') THEN
        RETURN false;
      END IF;
    WHEN 'recordID' THEN
      IF jsonb_typeof(p -> 'name') IS DISTINCT FROM 'string' OR jsonb_typeof(p -> 'zone') IS DISTINCT FROM 'string' THEN
        RETURN false;
      END IF;
    ELSE RETURN false;
  END CASE;
  FOREACH k IN ARRAY ARRAY['desiredKeys', 'titleArgs', 'alertArgs'] LOOP
    IF info ? k AND NOT tallowmere.is_text_list(info -> k) THEN RETURN false; END IF;
  END LOOP;
  FOREACH k IN ARRAY ARRAY['titleKey', 'alertKey', 'sound', 'category'] LOOP
    IF info ? k AND jsonb_typeof(info -> k) <> 'string' THEN RETURN false; END IF;
  END LOOP;
  FOREACH k IN ARRAY ARRAY['contentAvailable', 'mutableContent'] LOOP
    IF info ? k AND jsonb_typeof(info -> k) <> 'boolean' THEN RETURN false; END IF;
  END LOOP;
  RETURN NOT tallowmere.is_costly_subscription(body);
END $$;
DELETE FROM tallowmere.subscriptions WHERE db NOT IN (1, 2) OR NOT tallowmere.is_subscription(body);
-- What the pushes of every save read of a subscription: its body
-- without the values of an "in" predicate, and those values as the keys of
-- an object, which it looks a value up in rather than walk them. Both are
-- stored uncompressed, so that a save reads no more of them than that.
CREATE OR REPLACE FUNCTION tallowmere.value_lookup(body jsonb) RETURNS jsonb LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN body -> 'predicate' ->> 'kind' = 'in' AND jsonb_typeof(body -> 'predicate' -> 'values') = 'array' THEN
    (SELECT coalesce(jsonb_object_agg(v, true), '{}') FROM jsonb_array_elements_text(body -> 'predicate' -> 'values') v)
  END
$$;
ALTER TABLE tallowmere.subscriptions ADD COLUMN IF NOT EXISTS head jsonb;
ALTER TABLE tallowmere.subscriptions ADD COLUMN IF NOT EXISTS lookup jsonb;
ALTER TABLE tallowmere.subscriptions ALTER COLUMN lookup SET STORAGE EXTERNAL;
DO $$ BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_constraint WHERE conname = 'subscriptions_valid') THEN
    ALTER TABLE tallowmere.subscriptions ADD CONSTRAINT subscriptions_valid
      CHECK (db IN (1, 2) AND tallowmere.is_subscription(body));
  END IF;
END $$;

-- A role holds a handful of subscriptions per database (the program keeps
-- at most two): every save evaluates those of its type, so a role with
-- thousands would slow everyone's saves. Rows over the bound that older
-- installs let in go, the program's own kept first.
DELETE FROM tallowmere.subscriptions WHERE octet_length(id) > 255
  OR octet_length(body::text) > :maximum_subscription_bytes:;
DELETE FROM tallowmere.subscriptions s USING (
  SELECT db, owner, id, row_number() OVER (PARTITION BY db, owner
    ORDER BY id IN ('new_article', 'guid_update', 'sync_update') DESC, id) AS rank
  FROM tallowmere.subscriptions) ranked
WHERE ranked.rank > :maximum_subscriptions: AND s.db = ranked.db AND s.owner = ranked.owner AND s.id = ranked.id;
CREATE OR REPLACE FUNCTION tallowmere.bound_subscriptions() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF octet_length(NEW.id) > 255 OR octet_length(NEW.body::text) > :maximum_subscription_bytes:
     OR tallowmere.is_costly_subscription(NEW.body) THEN
    RAISE EXCEPTION 'limit exceeded: a subscription is larger than the server takes' USING ERRCODE = '54000';
  END IF;
  NEW.head := NEW.body #- '{predicate,values}';
  NEW.lookup := tallowmere.value_lookup(NEW.body);
  IF TG_OP = 'UPDATE' THEN RETURN NEW; END IF;
  PERFORM tallowmere.charge(NEW.owner, 0);
  IF EXISTS (SELECT 1 FROM tallowmere.subscriptions s WHERE s.db = NEW.db AND s.owner = NEW.owner AND s.id = NEW.id) THEN
    RETURN NEW;
  END IF;
  IF (SELECT count(*) FROM tallowmere.subscriptions s WHERE s.db = NEW.db AND s.owner = NEW.owner)
     >= :maximum_subscriptions: THEN
    RAISE EXCEPTION 'limit exceeded: a role holds at most :maximum_subscriptions: subscriptions in a database'
      USING ERRCODE = '54000';
  END IF;
  RETURN NEW;
END $$;
REVOKE ALL ON FUNCTION tallowmere.bound_subscriptions() FROM PUBLIC;
DROP TRIGGER IF EXISTS subscriptions_bound ON tallowmere.subscriptions;
CREATE TRIGGER subscriptions_bound BEFORE INSERT OR UPDATE ON tallowmere.subscriptions
  FOR EACH ROW WHEN (NOT tallowmere.remeasuring()) EXECUTE FUNCTION tallowmere.bound_subscriptions();
-- Subscriptions of older installs get theirs.
UPDATE tallowmere.subscriptions SET head = NULL WHERE head IS NULL;

-- A field value of one kind: {"<tag>": value} and nothing else.
CREATE OR REPLACE FUNCTION tallowmere.is_field(value jsonb, tag text) RETURNS boolean LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN jsonb_typeof(value) = 'object' AND value ? tag AND value - tag = '{}';
END $$;

-- What a statistics record may hold and how it may change: the URL stays,
-- the count goes up by one, categories are only added.
CREATE OR REPLACE FUNCTION tallowmere.stats_problem(stored jsonb, written jsonb) RETURNS text
LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  k text;
  counted numeric := 0;
BEGIN
  FOR k IN SELECT jsonb_object_keys(written) LOOP
    IF k NOT IN ('url', 'count', 'categories') THEN RETURN 'a statistics record holds no "' || k || '"'; END IF;
  END LOOP;
  IF written ? 'url' AND NOT coalesce(tallowmere.is_field(written -> 'url', 's')
                                      AND jsonb_typeof(written -> 'url' -> 's') = 'string', false) THEN
    RETURN '"url" is a text';
  END IF;
  IF written ? 'count' AND NOT coalesce(tallowmere.is_field(written -> 'count', 'i')
                                        AND jsonb_typeof(written -> 'count' -> 'i') = 'number'
                                        AND (written -> 'count' ->> 'i') ~ '^-?[0-9]{1,18}$', false) THEN
    RETURN '"count" is an integer';
  END IF;
  IF written ? 'categories' AND NOT coalesce(tallowmere.is_field(written -> 'categories', 'S')
                                             AND tallowmere.is_text_list(written -> 'categories' -> 'S'), false) THEN
    RETURN '"categories" is a list of texts';
  END IF;
  -- Every record with a count can be counted on, as the program makes
  -- them: its count starts low and its categories are there. One without
  -- a count is never among the first a query finds.
  IF written ? 'count' AND NOT written ? 'categories' THEN RETURN 'a counted statistics record has "categories"'; END IF;
  IF stored IS NULL THEN
    IF (written -> 'count' ->> 'i')::numeric NOT IN (0, 1) THEN RETURN 'a new statistics record counts from 0'; END IF;
    RETURN NULL;
  END IF;
  IF written -> 'url' IS DISTINCT FROM stored -> 'url' THEN RETURN '"url" does not change'; END IF;
  IF stored ? 'count' AND NOT written ? 'count' THEN RETURN '"count" stays'; END IF;
  IF written -> 'count' IS DISTINCT FROM stored -> 'count' THEN
    IF coalesce((stored -> 'count' ->> 'i') ~ '^-?[0-9]{1,18}$', false) THEN
      counted := (stored -> 'count' ->> 'i')::numeric;
    END IF;
    IF (written -> 'count' ->> 'i')::numeric <> counted + 1 THEN RETURN '"count" goes up by one'; END IF;
  END IF;
  -- A set difference the server hashes: its cost grows with the names, not their square.
  IF tallowmere.is_text_list(stored -> 'categories' -> 'S') AND EXISTS (
       SELECT jsonb_array_elements_text(stored -> 'categories' -> 'S')
       EXCEPT SELECT jsonb_array_elements_text(coalesce(written -> 'categories' -> 'S', '[]'))) THEN
    RETURN '"categories" are only added to';
  END IF;
  RETURN NULL;
END $$;

-- Whether a record's fields are larger than the program writes, measured
-- as it measures (compact JSON) on the text it would read, however the
-- value is stored: always counted, as neither a compressed value nor a
-- number ("1e131071" prints 131 072 characters) says how long it prints.
CREATE OR REPLACE FUNCTION tallowmere.is_oversized(value jsonb) RETURNS boolean LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN tallowmere.compact_bytes(value) > :maximum_record_bytes:;
END $$;

-- The text form puts a space after every "," and ":" between items, at
-- most one per byte of compact text: past twice the bound the count stops.
-- Text past what the server can hold at once is over any bound.
CREATE OR REPLACE FUNCTION tallowmere.compact_bytes(value jsonb) RETURNS bigint LANGUAGE plpgsql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  spaced bigint;
BEGIN
  spaced := octet_length(value::text);
  IF spaced <= :maximum_record_bytes: OR spaced > 2 * :maximum_record_bytes:::bigint THEN RETURN spaced; END IF;
  RETURN octet_length(replace(replace(value::text, ', ', ','), ': ', ':'));
EXCEPTION WHEN program_limit_exceeded OR out_of_memory OR internal_error THEN
  RETURN 9223372036854775807;
END $$;

-- Claims a GUID for the writing role; refused when another role holds it.
DROP FUNCTION IF EXISTS tallowmere.claim_guid(text);
CREATE OR REPLACE FUNCTION tallowmere.claim_guid(claimed text, role text) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF claimed IS NULL OR claimed = '' THEN RETURN; END IF;
  INSERT INTO tallowmere.guids(guid, owner) VALUES (claimed, role) ON CONFLICT DO NOTHING;
  IF NOT EXISTS (SELECT 1 FROM tallowmere.guids g WHERE g.guid = claimed AND g.owner = role) THEN
    RAISE EXCEPTION 'the GUID belongs to another account' USING ERRCODE = '42501';
  END IF;
END $$;

-- Who may see what; what each may write, the write path's functions check.
ALTER TABLE tallowmere.records ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.assets ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.guids ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.channels ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.subscriptions ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.pushes ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.kv ENABLE ROW LEVEL SECURITY;
ALTER TABLE tallowmere.counts ENABLE ROW LEVEL SECURITY;
DROP POLICY IF EXISTS records_read ON tallowmere.records;
DROP POLICY IF EXISTS records_insert ON tallowmere.records;
DROP POLICY IF EXISTS records_update ON tallowmere.records;
DROP POLICY IF EXISTS records_delete ON tallowmere.records;
DROP POLICY IF EXISTS assets_read ON tallowmere.assets;
DROP POLICY IF EXISTS assets_insert ON tallowmere.assets;
DROP POLICY IF EXISTS assets_delete ON tallowmere.assets;
DROP POLICY IF EXISTS guids_own ON tallowmere.guids;
DROP POLICY IF EXISTS channels_own ON tallowmere.channels;
DROP POLICY IF EXISTS subscriptions_own ON tallowmere.subscriptions;
DROP POLICY IF EXISTS pushes_own ON tallowmere.pushes;
DROP POLICY IF EXISTS kv_own ON tallowmere.kv;
DROP POLICY IF EXISTS counts_own ON tallowmere.counts;
-- User records (e-mail address, GUID) are their owner's and the verifying service's.
CREATE POLICY records_read ON tallowmere.records FOR SELECT USING (
  owner = current_user
  OR (db = 1 AND type <> 'Users')
  OR (db = 1 AND pg_has_role(current_user, 'tallowmere_verifier', 'MEMBER')));
-- An asset is read through a record that names it.
CREATE POLICY assets_read ON tallowmere.assets FOR SELECT USING (
  owner = current_user OR EXISTS (SELECT 1 FROM tallowmere.records r WHERE r.assets @> ARRAY[key]));
CREATE POLICY guids_own ON tallowmere.guids FOR SELECT USING (owner = current_user);
CREATE POLICY channels_own ON tallowmere.channels FOR SELECT USING (owner = current_user);
CREATE POLICY subscriptions_own ON tallowmere.subscriptions FOR SELECT USING (owner = current_user);
CREATE POLICY pushes_own ON tallowmere.pushes FOR SELECT USING (owner = current_user);
CREATE POLICY kv_own ON tallowmere.kv FOR SELECT USING (owner = current_user);
-- Who counted which feed is each role's own: others read the sums only.
CREATE POLICY counts_own ON tallowmere.counts FOR SELECT USING (owner = current_user);

-- GUIDs written before they were claimed go to their first writer; rows of
-- other roles under a held GUID, and user records under another role's
-- name, are dropped.
INSERT INTO tallowmere.guids(guid, owner)
SELECT DISTINCT ON (guid) guid, owner FROM (
  SELECT fields -> 'guid' ->> 's' AS guid, owner, 0 AS rank, created FROM tallowmere.records
    WHERE db = 1 AND type = 'Users' AND name = '_' || md5(owner)
  UNION ALL
  SELECT name, owner, 1, created FROM tallowmere.records WHERE db = 1 AND type = 'guid'
  UNION ALL
  SELECT fields -> 'guid' ->> 's', owner, 1, created FROM tallowmere.records WHERE db = 1 AND type = 'guid') claims
WHERE guid IS NOT NULL AND guid <> ''
ORDER BY guid, rank, created
ON CONFLICT (guid) DO NOTHING;
DELETE FROM tallowmere.records r WHERE db = 1 AND type = 'guid' AND EXISTS (
  SELECT 1 FROM tallowmere.guids g WHERE g.owner <> r.owner AND (g.guid = r.name OR g.guid = r.fields -> 'guid' ->> 's'));
DELETE FROM tallowmere.records WHERE db = 1 AND (type = 'Users' OR name ~ '^_[0-9a-f]{32}$')
  AND (type <> 'Users' OR name <> '_' || md5(owner));

-- The server keeps the dates and the row version, and checks what a role
-- may write: only the verifying service writes "verified", and nothing
-- else of another's record; only a publishing role writes public
-- articles; a user record has its role's name; GUIDs are claimed; a record
-- names only assets its writer stored.
CREATE OR REPLACE FUNCTION tallowmere.stamp() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  writer text := tallowmere.caller();
  verifier boolean := pg_has_role(writer, 'tallowmere_verifier', 'MEMBER');
  problem text;
  k text;
BEGIN
  IF TG_OP = 'INSERT' THEN
    NEW.owner := writer;
    NEW.created := clock_timestamp();
    NEW.modified := NEW.created;
    NEW.version := 1;
    IF NEW.type = 'guid' AND NEW.fields ? 'verified' AND NOT verifier THEN
      RAISE EXCEPTION 'only the verifying service sets "verified"' USING ERRCODE = '42501';
    END IF;
    IF NEW.db = 1 AND (NEW.type = 'Users' OR NEW.name ~ '^_[0-9a-f]{32}$')
       AND (NEW.type <> 'Users' OR NEW.name <> '_' || md5(writer)) THEN
      RAISE EXCEPTION 'the name belongs to another account''s user record' USING ERRCODE = '42501';
    END IF;
  ELSE
    IF NEW.type = 'guid' AND NOT verifier AND NEW.fields -> 'verified' IS DISTINCT FROM OLD.fields -> 'verified' THEN
      RAISE EXCEPTION 'only the verifying service sets "verified"' USING ERRCODE = '42501';
    END IF;
    IF NEW.type = 'guid' AND OLD.owner <> writer AND (NEW.fields - 'verified') IS DISTINCT FROM (OLD.fields - 'verified') THEN
      RAISE EXCEPTION 'only its owner changes this record' USING ERRCODE = '42501';
    END IF;
    NEW.created := OLD.created;
    NEW.modified := greatest(clock_timestamp(), OLD.modified + interval '1 microsecond');
    NEW.version := OLD.version + 1;
  END IF;
  IF tallowmere.is_oversized(NEW.fields) THEN
    RAISE EXCEPTION 'limit exceeded: record % is larger than :maximum_record_bytes: bytes', NEW.name USING ERRCODE = '54000';
  END IF;
  IF NEW.db = 1 AND NEW.type = 'article' AND NOT pg_has_role(writer, 'tallowmere_publisher', 'MEMBER') THEN
    RAISE EXCEPTION 'only a publishing role writes public articles' USING ERRCODE = '42501';
  END IF;
  IF NEW.db = 1 AND NEW.type = 'feed_stats' THEN
    problem := tallowmere.stats_problem(CASE WHEN TG_OP = 'UPDATE' THEN OLD.fields END, NEW.fields);
    IF problem IS NOT NULL THEN RAISE EXCEPTION '%', problem USING ERRCODE = '42501'; END IF;
    -- Every reader walks the names: bounded in count and in the text read.
    IF (TG_OP = 'INSERT' OR NEW.fields -> 'categories' IS DISTINCT FROM OLD.fields -> 'categories')
       AND (jsonb_array_length(NEW.fields -> 'categories' -> 'S') > :maximum_category_names:
            OR octet_length((NEW.fields -> 'categories' -> 'S')::text) > :maximum_category_bytes:) THEN
      RAISE EXCEPTION 'limit exceeded: a statistics record names at most :maximum_category_names: categories in'
                      ' :maximum_category_bytes: bytes of text' USING ERRCODE = '54000';
    END IF;
  END IF;
  IF NEW.db = 1 AND NEW.owner = writer AND NEW.type IN ('guid', 'Users') THEN
    IF NEW.type = 'guid' THEN PERFORM tallowmere.claim_guid(NEW.name, writer); END IF;
    IF jsonb_typeof(NEW.fields -> 'guid' -> 's') = 'string' THEN
      PERFORM tallowmere.claim_guid(NEW.fields -> 'guid' ->> 's', writer);
    END IF;
  END IF;
  FOR k IN SELECT unnest(tallowmere.asset_keys(NEW.fields))
           EXCEPT SELECT unnest(tallowmere.asset_keys(CASE WHEN TG_OP = 'UPDATE' THEN OLD.fields END)) LOOP
    IF NOT EXISTS (SELECT 1 FROM tallowmere.assets a WHERE a.key = k AND a.owner = writer) THEN
      RAISE EXCEPTION 'a record names only assets its writer stored' USING ERRCODE = '42501';
    END IF;
  END LOOP;
  RETURN NEW;
END $$;
DROP TRIGGER IF EXISTS records_stamp ON tallowmere.records;
CREATE TRIGGER records_stamp BEFORE INSERT OR UPDATE ON tallowmere.records
  FOR EACH ROW WHEN (NOT tallowmere.remeasuring()) EXECUTE FUNCTION tallowmere.stamp();

-- The channel of the calling role's pushes, made on first use.
DROP FUNCTION IF EXISTS tallowmere.channel(text);
CREATE OR REPLACE FUNCTION tallowmere.channel() RETURNS text LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  writer text := tallowmere.caller();
  found text;
BEGIN
  SELECT c.secret INTO found FROM tallowmere.channels c WHERE c.owner = writer;
  IF found IS NULL THEN
    PERFORM tallowmere.check_room(writer, tallowmere.measured(ROW(writer, md5(''), NULL)::tallowmere.channels));
    INSERT INTO tallowmere.channels(owner) VALUES (writer) ON CONFLICT DO NOTHING;
    SELECT c.secret INTO found FROM tallowmere.channels c WHERE c.owner = writer;
  END IF;
  RETURN 'tallowmere_' || found;
END $$;

-- "%@" placeholders filled in turn with the text of the named fields, in
-- one pass over the parts: the cost grows with the template's length, not
-- its square. A filled value is cut to what a notification shows.
CREATE OR REPLACE FUNCTION tallowmere.fill(template text, args jsonb, fields jsonb) RETURNS text
LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN template IS NOT NULL THEN coalesce(string_agg(
    CASE WHEN parts.n = 1 THEN parts.part
         ELSE left(coalesce(fields -> (args ->> (parts.n::int - 2)) ->> 's',
                            fields -> (args ->> (parts.n::int - 2)) ->> 'i', ''), :maximum_filled_characters:)
              || parts.part END, '' ORDER BY parts.n), '') END
  FROM unnest(string_to_array(template, '%@')) WITH ORDINALITY AS parts(part, n)
$$;

-- The pushes a save of the record writes, each as its row will be, not
-- yet written: a save is measured with them before it writes anything.
-- Evaluates every subscription on the record. It runs as the owner of
-- the tables: a saving role cannot see the other roles' subscriptions.
-- Only subscriptions of roles that may read the record count; the table
-- takes well-formed ones only, and one an older install let in that fails
-- is passed over: one subscriber's fault never
-- fails another's save. Its warning goes to the server's log only, as it
-- names a subscription of another role.
DROP TRIGGER IF EXISTS records_push ON tallowmere.records;
DROP FUNCTION IF EXISTS tallowmere.push();
CREATE OR REPLACE FUNCTION tallowmere.planned_pushes(saved tallowmere.records, inserted boolean, writer text)
RETURNS tallowmere.pushes[] LANGUAGE plpgsql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp SET client_min_messages = error AS $$
DECLARE
  s record;
  p jsonb;
  info jsonb;
  wanted bigint := CASE WHEN inserted THEN 1 ELSE 2 END;
  picked jsonb;
  k text;
  payload jsonb;
  device text := coalesce(current_setting('tallowmere.device', true), '');
  planned tallowmere.pushes;
  plan tallowmere.pushes[] := '{}';
BEGIN
  -- The device rides on every push: no longer than the program's own.
  IF octet_length(device) > :maximum_device_bytes: THEN
    RAISE EXCEPTION 'limit exceeded: a device is named in at most :maximum_device_bytes: bytes' USING ERRCODE = '54000';
  END IF;
  -- No more of a role's subscriptions than it may hold count, whatever
  -- got into the table: one role cannot multiply the pushes of a save.
  FOR s IN SELECT ranked.owner, ranked.id, ranked.head, ranked.lookup FROM (
             SELECT owner, id, coalesce(head, body) AS head, coalesce(lookup, tallowmere.value_lookup(body)) AS lookup,
                    row_number() OVER (PARTITION BY owner
               ORDER BY id IN ('new_article', 'guid_update', 'sync_update') DESC, id) AS rank
             FROM tallowmere.subscriptions
             WHERE db = saved.db AND type = saved.type AND (saved.db = 1 OR owner = saved.owner)
               AND (saved.type <> 'Users' OR owner = saved.owner
                    OR coalesce(pg_has_role(to_regrole(quote_ident(owner)), 'tallowmere_verifier', 'MEMBER'), false))) ranked
           WHERE ranked.rank <= :maximum_subscriptions:
           ORDER BY ranked.owner, ranked.id LOOP
    BEGIN
      CONTINUE WHEN tallowmere.is_costly_subscription(s.head);
      CONTINUE WHEN ((s.head ->> 'options')::bigint & wanted) = 0;
      p := s.head -> 'predicate';
      CONTINUE WHEN NOT coalesce(CASE p ->> 'kind'
        WHEN 'all' THEN true
        WHEN 'equals' THEN saved.fields -> (p ->> 'key') = p -> 'value'
        WHEN 'in' THEN (saved.fields -> (p ->> 'key')) ? 's' AND s.lookup ? (saved.fields -> (p ->> 'key') ->> 's')
        WHEN 'recordID' THEN p ->> 'name' = saved.name AND p ->> 'zone' = '_defaultZone'
        ELSE false END, false);
      info := s.head -> 'info';
      picked := '{}';
      FOR k IN SELECT jsonb_array_elements_text(coalesce(info -> 'desiredKeys', '[]')) LOOP
        IF saved.fields ? k AND NOT (saved.fields -> k) ? 'a' THEN
          picked := picked || jsonb_build_object(k, saved.fields -> k);
        END IF;
      END LOOP;
      payload := jsonb_build_object('subscription', s.id, 'scope', saved.db, 'name', saved.name, 'zone', '_defaultZone',
        'fields', picked,
        'contentAvailable', coalesce((info -> 'contentAvailable')::boolean, false),
        'mutableContent', coalesce((info -> 'mutableContent')::boolean, false))
        || jsonb_strip_nulls(jsonb_build_object(
          'title', tallowmere.fill(info ->> 'titleKey', info -> 'titleArgs', saved.fields),
          'body', tallowmere.fill(info ->> 'alertKey', info -> 'alertArgs', saved.fields),
          'sound', info ->> 'sound', 'category', info ->> 'category'));
      -- A push is counted in its owner's total: one too large to keep
      -- comes without its fields, which the device then fetches.
      IF octet_length(payload::text) > :maximum_push_bytes: THEN
        payload := payload || jsonb_build_object('fields', '{}'::jsonb)
                   || jsonb_strip_nulls(jsonb_build_object('title', left(payload ->> 'title', 256),
                                                           'body', left(payload ->> 'body', 256)));
      END IF;
      -- Measured with the longest identifier and a date of every digit.
      planned := NULL;
      planned.id := 9223372036854775807;
      planned.owner := s.owner;
      planned.writer := device;
      planned.writer_role := writer;
      planned.db := saved.db;
      planned.subscription := s.id;
      planned.payload := payload;
      planned.created := '2000-01-01 00:00:00.000001+00';
      plan := plan || planned;
    EXCEPTION WHEN OTHERS THEN
      RAISE WARNING 'the push of subscription % of % on a % record was passed over: %', s.id, s.owner, saved.type, SQLERRM;
    END;
  END LOOP;
  RETURN plan;
END $$;

-- What the planned pushes will be charged, as the charge measures them.
CREATE OR REPLACE FUNCTION tallowmere.pushes_charge(plan tallowmere.pushes[]) RETURNS bigint LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  RETURN (SELECT coalesce(sum(tallowmere.measured(p)), 0) FROM unnest(plan) p);
END $$;

-- Writes the planned pushes of a written record, each told on its
-- owner's channel, and prunes what they push out.
CREATE OR REPLACE FUNCTION tallowmere.write_pushes(plan tallowmere.pushes[], writer text) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp SET client_min_messages = error AS $$
DECLARE
  planned tallowmere.pushes;
  pushed bigint;
  secret text;
  k text;
  pushed_to text[] := '{}';
BEGIN
  FOREACH planned IN ARRAY plan LOOP
    BEGIN
      INSERT INTO tallowmere.pushes(owner, writer, writer_role, db, subscription, payload)
        VALUES (planned.owner, planned.writer, writer, planned.db, planned.subscription, planned.payload)
        RETURNING id INTO pushed;
      -- The push ID only: payloads of notifications are limited in size. A
      -- role that never listened has no channel yet.
      SELECT c.secret INTO secret FROM tallowmere.channels c WHERE c.owner = planned.owner;
      IF secret IS NOT NULL THEN PERFORM pg_notify('tallowmere_' || secret, pushed::text); END IF;
      IF NOT planned.owner = ANY(pushed_to) THEN pushed_to := pushed_to || planned.owner::text; END IF;
    EXCEPTION WHEN OTHERS THEN
      RAISE WARNING 'the push of subscription % of % was passed over: %', planned.subscription, planned.owner, SQLERRM;
    END;
  END LOOP;
  -- Measured before the save wrote anything; checked again for the
  -- sessions of the role that saved at once.
  IF cardinality(pushed_to) > 0 THEN
    PERFORM tallowmere.check_total(writer, (SELECT u.bytes FROM tallowmere.usage u WHERE u.owner = writer));
  END IF;
  -- A role keeps its newest pushes only: what a save writes, it prunes.
  FOREACH k IN ARRAY pushed_to LOOP
    BEGIN
      DELETE FROM tallowmere.pushes WHERE id IN (
        SELECT id FROM tallowmere.pushes WHERE owner = k AND id <= (
          SELECT id FROM tallowmere.pushes WHERE owner = k ORDER BY id DESC OFFSET :maximum_pushes: LIMIT 1)
        FOR UPDATE SKIP LOCKED);
    EXCEPTION WHEN OTHERS THEN
      RAISE WARNING 'the pushes of % were not pruned: %', k, SQLERRM;
    END;
  END LOOP;
END $$;

-- Older installs kept every push of a week, however many.
DELETE FROM tallowmere.pushes WHERE id IN (
  SELECT id FROM (SELECT id, row_number() OVER (PARTITION BY owner ORDER BY id DESC) AS rank
                  FROM tallowmere.pushes) ranked
  WHERE rank > :maximum_pushes:);

-- Pushes are read by running devices as they come; a week later they go.
CREATE OR REPLACE FUNCTION tallowmere.prune_pushes() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM tallowmere.pushes WHERE id IN (
    SELECT id FROM tallowmere.pushes WHERE created < clock_timestamp() - interval '7 days'
    ORDER BY created LIMIT 1000 FOR UPDATE SKIP LOCKED);
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION tallowmere.prune_pushes() FROM PUBLIC;
DROP TRIGGER IF EXISTS records_prune ON tallowmere.records;
CREATE TRIGGER records_prune AFTER INSERT OR UPDATE ON tallowmere.records
  FOR EACH STATEMENT WHEN (NOT tallowmere.remeasuring()) EXECUTE FUNCTION tallowmere.prune_pushes();

-- The tables whose rows roles write, directly or through their saves:
-- every one but the operator's own.
CREATE OR REPLACE FUNCTION tallowmere.charged_tables() RETURNS SETOF text LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT tablename::text FROM pg_tables WHERE schemaname = 'tallowmere' AND tablename NOT IN ('meta', 'limits', 'usage')
  ORDER BY tablename
$$;

-- The single values in a value, each an entry of the field index.
CREATE OR REPLACE FUNCTION tallowmere.leaves(value jsonb) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT CASE WHEN jsonb_typeof(value) NOT IN ('object', 'array') THEN 1 ELSE (
    SELECT count(*) FROM jsonb_path_query(value, 'strict $.**') l WHERE jsonb_typeof(l) NOT IN ('object', 'array')) END
$$;
CREATE OR REPLACE FUNCTION tallowmere.indexed_values(fields jsonb) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  -- The fields scalar_fields keeps. A field is mostly {"<tag>": value}:
  -- its keys counted without reading a value, deeper ones walked.
  SELECT coalesce(sum(CASE WHEN jsonb_typeof(f.value) = 'array' THEN tallowmere.leaves(f.value)
                           WHEN jsonb_typeof(f.value) <> 'object' THEN 1
                           WHEN f.value @? 'strict $.* ? (@.type() == "object" || @.type() == "array")'
                             THEN tallowmere.leaves(f.value)
                           ELSE (SELECT count(*) FROM jsonb_object_keys(f.value)) END), 0)::bigint
  FROM jsonb_each(CASE WHEN jsonb_typeof(fields) = 'object' THEN fields ELSE '{}' END) f
  WHERE NOT (jsonb_typeof(f.value) = 'object' AND (f.value ? 'S' OR f.value ? 'I'))
$$;
-- What a row takes on disk besides its text, charged with it: its header
-- and line pointer (32 bytes), and in each index of its table an entry's
-- header and line pointer (32 bytes) with the key it copies; in the field
-- index, an entry for every single value. A row of a few bytes takes some
-- hundreds. Each follows its table's indexes.
-- A record has seven indexes, one of them its name's of its database, and
-- the two GIN indexes' entries take more than a B-tree's.
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.records) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 8 * 32 + 3 * coalesce(octet_length(r.name), 0) + 2 * coalesce(octet_length(r.owner), 0)
    + 3 * coalesce(octet_length(r.type), 0) + coalesce(octet_length((r.fields -> 'published_date')::text), 0)
    + coalesce(octet_length(r.fields -> 'feed_url' ->> 's'), 0) + 32 * tallowmere.indexed_values(r.fields)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.assets) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 32 + coalesce(octet_length(r.key), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.guids) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 32 + coalesce(octet_length(r.guid), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.channels) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 32 + coalesce(octet_length(r.owner), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.subscriptions) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 2 * 32 + coalesce(octet_length(r.owner), 0) + coalesce(octet_length(r.id), 0)
    + coalesce(octet_length(r.type), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.pushes) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 4 * 32 + coalesce(octet_length(r.owner), 0) + coalesce(octet_length(r.writer_role), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.kv) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 2 * 32 + 2 * coalesce(octet_length(r.owner), 0) + coalesce(octet_length(r.key), 0)
$$;
CREATE OR REPLACE FUNCTION tallowmere.row_cost(r tallowmere.counts) RETURNS bigint LANGUAGE sql IMMUTABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT 32 + 32 + coalesce(octet_length(r.owner), 0)
$$;

-- The one rule of what a row costs: the text its readers read, the row as
-- the server prints it (numbers as long as they print), and what it takes
-- on disk besides (row_cost), measured at every insert and update, and charged to the row's owner after the write. The
-- one row another role writes, a GUID record the verifier marks, is
-- charged its room for that when its owner writes it: the verifier's write
-- is charged to no one, takes no lock of the owner's total, and is refused
-- past what the owner was charged. The tables' owner, installing, measures
-- every row afresh. The row prints as the program's sessions read it,
-- whatever the writing session set: a stored file in hexadecimal, twice
-- its bytes (a session's "escape" form prints letters as themselves), and
-- dates in ISO form in UTC; so an install measures every row as its writer
-- was charged.
-- A row not yet written, measured as the charge will measure it.
CREATE OR REPLACE FUNCTION tallowmere.measured(r anyelement) RETURNS bigint LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp SET bytea_output = 'hex' SET DateStyle = 'ISO, MDY' SET TimeZone = 'UTC'
SET IntervalStyle = 'postgres' SET extra_float_digits = 1 AS $$
BEGIN
  RETURN octet_length(r::text) + tallowmere.row_cost(r);
END $$;

CREATE OR REPLACE FUNCTION tallowmere.measure() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp SET bytea_output = 'hex' SET DateStyle = 'ISO, MDY' SET TimeZone = 'UTC'
SET IntervalStyle = 'postgres' SET extra_float_digits = 1 AS $$
DECLARE
  measured bigint;
  room bigint := 0;
BEGIN
  NEW.stored_bytes := NULL;
  measured := octet_length(NEW::text) + tallowmere.row_cost(NEW);
  IF TG_TABLE_NAME = 'records' THEN
    IF NEW.db = 1 AND NEW.type = 'guid' THEN room := :guid_room:; END IF;
  END IF;
  IF TG_OP = 'UPDATE' AND OLD.owner IS DISTINCT FROM tallowmere.caller()
     AND NOT tallowmere.owner_session() THEN
    IF measured > coalesce(OLD.stored_bytes, 0) THEN
      RAISE EXCEPTION 'limit exceeded: a write to another role''s row takes no more than its owner was charged'
        USING ERRCODE = '54000';
    END IF;
    NEW.stored_bytes := OLD.stored_bytes;
  ELSE
    NEW.stored_bytes := measured + room;
  END IF;
  RETURN NEW;
END $$;

CREATE OR REPLACE FUNCTION tallowmere.charge_row() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  delta bigint := 0;
  role text;
BEGIN
  IF TG_OP <> 'INSERT' THEN
    delta := -coalesce(OLD.stored_bytes, 0);
    role := OLD.owner;
  END IF;
  IF TG_OP <> 'DELETE' THEN
    delta := delta + coalesce(NEW.stored_bytes, 0);
    role := NEW.owner;
  END IF;
  -- Pushes are added up at their owner's checks instead: the saves of
  -- other roles write them, and never wait on the owner's total.
  IF delta = 0 OR role IS NULL OR TG_TABLE_NAME = 'pushes' THEN RETURN NULL; END IF;
  -- The install counts every total afresh once it has measured the rows.
  IF tallowmere.remeasuring() THEN RETURN NULL; END IF;
  PERFORM tallowmere.charge(role, delta);
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION tallowmere.charge_row() FROM PUBLIC;

DROP TRIGGER IF EXISTS records_charge ON tallowmere.records;
DROP TRIGGER IF EXISTS assets_charge ON tallowmere.assets;
DROP TRIGGER IF EXISTS kv_charge ON tallowmere.kv;
DROP FUNCTION IF EXISTS tallowmere.charge_records();
DROP FUNCTION IF EXISTS tallowmere.charge_assets();
DROP FUNCTION IF EXISTS tallowmere.charge_kv();
DO $$
DECLARE
  t text;
BEGIN
  FOR t IN SELECT tallowmere.charged_tables() LOOP
    EXECUTE format('ALTER TABLE tallowmere.%I ADD COLUMN IF NOT EXISTS stored_bytes bigint', t);
    EXECUTE format('DROP TRIGGER IF EXISTS tallowmere_measure ON tallowmere.%I', t);
    EXECUTE format('CREATE TRIGGER tallowmere_measure BEFORE INSERT OR UPDATE ON tallowmere.%I'
                   ' FOR EACH ROW EXECUTE FUNCTION tallowmere.measure()', t);
    EXECUTE format('DROP TRIGGER IF EXISTS tallowmere_charge ON tallowmere.%I', t);
    EXECUTE format('CREATE TRIGGER tallowmere_charge AFTER INSERT OR UPDATE OR DELETE ON tallowmere.%I'
                   ' FOR EACH ROW EXECUTE FUNCTION tallowmere.charge_row()', t);
  END LOOP;
END $$;

-- A role keeps one statistics record of a feed; its total's row makes its
-- sessions check in turn.
CREATE OR REPLACE FUNCTION tallowmere.one_statistics_record() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF NEW.db <> 1 OR NEW.type <> 'feed_stats' THEN RETURN NULL; END IF;
  PERFORM tallowmere.charge(NEW.owner, 0);
  IF EXISTS (SELECT 1 FROM tallowmere.records r WHERE r.db = 1 AND r.type = 'feed_stats' AND r.owner = NEW.owner
               AND r.id <> NEW.id AND r.fields -> 'url' = NEW.fields -> 'url') THEN
    RAISE EXCEPTION 'limit exceeded: a role keeps one statistics record of a feed' USING ERRCODE = '54000';
  END IF;
  RETURN NULL;
END $$;
REVOKE ALL ON FUNCTION tallowmere.one_statistics_record() FROM PUBLIC;
DROP TRIGGER IF EXISTS records_one_statistics_record ON tallowmere.records;
CREATE TRIGGER records_one_statistics_record AFTER INSERT ON tallowmere.records
  FOR EACH ROW EXECUTE FUNCTION tallowmere.one_statistics_record();

-- Stored files no record of their owner names any longer go with the
-- write that let go of them, and give their room back.
CREATE OR REPLACE FUNCTION tallowmere.release_assets() RETURNS trigger LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  kept text[] := '{}';
BEGIN
  IF cardinality(OLD.assets) = 0 OR OLD.owner IS DISTINCT FROM tallowmere.caller() THEN RETURN NULL; END IF;
  IF TG_OP = 'UPDATE' THEN kept := NEW.assets; END IF;
  DELETE FROM tallowmere.assets a WHERE a.owner = OLD.owner AND a.key = ANY(OLD.assets) AND NOT a.key = ANY(kept)
    AND NOT EXISTS (SELECT 1 FROM tallowmere.records r WHERE r.assets @> ARRAY[a.key]);
  RETURN NULL;
END $$;
DROP TRIGGER IF EXISTS records_release_assets ON tallowmere.records;
CREATE TRIGGER records_release_assets AFTER UPDATE OR DELETE ON tallowmere.records
  FOR EACH ROW WHEN (NOT tallowmere.remeasuring()) EXECUTE FUNCTION tallowmere.release_assets();

-- Statistics records larger than the program writes, which older installs
-- let in compressed, fail every query that reaches them: they go.
DELETE FROM tallowmere.records WHERE db = 1 AND type = 'feed_stats' AND tallowmere.is_oversized(fields);
-- So do those with a count no addition can go into, which older installs let
-- in to fill the first places a query finds.
DELETE FROM tallowmere.records WHERE db = 1 AND type = 'feed_stats' AND fields ? 'count' AND NOT coalesce(
  tallowmere.is_field(fields -> 'count', 'i') AND (fields -> 'count' ->> 'i') ~ '^[0-9]{1,18}$'
  AND (fields -> 'count' ->> 'i')::bigint < 999999999999999999  -- the largest count kept, eighteen digits
  AND tallowmere.is_field(fields -> 'categories', 'S') AND tallowmere.is_text_list(fields -> 'categories' -> 'S'), false);


-- What a statistics record shows: its own fields with the counts of every
-- role added, and the category names they added after its own, within
-- the bound of a record's names. At most :maximum_category_names: names of
-- the counts are read, whatever the roles wrote.
CREATE OR REPLACE FUNCTION tallowmere.shown_fields(r tallowmere.records) RETURNS jsonb LANGUAGE plpgsql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  counted numeric;
  own numeric := 0;
  names jsonb;
  shown jsonb := r.fields;
BEGIN
  IF r.db <> 1 OR r.type <> 'feed_stats' THEN RETURN r.fields; END IF;
  SELECT sum(c.count) INTO counted FROM tallowmere.counts c WHERE c.record = r.id;
  IF counted IS NULL THEN RETURN r.fields; END IF;
  IF coalesce((r.fields -> 'count' ->> 'i') ~ '^[0-9]{1,18}$', false) THEN own := (r.fields -> 'count' ->> 'i')::numeric; END IF;
  shown := shown || jsonb_build_object('count', jsonb_build_object('i', least(own + counted, 999999999999999999)));
  IF NOT tallowmere.is_text_list(r.fields -> 'categories' -> 'S') THEN RETURN shown; END IF;
  WITH stored AS (
    SELECT e.name, e.n FROM jsonb_array_elements_text(r.fields -> 'categories' -> 'S') WITH ORDINALITY AS e(name, n)),
  added AS (
    SELECT DISTINCT a.name FROM (
      SELECT jsonb_array_elements_text(c.categories) AS name FROM tallowmere.counts c WHERE c.record = r.id
      LIMIT :maximum_category_names:) a
    WHERE NOT EXISTS (SELECT 1 FROM stored WHERE stored.name = a.name)),
  ranked AS (
    SELECT added.name, row_number() OVER (ORDER BY added.name) AS k,
           sum(octet_length(to_jsonb(added.name)::text) + 2) OVER (ORDER BY added.name) AS bytes FROM added)
  SELECT coalesce(jsonb_agg(kept.name ORDER BY kept.o, kept.name), '[]') INTO names FROM (
    SELECT stored.name, 0 AS o FROM stored
    UNION ALL
    SELECT ranked.name, 1 FROM ranked
    WHERE ranked.k + (SELECT count(*) FROM stored) <= :maximum_category_names:
      AND ranked.bytes + octet_length((r.fields -> 'categories' -> 'S')::text) <= :maximum_category_bytes:) kept;
  RETURN shown || jsonb_build_object('categories', jsonb_build_object('S', names));
END $$;

CREATE OR REPLACE FUNCTION tallowmere.shown_modified(r tallowmere.records) RETURNS timestamptz LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT greatest(r.modified, (SELECT max(c.modified) FROM tallowmere.counts c
                               WHERE r.db = 1 AND r.type = 'feed_stats' AND c.record = r.id))
$$;

CREATE OR REPLACE FUNCTION tallowmere.shown(r tallowmere.records) RETURNS tallowmere.records LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF r.db = 1 AND r.type = 'feed_stats' THEN
    r.fields := tallowmere.shown_fields(r);
    r.modified := tallowmere.shown_modified(r);
  END IF;
  RETURN r;
END $$;

-- An addition counted in a statistics record: one more in the caller's own
-- count of it, and the names it adds that the record does not show yet.
CREATE OR REPLACE FUNCTION tallowmere.count_in(target tallowmere.records, writer text, written jsonb, removed text[])
RETURNS tallowmere.records LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  k text;
  before jsonb := tallowmere.shown_fields(target);
  mine tallowmere.counts;
  charged bigint;
  names jsonb;
BEGIN
  IF tallowmere.is_oversized(written) THEN
    RAISE EXCEPTION 'limit exceeded: record % is larger than :maximum_record_bytes: bytes', target.name USING ERRCODE = '54000';
  END IF;
  IF cardinality(removed) > 0 THEN RAISE EXCEPTION 'nothing is removed from a statistics record' USING ERRCODE = '42501'; END IF;
  FOR k IN SELECT jsonb_object_keys(written) LOOP
    IF k NOT IN ('url', 'count', 'categories') THEN
      RAISE EXCEPTION 'a statistics record holds no "%"', k USING ERRCODE = '42501';
    END IF;
  END LOOP;
  IF written ? 'url' AND written -> 'url' IS DISTINCT FROM target.fields -> 'url' THEN
    RAISE EXCEPTION '"url" does not change' USING ERRCODE = '42501';
  END IF;
  IF written ? 'count' AND NOT coalesce(tallowmere.is_field(written -> 'count', 'i')
                                        AND (written -> 'count' ->> 'i') ~ '^-?[0-9]{1,18}$', false) THEN
    RAISE EXCEPTION '"count" is an integer' USING ERRCODE = '42501';
  END IF;
  IF written ? 'categories' AND NOT coalesce(tallowmere.is_field(written -> 'categories', 'S')
                                             AND tallowmere.is_text_list(written -> 'categories' -> 'S'), false) THEN
    RAISE EXCEPTION '"categories" is a list of texts' USING ERRCODE = '42501';
  END IF;
  -- Every reader walks the names: bounded in count and in the text read.
  IF written ? 'categories' AND written -> 'categories' IS DISTINCT FROM before -> 'categories'
     AND (jsonb_array_length(written -> 'categories' -> 'S') > :maximum_category_names:
          OR octet_length((written -> 'categories' -> 'S')::text) > :maximum_category_bytes:) THEN
    RAISE EXCEPTION 'limit exceeded: a statistics record names at most :maximum_category_names: categories in'
                    ' :maximum_category_bytes: bytes of text' USING ERRCODE = '54000';
  END IF;
  SELECT * INTO mine FROM tallowmere.counts c WHERE c.record = target.id AND c.owner = writer;
  IF NOT FOUND THEN
    mine := NULL;
    mine.record := target.id;
    mine.owner := writer;
    mine.count := 0;
    mine.categories := '[]';
  END IF;
  charged := coalesce(mine.stored_bytes, 0);
  IF written ? 'count' AND written -> 'count' IS DISTINCT FROM before -> 'count' THEN
    mine.count := least(mine.count + 1, 999999999999999999);
  END IF;
  -- The names the record does not show yet, as many as the caller's row holds.
  SELECT coalesce(jsonb_agg(kept.name ORDER BY kept.name), '[]') INTO names FROM (
    SELECT added.name, row_number() OVER (ORDER BY added.name) AS k,
           sum(octet_length(to_jsonb(added.name)::text) + 2) OVER (ORDER BY added.name) AS bytes
    FROM (SELECT jsonb_array_elements_text(mine.categories) AS name
          UNION
          SELECT jsonb_array_elements_text(coalesce(written -> 'categories' -> 'S', '[]'))
          EXCEPT
          SELECT jsonb_array_elements_text(coalesce(before -> 'categories' -> 'S', '[]'))
          UNION
          SELECT jsonb_array_elements_text(mine.categories)) added) kept
  WHERE kept.k <= :maximum_category_names: AND kept.bytes <= :maximum_category_bytes:;
  -- The row as it will be, measured before it is written.
  mine.categories := names;
  mine.modified := '2000-01-01 00:00:00.000001+00';
  mine.stored_bytes := NULL;
  PERFORM tallowmere.check_room(writer, tallowmere.measured(mine) - charged);
  INSERT INTO tallowmere.counts(record, owner) VALUES (target.id, writer) ON CONFLICT DO NOTHING;
  UPDATE tallowmere.counts c SET count = mine.count, categories = names,
    modified = greatest(clock_timestamp(), tallowmere.shown_modified(target) + interval '1 microsecond')
  WHERE c.record = target.id AND c.owner = writer;
  RETURN tallowmere.shown(target);
END $$;

-- A write that would take its role past its total is refused before it
-- writes anything: a refused row would leave its pages, its index entries
-- and its write-ahead log behind as a written one does. The row is
-- measured as the charge measures it, with the longest identifier and
-- dates the server fills in; the charge after the write stays the rule.
CREATE OR REPLACE FUNCTION tallowmere.check_room(role text, adding bigint) RETURNS void LANGUAGE plpgsql
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  IF adding IS NULL OR adding <= 0 THEN RETURN; END IF;
  PERFORM tallowmere.check_total(role, coalesce((SELECT u.bytes FROM tallowmere.usage u WHERE u.owner = role), 0) + adding);
END $$;

CREATE OR REPLACE FUNCTION tallowmere.record_charge(scope smallint, record_owner text, record_name text,
                                                   record_type text, written jsonb, written_version bigint)
RETURNS bigint LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp SET bytea_output = 'hex' SET DateStyle = 'ISO, MDY' SET TimeZone = 'UTC'
SET IntervalStyle = 'postgres' SET extra_float_digits = 1 AS $$
DECLARE
  r tallowmere.records;
BEGIN
  r.id := 9223372036854775807;
  r.db := scope;
  r.owner := record_owner;
  r.name := record_name;
  r.type := record_type;
  r.fields := written;
  r.created := '2000-01-01 00:00:00.000001+00';
  r.modified := r.created;
  r.version := written_version;
  RETURN octet_length(r::text) + tallowmere.row_cost(r)
         + CASE WHEN scope = 1 AND record_type = 'guid' THEN :guid_room: ELSE 0 END;
END $$;

-- What the GUIDs a record of the role claims add, not yet held by anyone.
CREATE OR REPLACE FUNCTION tallowmere.claims_charge(r tallowmere.records) RETURNS bigint LANGUAGE plpgsql STABLE
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  claimed tallowmere.guids;
  total bigint := 0;
  g text;
BEGIN
  IF r.db <> 1 OR r.type NOT IN ('guid', 'Users') THEN RETURN 0; END IF;
  FOR g IN SELECT DISTINCT c FROM unnest(ARRAY[CASE WHEN r.type = 'guid' THEN r.name END,
                                               CASE WHEN jsonb_typeof(r.fields -> 'guid' -> 's') = 'string'
                                                    THEN r.fields -> 'guid' ->> 's' END]) c
           WHERE c IS NOT NULL AND c <> '' AND NOT EXISTS (SELECT 1 FROM tallowmere.guids h WHERE h.guid = c) LOOP
    claimed := NULL;
    claimed.guid := g;
    claimed.owner := r.owner;
    total := total + tallowmere.measured(claimed);
  END LOOP;
  RETURN total;
END $$;

-- The write path of every role. Each function writes for the role that
-- logged in and only what that role may write.

-- A saved record whose version is the one given: its fields changed in
-- place. Nothing when no such record of the caller's is there.
CREATE OR REPLACE FUNCTION tallowmere.update_record(scope smallint, record_name text, expected bigint, record_type text,
                                                   written jsonb, removed text[])
RETURNS SETOF tallowmere.records LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  writer text := tallowmere.caller();
  target tallowmere.records;
  changed tallowmere.records;
  plan tallowmere.pushes[];
BEGIN
  IF jsonb_typeof(written) IS DISTINCT FROM 'object' THEN
    RAISE EXCEPTION 'fields are an object' USING ERRCODE = '22023';
  END IF;
  IF scope = 1 AND record_type = 'feed_stats' THEN
    SELECT * INTO target FROM tallowmere.records r WHERE r.db = 1 AND r.name = record_name AND r.type = 'feed_stats';
    IF FOUND THEN RETURN NEXT tallowmere.count_in(target, writer, written, coalesce(removed, '{}')); END IF;
    RETURN;
  END IF;
  SELECT * INTO target FROM tallowmere.records r
  WHERE r.db = scope AND r.name = record_name AND r.version = expected AND r.type = record_type;
  IF NOT FOUND THEN RETURN; END IF;
  -- The record and its pushes measured before anything is written. Of
  -- another's record (the verifier's mark) the writer is charged its pushes.
  changed := target;
  changed.fields := (target.fields - coalesce(removed, '{}')) || written;
  plan := tallowmere.planned_pushes(changed, false, writer);
  PERFORM tallowmere.check_room(writer, tallowmere.pushes_charge(plan) + CASE WHEN target.owner = writer THEN
    tallowmere.record_charge(scope, writer, record_name, record_type, changed.fields, target.version + 1)
    - coalesce(target.stored_bytes, 0) + tallowmere.claims_charge(changed) ELSE 0 END);
  UPDATE tallowmere.records r SET fields = (r.fields - coalesce(removed, '{}')) || written
  WHERE r.db = scope AND r.name = record_name AND r.version = expected AND r.type = record_type
    AND (r.owner = writer OR (r.db = 1 AND r.type = 'guid' AND pg_has_role(writer, 'tallowmere_verifier', 'MEMBER')))
  RETURNING * INTO target;
  IF FOUND THEN
    PERFORM tallowmere.write_pushes(plan, writer);
    RETURN NEXT target;
  END IF;
END $$;

-- A new record of the caller's; nothing when the name is taken.
CREATE OR REPLACE FUNCTION tallowmere.insert_record(scope smallint, record_name text, record_type text, written jsonb)
RETURNS SETOF tallowmere.records LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  writer text := tallowmere.caller();
  made tallowmere.records;
  plan tallowmere.pushes[];
BEGIN
  -- The record and its pushes measured before anything is written.
  made.db := scope;
  made.owner := writer;
  made.name := record_name;
  made.type := record_type;
  made.fields := written;
  plan := tallowmere.planned_pushes(made, true, writer);
  PERFORM tallowmere.check_room(writer, tallowmere.record_charge(scope, writer, record_name, record_type, written, 1)
                                        + tallowmere.claims_charge(made) + tallowmere.pushes_charge(plan));
  INSERT INTO tallowmere.records(db, owner, name, type, fields) VALUES (scope, writer, record_name, record_type, written)
    ON CONFLICT DO NOTHING RETURNING * INTO made;
  IF FOUND THEN
    PERFORM tallowmere.write_pushes(plan, writer);
    RETURN NEXT tallowmere.shown(made);
  END IF;
END $$;

-- A statistics record holds every role's counts: none deletes it.
CREATE OR REPLACE FUNCTION tallowmere.delete_record(scope smallint, record_name text) RETURNS boolean LANGUAGE plpgsql
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  writer text := tallowmere.caller();
BEGIN
  DELETE FROM tallowmere.records r WHERE r.db = scope AND r.name = record_name AND r.owner = writer
    AND NOT (r.db = 1 AND r.type = 'feed_stats');
  RETURN FOUND;
END $$;

-- A stored file under a key of the server's choosing.
CREATE OR REPLACE FUNCTION tallowmere.store_asset(content bytea) RETURNS text LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp SET bytea_output = 'hex' AS $$
DECLARE
  made text;
  writer text := tallowmere.caller();
  measured tallowmere.assets;
BEGIN
  -- Printed as hexadecimal, two characters a byte.
  measured.key := repeat('f', 32);
  measured.owner := writer;
  measured.bytes := '';
  PERFORM tallowmere.check_room(writer, octet_length(measured::text) + tallowmere.row_cost(measured)
                                        + 2 * octet_length(content));
  INSERT INTO tallowmere.assets(owner, bytes) VALUES (tallowmere.caller(), content) RETURNING key INTO made;
  RETURN made;
END $$;

CREATE OR REPLACE FUNCTION tallowmere.delete_asset(asset_key text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM tallowmere.assets a WHERE a.key = asset_key AND a.owner = tallowmere.caller();
  RETURN FOUND;
END $$;

-- Measured before it is written, as the charge measures it; one larger
-- than the server takes is refused as such by the table's trigger.
CREATE OR REPLACE FUNCTION tallowmere.save_subscription(scope smallint, subscription_id text, record_type text, content jsonb)
RETURNS void LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp SET bytea_output = 'hex' SET DateStyle = 'ISO, MDY' SET TimeZone = 'UTC'
SET IntervalStyle = 'postgres' SET extra_float_digits = 1 AS $$
DECLARE
  measured tallowmere.subscriptions;
BEGIN
  measured.db := scope;
  measured.owner := tallowmere.caller();
  measured.id := subscription_id;
  measured.type := record_type;
  measured.body := content;
  IF octet_length(subscription_id) <= 255 AND octet_length(content::text) <= :maximum_subscription_bytes: THEN
    measured.head := content #- '{predicate,values}';
    measured.lookup := tallowmere.value_lookup(content);
    PERFORM tallowmere.check_room(measured.owner, octet_length(measured::text) + tallowmere.row_cost(measured) - coalesce((
      SELECT s.stored_bytes FROM tallowmere.subscriptions s
      WHERE s.db = scope AND s.owner = measured.owner AND s.id = subscription_id), 0));
  END IF;
  INSERT INTO tallowmere.subscriptions(db, owner, id, type, body)
    VALUES (scope, tallowmere.caller(), subscription_id, record_type, content)
    ON CONFLICT (db, owner, id) DO UPDATE SET type = excluded.type, body = excluded.body;
END $$;

CREATE OR REPLACE FUNCTION tallowmere.delete_subscription(scope smallint, subscription_id text) RETURNS boolean
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM tallowmere.subscriptions s WHERE s.db = scope AND s.owner = tallowmere.caller() AND s.id = subscription_id;
  RETURN FOUND;
END $$;

-- A synced value (NULL: removed, so that the other devices learn of it),
-- the caller's channel told.
CREATE OR REPLACE FUNCTION tallowmere.write_value(value_key text, content text, device text) RETURNS void
LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  measured tallowmere.kv;
BEGIN
  IF octet_length(device) > :maximum_device_bytes: THEN
    RAISE EXCEPTION 'limit exceeded: a device is named in at most :maximum_device_bytes: bytes' USING ERRCODE = '54000';
  END IF;
  measured.owner := tallowmere.caller();
  measured.key := value_key;
  measured.value := content;
  measured.seq := 9223372036854775807;
  measured.writer := device;
  PERFORM tallowmere.check_room(measured.owner, octet_length(measured::text) + tallowmere.row_cost(measured) - coalesce((
    SELECT v.stored_bytes FROM tallowmere.kv v WHERE v.owner = measured.owner AND v.key = value_key), 0));
  INSERT INTO tallowmere.kv(owner, key, value, writer) VALUES (tallowmere.caller(), value_key, content, device)
    ON CONFLICT (owner, key) DO UPDATE SET value = excluded.value, seq = nextval('tallowmere.kv_seq'),
      writer = excluded.writer;
  PERFORM pg_notify(tallowmere.channel(), 'kv');
END $$;

-- A synced value gone with its room, as the user frees it by hand.
CREATE OR REPLACE FUNCTION tallowmere.delete_value(value_key text) RETURNS boolean LANGUAGE plpgsql SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
BEGIN
  DELETE FROM tallowmere.kv v WHERE v.owner = tallowmere.caller() AND v.key = value_key;
  RETURN FOUND;
END $$;

-- What the roles call, each for the role that logged in (a session that
-- took on another role with SET ROLE reads and writes nothing). A record
-- comes as the program reads it: fields as JSON text, dates in
-- microseconds since 1970.
CREATE OR REPLACE FUNCTION tallowmere.micros(moment timestamptz) RETURNS bigint LANGUAGE sql STABLE
SET search_path = pg_catalog, pg_temp AS $$
  SELECT (extract(epoch FROM moment) * 1000000)::bigint
$$;

-- Who reads what, as the tables' row-level policies say: a role's own
-- records, and the public ones but other roles' user records (e-mail
-- address, GUID), which only the verifying service reads.
CREATE OR REPLACE FUNCTION tallowmere.may_read(scope smallint, record_type text, record_owner text) RETURNS boolean
LANGUAGE sql STABLE SET search_path = pg_catalog, pg_temp AS $$
  SELECT record_owner = tallowmere.caller()
    OR (scope = 1 AND (record_type <> 'Users' OR pg_has_role(tallowmere.caller(), 'tallowmere_verifier', 'MEMBER')))
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.schema_version() RETURNS integer LANGUAGE sql STABLE SECURITY DEFINER
SET search_path = pg_catalog, pg_temp AS $$
  SELECT m.value FROM tallowmere.meta m WHERE m.key = 'schema'
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.fetch_records(scope smallint, record_names text[])
RETURNS TABLE(name text, type text, fields text, created bigint, modified bigint, version bigint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.name, s.type, s.fields::text, tallowmere.micros(s.created), tallowmere.micros(s.modified), s.version
  FROM tallowmere.records r CROSS JOIN LATERAL tallowmere.shown(r) s
  WHERE r.db = scope AND r.name = ANY(record_names) AND tallowmere.may_read(r.db, r.type, r.owner)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.user_record()
RETURNS TABLE(name text, type text, fields text, created bigint, modified bigint, version bigint)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT r.name, r.type, r.fields::text, tallowmere.micros(r.created), tallowmere.micros(r.modified), r.version
  FROM tallowmere.records r
  WHERE r.db = 1 AND r.name = '_' || md5(tallowmere.caller()) AND r.owner = tallowmere.caller()
$$;

-- A page of a query, in the order asked for, from after the record named
-- (and its sort value) on. The statement is made of the function's own
-- text; what the caller names is quoted or bound, never read as SQL.
-- Field values of one kind are found through the index of scalar fields.
CREATE OR REPLACE FUNCTION tallowmere_api.query_records(scope smallint, record_type text, kind text, key text,
  value jsonb, listed text[], record_name text, sort_key text, ascending boolean, after_name text,
  after_missing boolean, after_value jsonb, page_rows integer)
RETURNS TABLE(name text, type text, fields text, created bigint, modified bigint, version bigint, sort_value text)
LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
DECLARE
  reader text := tallowmere.caller();
  -- Statistics are read as their counts add up; their other fields are
  -- stored as written, and matched so, through the indexes.
  counted boolean := scope = 1 AND record_type = 'feed_stats';
  summed boolean := coalesce(kind <> 'recordID' AND key IN ('count', 'categories'), false);
  matched text := CASE WHEN counted AND NOT summed THEN 'stored' ELSE 'fields' END;
  sorted text := CASE WHEN sort_key IS NULL THEN 'NULL::jsonb' ELSE format('(fields -> %L)', sort_key) END;
  direction text := CASE WHEN coalesce(ascending, true) THEN 'ASC' ELSE 'DESC' END;
  chosen text;
BEGIN
  IF scope IS NULL OR scope NOT IN (1, 2) OR record_type IS NULL OR page_rows IS NULL OR page_rows < 1 THEN
    RAISE EXCEPTION 'a query names its database, its record type and its page''s size' USING ERRCODE = '22023';
  END IF;
  chosen := 'SELECT name, type, fields, created, modified, version, ' || sorted || ' AS sort_value FROM '
    || CASE WHEN counted THEN '(SELECT r.id, r.db, r.owner, r.name, r.type, r.fields AS stored,'
                              ' tallowmere.shown_fields(r) AS fields, r.created, tallowmere.shown_modified(r) AS modified,'
                              ' r.version FROM tallowmere.records r) shown'
            ELSE 'tallowmere.records' END
    || ' WHERE db = $1 AND type = $2';
  IF scope = 2 OR (record_type = 'Users' AND NOT pg_has_role(reader, 'tallowmere_verifier', 'MEMBER')) THEN
    chosen := chosen || ' AND owner = $3';
  END IF;
  CASE kind
    WHEN 'all' THEN NULL;
    WHEN 'equals' THEN
      chosen := chosen || format(' AND %s @> $4', matched);
      IF NOT (counted AND summed) AND jsonb_typeof(value) = 'object' AND NOT (value ? 'S' OR value ? 'I') THEN
        chosen := chosen || format(' AND tallowmere.scalar_fields(%s) @> $4', matched);
      END IF;
    -- Compared as text against a list the server hashes; an index on the
    -- field's text (feed_url has one) finds the rows.
    WHEN 'in' THEN chosen := chosen || format(' AND (%s -> %L ->> ''s'') = ANY($5)', matched, key);
    WHEN 'recordID' THEN chosen := chosen || ' AND name = $6';
    ELSE RAISE EXCEPTION 'a predicate is "all", "equals", "in" or "recordID"' USING ERRCODE = '22023';
  END CASE;
  IF after_name IS NOT NULL THEN
    IF sort_key IS NULL THEN
      chosen := chosen || ' AND name > $7';
    ELSIF coalesce(after_missing, false) THEN
      chosen := chosen || format(' AND %s IS NULL AND name > $7', sorted);
    ELSE
      chosen := chosen || format(' AND (%1$s IS NULL OR %1$s %2$s $8 OR (%1$s = $8 AND name > $7))', sorted,
                                 CASE WHEN direction = 'ASC' THEN '>' ELSE '<' END);
    END IF;
  END IF;
  -- The page is chosen first and only its rows are turned into text.
  chosen := chosen || CASE WHEN sort_key IS NULL THEN ' ORDER BY name'
                           ELSE format(' ORDER BY %1$s IS NULL, %1$s %2$s, name', sorted, direction) END || ' LIMIT $9';
  RETURN QUERY EXECUTE
    'SELECT page.name, page.type, page.fields::text, tallowmere.micros(page.created), tallowmere.micros(page.modified),'
    ' page.version, page.sort_value::text FROM (' || chosen || ') page'
    || CASE WHEN sort_key IS NULL THEN ' ORDER BY page.name'
            ELSE format(' ORDER BY page.sort_value IS NULL, page.sort_value %s, page.name', direction) END
    USING scope, record_type, reader, CASE WHEN kind = 'equals' THEN jsonb_build_object(key, value) END, listed,
          record_name, after_name, after_value, page_rows;
END $$;

CREATE OR REPLACE FUNCTION tallowmere_api.subscriptions(scope smallint) RETURNS SETOF text LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.body::text FROM tallowmere.subscriptions s WHERE s.db = scope AND s.owner = tallowmere.caller()
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.synced_values() RETURNS TABLE(key text, value text) LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT v.key, v.value FROM tallowmere.kv v WHERE v.owner = tallowmere.caller() AND v.value IS NOT NULL
$$;

-- Where the caller's pushes and synced values stand, and what came after.
CREATE OR REPLACE FUNCTION tallowmere_api.change_cursors() RETURNS TABLE(push bigint, synced bigint) LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT (SELECT coalesce(max(p.id), 0) FROM tallowmere.pushes p WHERE p.owner = tallowmere.caller()),
         (SELECT coalesce(max(v.seq), 0) FROM tallowmere.kv v WHERE v.owner = tallowmere.caller())
$$;

-- A push of a subscription deleted since says so ("subscribed" false).
CREATE OR REPLACE FUNCTION tallowmere_api.pushes_after(after bigint)
RETURNS TABLE(id bigint, writer text, payload text, subscribed boolean) LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT p.id, p.writer, p.payload::text, EXISTS (SELECT 1 FROM tallowmere.subscriptions s WHERE s.db = p.db
                                                  AND s.owner = p.owner AND s.id = p.subscription)
  FROM tallowmere.pushes p WHERE p.owner = tallowmere.caller() AND p.id > after ORDER BY p.id
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.values_after(after bigint)
RETURNS TABLE(key text, value text, seq bigint, writer text) LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT v.key, v.value, v.seq, v.writer FROM tallowmere.kv v
  WHERE v.owner = tallowmere.caller() AND v.seq > after ORDER BY v.seq
$$;

-- A stored file is read by its owner, or through a record the reader
-- reads that names it.
CREATE OR REPLACE FUNCTION tallowmere_api.asset(asset_key text) RETURNS bytea LANGUAGE sql STABLE
SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT a.bytes FROM tallowmere.assets a WHERE a.key = asset_key AND (a.owner = tallowmere.caller() OR EXISTS (
    SELECT 1 FROM tallowmere.records r WHERE r.assets @> ARRAY[a.key] AND tallowmere.may_read(r.db, r.type, r.owner)))
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.insert_record(scope smallint, record_name text, record_type text, written jsonb)
RETURNS TABLE(name text, type text, fields text, created bigint, modified bigint, version bigint)
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.name, s.type, s.fields::text, tallowmere.micros(s.created), tallowmere.micros(s.modified), s.version
  FROM tallowmere.insert_record(scope, record_name, record_type, written) s
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.update_record(scope smallint, record_name text, expected bigint,
                                                       record_type text, written jsonb, removed text[])
RETURNS TABLE(name text, type text, fields text, created bigint, modified bigint, version bigint)
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT s.name, s.type, s.fields::text, tallowmere.micros(s.created), tallowmere.micros(s.modified), s.version
  FROM tallowmere.update_record(scope, record_name, expected, record_type, written, removed) s
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.delete_record(scope smallint, record_name text) RETURNS boolean
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.delete_record(scope, record_name)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.store_asset(content bytea) RETURNS text
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.store_asset(content)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.delete_asset(asset_key text) RETURNS boolean
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.delete_asset(asset_key)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.save_subscription(scope smallint, subscription_id text, record_type text,
                                                           content jsonb) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.save_subscription(scope, subscription_id, record_type, content)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.delete_subscription(scope smallint, subscription_id text) RETURNS boolean
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.delete_subscription(scope, subscription_id)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.write_value(value_key text, content text, device text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.write_value(value_key, content, device)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.delete_value(value_key text) RETURNS boolean
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.delete_value(value_key)
$$;

CREATE OR REPLACE FUNCTION tallowmere_api.channel() RETURNS text
LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
  SELECT tallowmere.channel()
$$;

-- Nothing of the schema is the roles' to run: they call tallowmere_api, and
-- every function there.
DO $$
DECLARE
  f regprocedure;
  called boolean;
BEGIN
  FOR f, called IN SELECT p.oid, n.nspname = 'tallowmere_api' FROM pg_catalog.pg_proc p
                   JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace
                   WHERE n.nspname IN ('tallowmere', 'tallowmere_api') LOOP
    EXECUTE format('REVOKE ALL ON FUNCTION %s FROM PUBLIC, tallowmere_user', f);
    IF called THEN
      EXECUTE format('GRANT EXECUTE ON FUNCTION %s TO tallowmere_user', f);
    END IF;
  END LOOP;
END $$;

INSERT INTO tallowmere.meta(key, value) VALUES ('schema', 6)
  ON CONFLICT (key) DO UPDATE SET value = greatest(tallowmere.meta.value, excluded.value);
)SQL";

// Replaces every occurrence of each :name: placeholder in the script with the decimal value of its
// limit, so the SQL holds the numbers as literals. Placeholders inside error messages are replaced
// the same way, so a refusal states the number in force, e.g. 'a role holds at most 5
// subscriptions' once :maximum_subscriptions: is written in.
std::string withLimits(std::string text) {
    // Each placeholder comes with the constant written in its place, so the server's checks and
    // the program's own use the same number. Most are bounds checked on writes. :guid_room: is the
    // extra room charged to a public guid record, both by measure() and by record_charge().
    // :role_storage_bytes: only seeds the role_storage_bytes row of tallowmere.limits with ON
    // CONFLICT DO NOTHING, so a changed default reaches a new install only, and a value the
    // operator set survives installing again.
    const std::pair<std::string, std::size_t> limits[] = {
        {":maximum_record_bytes:", RecordChecks::maximumRecordBytes},
        {":maximum_subscriptions:", PostgresSchema::maximumSubscriptions},
        {":maximum_subscription_bytes:", PostgresSchema::maximumSubscriptionBytes},
        {":maximum_pushes:", PostgresSchema::maximumPushes},
        {":maximum_notification_text_bytes:", PostgresSchema::maximumNotificationTextBytes},
        {":maximum_notification_keys:", PostgresSchema::maximumNotificationKeys},
        {":maximum_filled_characters:", PostgresSchema::maximumFilledCharacters},
        {":maximum_category_bytes:", PostgresSchema::maximumCategoryBytes},
        {":maximum_category_names:", PostgresSchema::maximumCategoryNames},
        {":maximum_predicate_values:", PostgresSchema::maximumPredicateValues},
        {":maximum_push_bytes:", PostgresSchema::maximumPushBytes},
        {":maximum_device_bytes:", PostgresSchema::maximumDeviceBytes},
        {":guid_room:", PostgresSchema::guidRoom},
        {":role_storage_bytes:", PostgresSchema::defaultRoleStorageBytes},
    };
    // Each placeholder is replaced throughout the text before the next name is looked for. No name
    // occurs inside another (':maximum_subscriptions:' is not part of
    // ':maximum_subscription_bytes:'), so a shorter name never cuts into a longer one.
    for (const auto& [name, value] : limits) {
        // After a replacement the search starts again at the first digit written. Digits hold no
        // colon, so the numbers are never matched and the loop ends at npos. In
        // ':maximum_record_bytes:::bigint' the name is found first, and the '::bigint' left after
        // it casts the number.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), std::to_string(value));
        }
    }
    return text;
}

// Whole milliseconds as text: a bare number given to lock_timeout or statement_timeout is read in
// milliseconds, so 2 s passes as 2000.
std::string milliseconds(std::chrono::milliseconds duration) { return std::to_string(duration.count()); }

// False when a lock was not had within installLockWait: nothing changed.
bool installOnce(PostgresConnection& connection) {
    try {
        // One transaction wraps the whole script. SET LOCAL makes lock_timeout bound every lock
        // wait of this try, above all the opening LOCK TABLE of every tallowmere table.
        // statement_timeout 0 lets the statements that walk every row (deletes of rows older
        // installs let in, updates that fill new columns) run as long as they need, whatever the
        // role's default. Both settings end with the transaction, so they never reach remeasure().
        // Any error before COMMIT leaves the server as it was.
        connection.executeScript("BEGIN;\nSET LOCAL lock_timeout = " + milliseconds(PostgresSchema::installLockWait) +
                                 ";\nSET LOCAL statement_timeout = 0;\n" + PostgresSchema::script() + "\nCOMMIT;");
        // COMMIT ran: the script's tables, triggers and functions are in place and its locks are
        // released, so saves go on while remeasure() runs.
        return true;
    } catch (const PostgresFailure& failure) {
        // Only a lock wait that ran out or a deadlock the server broke is a try to repeat. Any
        // other failure (an SQL error, a lost connection, a refused privilege) goes up to
        // install(), whose catch returns it as its Error.
        if (failure.sqlState() != lockNotAvailable && failure.sqlState() != deadlockDetected) throw;
        // After the error the server keeps the transaction aborted and refuses every further
        // statement until it ends. ROLLBACK ends it, so the next try can BEGIN afresh on this
        // connection.
        connection.executeScript("ROLLBACK");
        // No change was kept; install() sleeps installLockWait and tries again until its deadline.
        return false;
    }
}

// A request queued for a lock on the catalog of the tables' database holds
// up every new session there, the install's own included, and at times
// its login: then the queues are read from another database of the
// server, if the role may log in to one. Nothing when none could be read.
std::optional<std::string> catalogQueuesFromElsewhere(const std::string& connectionString, const std::string& database) {
    // The two databases a server is made with, tried in order. The first one that opens and
    // answers gives the result; a failure of either is only a reason to try the next.
    for (const char* elsewhere : {"postgres", "template1"}) {
        // The blocked database itself is never used: a session there would wait behind the very
        // request it is meant to report.
        if (database == elsewhere) continue;
        try {
            // The same connection settings, pointed at the other database, so the role must be
            // allowed to log in there.
            auto other = PostgresConnection::open(connectionString, elsewhere);
            // The describing query reads the lock views and pg_database, which a request queued on
            // a shared catalog table can hold up too. With this bound the query fails with 55P03
            // instead of waiting, and the next database is tried.
            other->executeScript("SET lock_timeout = " + milliseconds(PostgresSchema::installLockWait));
            // Requests queued on the catalog of the named database and on the shared catalog, each
            // followed by the sessions it waits for, one per line; an empty string when there are
            // none.
            return PostgresLockHolders::describeCatalogQueues(*other, database);
        } catch (const PostgresFailure&) {
        }
    }
    // Neither database could be opened or read, e.g. the role may log in to neither of them.
    return std::nullopt;
}

// Builds the Error install() returns once installPatience ran out. It lists the sessions and
// prepared transactions holding locks on tallowmere tables, and the catalog lock requests that
// hold them or the install up, each with what ends it, so an operator can act on them.
Error tablesInUse(PostgresConnection& connection, const std::string& connectionString) {
    // Used for the message only, truncated to whole seconds: a patience of 90500 ms reads as 90 s.
    const auto patience = std::chrono::duration_cast<std::chrono::seconds>(PostgresSchema::installPatience);
    std::string holders;
    try {
        // The describing queries read pg_class, pg_namespace and the lock views. A lock request
        // queued on one of those catalog tables would hold them up, so they are bounded like the
        // install's tries.
        connection.executeScript("SET lock_timeout = " + milliseconds(PostgresSchema::installLockWait));
        // Holders of relation locks on the schema's tables other than this session, then the
        // catalog queues of the connection's database, one entry per line.
        holders = PostgresLockHolders::describe(connection, "tallowmere");
    } catch (const PostgresFailure& failure) {
        // Anything but a lock time-out is a failure of its own and goes to install()'s catch.
        if (failure.sqlState() != lockNotAvailable) throw;
        // The query waited out its bound, as happens behind a request queued on this database's
        // catalog, so the queues are read from another database instead. When none can be read,
        // the text says what to look for.
        holders = catalogQueuesFromElsewhere(connectionString, PQdb(connection.raw()))
                      .value_or("a request for a lock on the server's catalog, which no session of the role could read"
                                " here: the README's query of such requests, run as a superuser in another database,"
                                " names it\n");
    }
    // The holders may have finished between the last try and these reads; the message then says so
    // rather than ending with an empty list.
    if (holders.empty()) holders = "(they ended since)\n";
    // zoneBusy with the patience and the list, e.g. 'for 60 s of tries the locks it needs were
    // held or asked for by', then one line per holder and the advice to install again.
    return Error::make(ErrorCode::zoneBusy, "the tables are in use, nothing was changed: for " +
                                                std::to_string(patience.count()) +
                                                " s of tries the locks it needs were held or asked for by\n" + holders +
                                                "Install again once these have ended.");
}

// A login that timed out is told apart only by this text in the failure's message. Any other
// open() failure is returned as its own error.
bool timedOut(const PostgresFailure& failure) {
    return std::string(failure.what()).find("the connection timed out") != std::string::npos;
}

// The database a connection string names: its role's name when it names none.
std::string databaseOf(const std::string& connectionString) {
    // libpq parses the string, key=value or URI, without connecting and without filling in
    // defaults. A string it cannot parse gives null, so the loop is skipped and both names stay
    // empty.
    PQconninfoOption* options = PQconninfoParse(connectionString.c_str(), nullptr);
    std::string database;
    std::string user;
    // The array ends at the entry whose keyword is null; an option the string does not set has a
    // null value.
    for (PQconninfoOption* option = options; option && option->keyword; ++option) {
        if (!option->val) continue;
        if (std::string(option->keyword) == "dbname") database = option->val;
        if (std::string(option->keyword) == "user") user = option->val;
    }
    // The parsed array belongs to the caller and is given back through libpq's own free function.
    if (options) PQconninfoFree(options);
    // libpq's rule for a missing dbname is to use the user name. A string naming neither gives an
    // empty name; describeCatalogQueues then matches no database by that name and reports the
    // shared catalog (database 0) only.
    return database.empty() ? user : database;
}

// A login that timed out, with the requests queued on the database's
// catalog that can hold it up when there are any.
Error loginTimedOut(const PostgresFailure& failure, const std::string& connectionString) {
    // The database the login was for, worked out from the string itself, since no connection to it
    // exists.
    const std::string database = databaseOf(connectionString);
    // Read from postgres or template1, because a request queued on this database's catalog is what
    // can keep a new session from logging in.
    const auto queues = catalogQueuesFromElsewhere(connectionString, database);
    // When no queue is found or none could be read, the timeout is returned as the connection
    // reported it, since nothing shows that a lock held it up.
    if (!queues || queues->empty()) return failure.error();
    // zoneBusy: the install changed nothing, and the message names the requests to end first.
    return Error::make(ErrorCode::zoneBusy, "nothing was changed: logging in to " + database + " timed out behind\n" +
                                                *queues + "Install again once these have ended.");
}

// The tables the script gave measure and charge triggers: every tallowmere table but meta, limits
// and usage, in name order. They are read from the server, so a table added to the script is
// remeasured too.
std::vector<std::string> chargedTables(PostgresConnection& connection) {
    // A set-returning function in the select list gives one row per table name.
    const auto rows = connection.execute("SELECT tallowmere.charged_tables()");
    std::vector<std::string> tables;
    for (int row = 0; row < rows.rows(); ++row) tables.push_back(rows.text(row, 0));
    return tables;
}

// Every row of a table measured as the charge measures it (a session set
// as measure() sets itself), a few pages at a time: each statement holds
// only the rows it changes, and passes over those a save holds, which
// that save measures. The row's text holds its charge's digits, taken off.
void remeasureRows(PostgresConnection& connection, const std::string& table) {
    // Double-quoted, since the name goes into SQL text and, through the regclass cast, into
    // pg_relation_size.
    const std::string name = "tallowmere.\"" + table + "\"";
    // The table's size in pages now. Rows added later beyond these pages were measured by their
    // own write's measure trigger, which fires whether remeasuring is on or not.
    const auto pages = connection.execute("SELECT pg_relation_size($1::regclass) / current_setting('block_size')::bigint",
                                          {name}).integer(0, 0);
    // A record's generated column is not yet filled in when it is measured.
    const std::string room =
        table == "records" ? "CASE WHEN s.db = 1 AND s.type = 'guid' THEN " + std::to_string(PostgresSchema::guidRoom) +
                                 " ELSE 0 END - coalesce(octet_length(s.assets::text), 0)"
                           : std::string("0");
    // Sets stored_bytes to NULL only on rows whose charge differs from a fresh measure. The BEFORE
    // trigger measure() then writes the new charge, and the AFTER charge trigger returns early
    // while remeasuring is on, so no total moves here. The fresh measure is rebuilt in SQL as the
    // row's text less the digits of stored_bytes (measure() saw it NULL, which prints as nothing),
    // plus row_cost and room. E.g. a row printing 500 bytes with a charge of 1234 counts 496. SKIP
    // LOCKED passes over rows a save holds.
    const std::string update = "UPDATE " + name + " SET stored_bytes = NULL WHERE ctid = ANY(ARRAY(SELECT s.ctid FROM " +
                               name + " s WHERE s.ctid >= format('(%s,0)', $1::bigint)::tid"
                               " AND s.ctid < format('(%s,0)', $2::bigint)::tid AND s.stored_bytes IS DISTINCT FROM"
                               " octet_length(s::text) - coalesce(octet_length(s.stored_bytes::text), 0)"
                               " + tallowmere.row_cost(s) + " + room +
                               " FOR UPDATE SKIP LOCKED))";
    // One statement per remeasuredPages pages, e.g. 10 pages with a step of 4 give the ranges 0–4,
    // 4–8 and 8–12. The last range may run past the end, where it simply matches no more rows.
    for (std::int64_t first = 0; first < pages; first += PostgresSchema::remeasuredPages) {
        // $1 and $2 are page numbers, turned into the tids (page,0) that bound the range, so a
        // statement covers every row on pages first to first + step − 1.
        connection.execute(update, {std::to_string(first), std::to_string(first + PostgresSchema::remeasuredPages)});
    }
}

// Every role's total counted afresh beside the saves: the rows' charges as
// one snapshot saw them, and what the totals gained since (every change of
// a role's charges goes through its total's row, and a write and its
// charge commit together).
void recount(PostgresConnection& connection, const std::vector<std::string>& tables) {
    std::string rows;
    for (const auto& table : tables) {
        // Pushes are never added to usage: charge_row returns before charging them, and
        // check_total adds up a writer role's push charges at each check instead. Counting them
        // here would count them twice.
        if (table == "pushes") continue;  // counted at their writers' checks
        if (!rows.empty()) rows += " UNION ALL ";
        // Rows without an owner, such as stored files of older installs, are charged to no one.
        rows += "SELECT owner, stored_bytes FROM tallowmere.\"" + table + "\" WHERE owner IS NOT NULL";
    }
    // Both reads run in one snapshot, so the rows' charges and the totals are seen as they stood
    // at the same moment. Whatever a save charged after that moment shows in usage alone and is
    // added back below.
    connection.execute("BEGIN ISOLATION LEVEL REPEATABLE READ");
    // Each owner's sum of charges as one JSON object, e.g. {"r1": 5000, "r2": 120}; an empty
    // object when no row has an owner.
    const std::string counted = connection.execute("SELECT coalesce(jsonb_object_agg(t.owner, t.total), '{}')::text FROM"
                                                   " (SELECT owner, sum(stored_bytes) AS total FROM (" + rows +
                                                   ") r GROUP BY owner) t").text(0, 0);
    // Every usage total as the same snapshot saw it, including owners with no rows left.
    const std::string seen =
        connection.execute("SELECT coalesce(jsonb_object_agg(u.owner, u.bytes), '{}')::text FROM tallowmere.usage u").text(0, 0);
    // Ends the snapshot. The write below runs as its own statement and takes each usage row's
    // lock, as a save's charge does.
    connection.execute("COMMIT");
    // Each total becomes its counted sum plus what usage gained since the snapshot: counted + now
    // − seen. E.g. counted 5000, seen 4800 and now 4900 (a save charged 100 meanwhile) gives 5100.
    // Owners in either object get a row: one with rows but no total is inserted with its sum, and
    // one whose rows are gone keeps only what it gained since. greatest(…, 0) keeps totals from
    // going negative.
    connection.execute(
        "INSERT INTO tallowmere.usage AS u(owner, bytes)"
        " SELECT o.owner, coalesce(($1::jsonb ->> o.owner)::bigint, 0)"
        " FROM (SELECT jsonb_object_keys($1::jsonb) AS owner UNION SELECT jsonb_object_keys($2::jsonb)) o"
        " ON CONFLICT (owner) DO UPDATE SET bytes ="
        " greatest(excluded.bytes + u.bytes - coalesce(($2::jsonb ->> u.owner)::bigint, 0), 0)",
        {counted, seen});
}

// What the locked part leaves: every row measured again, whatever an older
// version or an unchecked write made of its charge, and every total counted
// afresh.
void remeasure(PostgresConnection& connection) {
    // Session settings for the rest of the install. Remeasuring on makes the stamp, push-pruning,
    // asset-release and subscription-bound triggers skip through their WHEN clause, and charge_row
    // return early, but only for the tables' owner (owner_session()). measure() also takes its
    // charge from the measure only in a session of the owner. The print settings match the ones
    // measure() sets, so the comparison in remeasureRows prints each row at the length it was
    // charged. Lock waits are bounded by installPatience.
    connection.executeScript("SET tallowmere.remeasuring = 'on'; SET bytea_output = 'hex'; SET DateStyle = 'ISO, MDY';"
                             " SET TimeZone = 'UTC'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 1;"
                             " SET statement_timeout = 0; SET lock_timeout = " +
                             milliseconds(PostgresSchema::installPatience) + ";");
    // Read once and used for both steps, so the recount sums exactly the tables just remeasured.
    const auto tables = chargedTables(connection);
    // Table by table, each in page-sized statements, so a save waits at most behind one
    // statement's rows.
    for (const auto& table : tables) remeasureRows(connection, table);
    // Runs after every table is remeasured, so the sums the recount reads are the fresh charges.
    recount(connection, tables);
    // The triggers behave as for any other session again if this connection writes more; the print
    // and time-out settings stay for the session.
    connection.executeScript("RESET tallowmere.remeasuring");
}

}  // namespace

// Returns the install script with its limits written in. The script is written to run again on an
// existing install: CREATE … IF NOT EXISTS and CREATE OR REPLACE throughout, constraints added NOT
// VALID, rows older installs let in deleted or reassigned, privileges revoked from every table and
// function and granted back only on tallowmere_api, and the schema version in meta only ever
// raised.
const char* PostgresSchema::script() {
    // Built on the first call only; as a function-local static it is initialised once even if
    // several threads call at once, and it lives for the rest of the process.
    static const std::string text = withLimits(scriptText);
    // The pointer stays valid for the life of the process, since the string it points into is
    // never changed or freed.
    return text.c_str();
}

// Installs or upgrades the schema on the server the string names. Returns nothing on success; any
// PostgresFailure becomes the returned Error rather than an exception.
std::optional<Error> PostgresSchema::install(const std::string& connectionString) {
    try {
        std::unique_ptr<PostgresConnection> connection;
        try {
            // A login can hang behind a lock request on the database's catalog, since the server
            // holds new sessions up behind it.
            connection = PostgresConnection::open(connectionString);
        } catch (const PostgresFailure& failure) {
            // Only a login that timed out is explained through catalog queues; other failures go
            // to the outer catch.
            if (!timedOut(failure)) throw;
            return loginTimedOut(failure, connectionString);
        }
        connection->waitWithoutLimit();
        // The deadline counts from after the login, so installPatience bounds only the tries of
        // the locked part.
        const auto deadline = std::chrono::steady_clock::now() + installPatience;
        // Each missed try rolled back fully, so every try starts from the same state.
        while (!installOnce(*connection)) {
            // Checked only after a missed try, so the last try may start just before the deadline
            // and run its full lock wait past it.
            if (std::chrono::steady_clock::now() >= deadline) return tablesInUse(*connection, connectionString);
            // The saves that queued behind the lock request go meanwhile.
            std::this_thread::sleep_for(installLockWait);
        }
        // Runs after the commit and outside the script's transaction. It needs the functions and
        // triggers just made, and it works beside the roles' saves a few pages at a time.
        remeasure(*connection);
        return std::nullopt;
    } catch (const PostgresFailure& failure) {
        // Covers failures anywhere, the remeasuring included. By then the script may have
        // committed, and installing again runs the remeasure again once the script succeeds.
        return failure.error();
    }
}

}  // namespace tallowmere::cloud
