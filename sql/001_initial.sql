CREATE TABLE quarn.users (
    id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    username text NOT NULL CHECK (username ~ '^[A-Za-z0-9._-]{1,64}$'),
    password_hash text NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now()
);
CREATE UNIQUE INDEX users_username_ci ON quarn.users (lower(username));

CREATE TABLE quarn.sessions (
    token_hash bytea PRIMARY KEY,
    user_id integer NOT NULL REFERENCES quarn.users ON DELETE CASCADE,
    expires_at timestamptz NOT NULL
);

CREATE TABLE quarn.connections (
    id integer GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    user_id integer NOT NULL REFERENCES quarn.users ON DELETE CASCADE,
    name text NOT NULL,
    host text NOT NULL DEFAULT '/var/run/postgresql',
    port integer NOT NULL DEFAULT 5432,
    dbname text NOT NULL,
    username text NOT NULL DEFAULT '',
    created_at timestamptz NOT NULL DEFAULT now()
);

CREATE TABLE quarn.layouts (
    connection_id integer NOT NULL REFERENCES quarn.connections ON DELETE CASCADE,
    schema_name text NOT NULL,
    table_name text NOT NULL,
    x real NOT NULL,
    y real NOT NULL,
    PRIMARY KEY (connection_id, schema_name, table_name)
);
