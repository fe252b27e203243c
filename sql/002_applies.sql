-- Every apply to a user's database, kept for its history. Names are copied, not only referenced:
-- the record must still say who changed what after a sign-in or a connection is gone.
CREATE TABLE quarn.applies (
    id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    user_id integer REFERENCES quarn.users ON DELETE SET NULL,
    user_name text NOT NULL,
    connection_id integer REFERENCES quarn.connections ON DELETE SET NULL,
    connection_name text NOT NULL,
    host text NOT NULL,
    port integer NOT NULL,
    database_name text NOT NULL,
    kind text NOT NULL CHECK (kind IN ('design', 'import')),
    started_at timestamptz NOT NULL,
    duration_ms integer NOT NULL CHECK (duration_ms >= 0),
    plan_hash text NOT NULL,
    steps jsonb NOT NULL,
    succeeded boolean NOT NULL,
    failed_step text NOT NULL DEFAULT '',
    error text NOT NULL DEFAULT ''
);
CREATE INDEX applies_connection ON quarn.applies (connection_id, started_at DESC);
CREATE INDEX applies_user ON quarn.applies (user_id, started_at DESC);
